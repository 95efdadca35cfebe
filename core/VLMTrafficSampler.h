// The sampling procedure shared by the desktop adapter and the service adapter: read one
// counter sample of an adapter into a TVLMRecSummaryTraffic, ready for TrafficIncoming.
//
//   real adapter (index != 0): the interface row of its index (ReadIfEntry);
//   pseudo adapter (index 0):  the whole interface table, sorted, summing the rows whose interface
//                              index is that of an adapter in the monitor's list ("All
//                              Connections"; loopback and unlisted interfaces stay out); the other
//                              fields describe the last matching row.
//
// Counter resets. The kernel's byte counters are 64-bit. Taking the difference of raw sums would
// turn an interface that is reset or re-created (its counter starts again near 0), or a row that
// joins or leaves the "All Connections" sum, into a huge period. So when the rows carry their
// 64-bit counters, the sampler keeps the previous 64-bit value per row and hands TrafficIncoming
// a synthetic cumulative 64-bit counter (marked Counters64) instead of the raw one:
//
//   synthetic := previous synthetic + sum of the rows' period deltas   (64 bits: a pass that
//                carries more than 4 GiB is counted whole)
//   row delta := new64 - old64, or 0 when the 64-bit counter went backwards,
//                or 0 when the row was not in the previous pass (it joined);
//                a row that left simply contributes nothing.
//
// The first synthetic value is the real 32-bit sum (the traffic object differences the first
// pass after a change of kind modulo 2^32). When any counted row lacks the 64-bit values
// (hasOctets64 false), that pass uses the raw 32-bit sum as is (modular difference downstream),
// and the next pass with 64-bit values starts the synthetic counter afresh from the raw sum.
//
// Errors: ReadIfEntry / ReadIfTable raise EIpHlpError or EOSError (e.g. the interface has gone);
// the sampler lets them through unchanged and keeps its state, so the caller can skip the adapter
// for this pass and try again on the next.
//
// One sampler per adapter, used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "core/VLMSystemNetBaseTraffic.h"

class TVLMSystemNetBaseAdapter;

class TVLMTrafficSampler {
 public:
  // Reads one sample of `Adapter` into `Rec` (reset first), from the adapter's platform. False when
  // the interface table came back empty-handed (no table): no sample this pass, state unchanged.
  // Raises the platform errors. For the pseudo adapter the adapter's Parent() monitor decides which
  // rows count; without a parent nothing counts.
  bool Sample(const TVLMSystemNetBaseAdapter& Adapter, TVLMRecSummaryTraffic& Rec);

  // Sample, then Traffic.TrafficIncoming(record). False when no sample was taken.
  bool SampleInto(const TVLMSystemNetBaseAdapter& Adapter, TVLMSystemNetBaseTraffic& Traffic);

 private:
  struct TCounters64 {
    uint64_t in = 0;
    uint64_t out = 0;
  };
  using TRowKey = uint32_t;  // the row's interface index

  // Turns the raw 32-bit sums and the rows' 64-bit counters of this pass into the record's
  // counters (see the header comment).
  void Carry(uint32_t Sum32In, uint32_t Sum32Out, bool All64,
             std::map<TRowKey, TCounters64>&& Current, TVLMRecSummaryTraffic& Rec);

  bool FSynthetic = false;  // the previous pass produced a synthetic counter
  uint64_t FSynthIn = 0;
  uint64_t FSynthOut = 0;
  std::map<TRowKey, TCounters64> FPrevRows;  // 64-bit counters of the rows counted last pass
};
