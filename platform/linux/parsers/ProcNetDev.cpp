#include "platform/linux/parsers/ProcNetDev.h"

#include "platform/linux/parsers/TextLines.h"

namespace vlm::platform::parsers {

std::vector<NetDevCounters> parseProcNetDev(std::string_view text) {
  std::vector<NetDevCounters> result;
  for (auto line : splitLines(text)) {
    // Interface names cannot hold ':' (the kernel refuses them), so the first one ends the
    // name; a large counter may follow it without a space.
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    auto name = trim(line.substr(0, colon));
    auto fields = splitWords(line.substr(colon + 1));
    if (name.empty() || fields.size() < 16) continue;
    // Receive: bytes packets errs drop fifo frame compressed multicast; then transmit.
    auto rxBytes = parseNumber<uint64_t>(fields[0]);
    auto rxPackets = parseNumber<uint64_t>(fields[1]);
    auto txBytes = parseNumber<uint64_t>(fields[8]);
    auto txPackets = parseNumber<uint64_t>(fields[9]);
    if (!rxBytes || !rxPackets || !txBytes || !txPackets) continue;
    result.push_back({std::string(name), *rxBytes, *rxPackets, *txBytes, *txPackets});
  }
  return result;
}

}  // namespace vlm::platform::parsers
