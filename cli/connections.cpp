// velmora connections [--json]: the machine's TCP connections, IPv4 and IPv6 (every state but
// LISTEN)
// with their owning processes, as the detail window's connection page lists them.
#include <algorithm>
#include <iostream>
#include <sstream>
#include <utility>
#include <vector>

#include "capture/VLMSystemNetDetailTraffic.h"
#include "cli/Command.h"
#include "cli/JsonText.h"

namespace vlm::cli {
namespace {

int Run(vlm::platform::Platform& Os, const ParsedArguments& args) {
  TVLMSystemNetDetailTraffic detail(Os, nullptr);
  detail.FetchDetailTraffic(nullptr);
  const auto& rows = detail.ListTCPConnection();
  if (args.Has("--json")) {
    JsonRowList list(std::cout);
    for (const auto& r : rows)
      list.Row() << "{\"program\":" << JsonString(r->ProgramName())
                 << ",\"path\":" << JsonString(r->PathFile()) << ",\"pid\":" << r->PID()
                 << ",\"localAddress\":" << JsonString(r->LocalAddress())
                 << ",\"localPort\":" << r->LocalPort()
                 << ",\"remoteAddress\":" << JsonString(r->RemoteAddress())
                 << ",\"remotePort\":" << r->RemotePort()
                 << ",\"state\":" << JsonString(r->TCPState()) << "}";
    list.Close();
    return 0;
  }
  // The end columns are as wide as the widest end (21 for IPv4, more for IPv6).
  std::vector<std::pair<std::string, std::string>> ends;
  int width = 21;
  for (const auto& r : rows) {
    ends.emplace_back(EndpointText(r->LocalAddress(), r->LocalPort()),
                      EndpointText(r->RemoteAddress(), r->RemotePort()));
    width = std::max({width, static_cast<int>(ends.back().first.size()),
                      static_cast<int>(ends.back().second.size())});
  }
  std::printf("%-24s %8s  %-*s  %-*s  %s\n", "PROCESS", "PID", width, "LOCAL", width, "REMOTE",
              "STATE");
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    std::printf("%-24s %8s  %-*s  %-*s  %s\n", r->ProgramName().c_str(), PidText(*r).c_str(), width,
                ends[i].first.c_str(), width, ends[i].second.c_str(), r->TCPState().c_str());
  }
  return 0;
}

const Registration registration{
    {"connections",
     "TCP connections (IPv4 and IPv6) with owning process and state",
     {.Options = {JsonOption()}, .Notes = "Every state but LISTEN; see velmora listening."},
     Run}};

}  // namespace
}  // namespace vlm::cli
