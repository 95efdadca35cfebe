#include "core/VLMMeterMonitor.h"

namespace vlm {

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

}  // namespace vlm
