/*
 * Wires up the measuring monitor. Each listed adapter becomes a MeterAdapter that owns a rate
 * object bound to itself and a sampler, and UpdateTraffic hands both to the sampler in one call.
 */
#include "core/VLMMeterMonitor.h"

namespace vlm {

MeterAdapter::MeterAdapter(vlm::platform::Platform& Os, TVLMSystemNetBaseMonitor* Parent,
                           int32_t IfIndex, std::string IfName)
    : TVLMSystemNetBaseAdapter(Os, Parent, IfIndex, std::move(IfName)), FTraffic(this) {}

bool MeterAdapter::UpdateTraffic() {
  return FSampler.SampleInto(*this, FTraffic);
}

MeterMonitor::MeterMonitor(vlm::platform::Platform& Os) : TVLMSystemNetBaseMonitor(Os) {
  // This runs here and not in the base constructor so that the virtual CreateAdapter reaches this
  // override; the base version returns null and would list nothing.
  InitAdapterList();
}

MeterMonitor::~MeterMonitor() = default;

std::unique_ptr<TVLMSystemNetBaseAdapter> MeterMonitor::CreateAdapter(int32_t IfIndex,
                                                                      const std::string& IfName) {
  return std::make_unique<MeterAdapter>(Os(), this, IfIndex, IfName);
}

}  // namespace vlm
