// One full sampling pass as the meter's traffic thread makes it: every adapter of the monitor's
// list, "All Connections" first, sampled once through its TVLMTrafficSampler into its rate
// object (TrafficIncoming), inside one counter pass of the platform. The adapters are those of
// `velmora live` (cli/MeterMonitor), which sample exactly as the desktop and service adapters
// do, and the pass is the one `velmora live` makes every period.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>

#include "cli/MeterMonitor.h"

namespace vlm::bench {

// Returns how many adapters took a sample (all of them, unless an interface went away).
inline size_t RunSamplingPass(const cli::MeterMonitor& Monitor) {
  size_t sampled = 0;
  Monitor.ForEachInPass([&](cli::MeterAdapter& Adapter) {
    if (Adapter.UpdateTraffic()) ++sampled;
    benchmark::DoNotOptimize(Adapter.Traffic().DataInPerSec());
  });
  return sampled;
}

}  // namespace vlm::bench
