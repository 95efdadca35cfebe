// One full sampling pass as the meter's traffic thread makes it: every adapter of the monitor's
// list, "All Connections" first, sampled once through its TVLMTrafficSampler into its rate
// object (TrafficIncoming). The adapters are those of `velmora live` (cli/MeterMonitor), which
// sample exactly as the desktop and service adapters do.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>

#include "cli/MeterMonitor.h"

namespace vlm::bench {

// Returns how many adapters took a sample (all of them, unless an interface went away).
inline size_t RunSamplingPass(const cli::MeterMonitor& Monitor) {
  const size_t n = Monitor.AdapterCount();
  size_t sampled = 0;
  for (size_t i = 0; i < n; ++i) {
    auto* adapter = static_cast<cli::MeterAdapter*>(Monitor.Adapter(i));
    if (adapter->UpdateTraffic()) ++sampled;
    benchmark::DoNotOptimize(adapter->Traffic().DataInPerSec());
  }
  return sampled;
}

}  // namespace vlm::bench
