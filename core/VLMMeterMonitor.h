// A monitor for programs that only measure: every adapter of the listing, each with its own rate
// object and sampler (the same sampling the meter and the service use). The command line and the
// tray companion measure with it.
#pragma once

#include <memory>
#include <string>

#include "core/VLMSystemNetBaseAdapter.h"
#include "core/VLMSystemNetBaseMonitor.h"
#include "core/VLMSystemNetBaseTraffic.h"
#include "core/VLMTrafficSampler.h"
#include "platform/Platform.h"

namespace vlm {

class MeterAdapter : public TVLMSystemNetBaseAdapter {
 public:
  MeterAdapter(vlm::platform::Platform& Os, TVLMSystemNetBaseMonitor* Parent, int32_t IfIndex,
               std::string IfName);

  // Takes one sample into the rate object. False when the platform gave no table this pass.
  // Raises EIpHlpError / EOSError when the interface cannot be read (e.g. it has gone).
  bool UpdateTraffic();
  const TVLMSystemNetBaseTraffic& Traffic() const { return FTraffic; }

 private:
  TVLMSystemNetBaseTraffic FTraffic;
  TVLMTrafficSampler FSampler;
};

class MeterMonitor : public TVLMSystemNetBaseMonitor {
 public:
  // Lists the adapters of `Os`; raises EIpHlpError when the machine has none.
  explicit MeterMonitor(vlm::platform::Platform& Os);
  ~MeterMonitor() override;

  std::unique_ptr<TVLMSystemNetBaseAdapter> CreateAdapter(int32_t IfIndex,
                                                          const std::string& IfName) override;

  // One sampling pass (SamplingPass) over this monitor's own adapters.
  template <typename F>
  void ForEachInPass(F&& Each) const {
    SamplingPass(
        [&](TVLMSystemNetBaseAdapter& Adapter) { Each(static_cast<MeterAdapter&>(Adapter)); });
  }
};

}  // namespace vlm
