// /proc/net/dev: the kernel's per-interface counters of the reading task's network namespace.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vlm::platform::parsers {

struct NetDevCounters {
  std::string name;
  uint64_t rxBytes = 0;
  uint64_t rxPackets = 0;
  uint64_t txBytes = 0;
  uint64_t txPackets = 0;
};

// One entry per well-formed interface line, in file order; the two header lines and lines
// that do not hold at least the sixteen counters are skipped.
std::vector<NetDevCounters> parseProcNetDev(std::string_view text);

}  // namespace vlm::platform::parsers
