#include "cli/MeterMonitor.h"

#include <exception>
#include <iostream>

namespace vlm::cli {

MeterAdapter::MeterAdapter(TVLMSystemNetBaseMonitor* Parent, int32_t IfIndex, std::string IfName)
    : TVLMSystemNetBaseAdapter(Parent, IfIndex, std::move(IfName)), FTraffic(this) {}

bool MeterAdapter::UpdateTraffic() {
  return FSampler.SampleInto(*this, FTraffic);
}

MeterMonitor::MeterMonitor() {
  InitAdapterList();
}

MeterMonitor::~MeterMonitor() = default;

std::unique_ptr<TVLMSystemNetBaseAdapter> MeterMonitor::CreateAdapter(int32_t IfIndex,
                                                                      const std::string& IfName) {
  return std::make_unique<MeterAdapter>(this, IfIndex, IfName);
}

std::unique_ptr<MeterMonitor> OpenMeterMonitor(const std::string& command) {
  try {
    return std::make_unique<MeterMonitor>();
  } catch (const std::exception& e) {
    std::cerr << "velmora " << command << ": " << e.what() << "\n";
    return nullptr;
  }
}

}  // namespace vlm::cli
