// velmora connections [--json]: the machine's TCP connections, IPv4 and IPv6 (every state but
// LISTEN)
// with their owning processes, as the detail window's connection page lists them.
#include <iostream>
#include <sstream>

#include "capture/VLMSystemNetDetailTraffic.h"
#include "cli/Command.h"
#include "cli/JsonText.h"

namespace vlm::cli {
namespace {

int Run(const Args& args) {
  TVLMSystemNetDetailTraffic detail(nullptr);
  detail.FetchDetailTraffic(nullptr);
  const auto& rows = detail.ListTCPConnection();
  if (hasFlag(args, "--json")) {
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
  std::printf("%-24s %8s  %-21s  %-21s  %s\n", "PROCESS", "PID", "LOCAL", "REMOTE", "STATE");
  for (const auto& r : rows) {
    const std::string local = EndpointText(r->LocalAddress(), r->LocalPort());
    const std::string remote = EndpointText(r->RemoteAddress(), r->RemotePort());
    std::printf("%-24s %8s  %-21s  %-21s  %s\n", r->ProgramName().c_str(), PidText(*r).c_str(),
                local.c_str(), remote.c_str(), r->TCPState().c_str());
  }
  return 0;
}

const Registration registration{
    {"connections", "connections [--json]   TCP connections with owning process and state", Run}};

}  // namespace
}  // namespace vlm::cli
