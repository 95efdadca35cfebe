// velmora listening [--json]: the machine's TCP listeners, then its UDP endpoints (each IPv4,
// then IPv6), with their owning processes, as the detail window's listening page lists them.
#include <cstdio>
#include <iostream>

#include "capture/VLMSystemNetDetailTraffic.h"
#include "cli/Command.h"
#include "cli/JsonText.h"

namespace vlm::cli {
namespace {

int Run(vlm::platform::Platform& Os, const ParsedArguments& args) {
  TVLMSystemNetDetailTraffic detail(Os, nullptr);
  detail.FetchDetailTraffic(nullptr);
  const auto& rows = detail.ListListen();
  if (args.Has("--json")) {
    JsonRowList list(std::cout);
    for (const auto& r : rows)
      list.Row() << "{\"program\":" << JsonString(r->ProgramName())
                 << ",\"path\":" << JsonString(r->PathFile()) << ",\"pid\":" << r->PID()
                 << ",\"address\":" << JsonString(r->LocalAddress())
                 << ",\"port\":" << r->LocalPort() << ",\"protocol\":" << JsonString(r->Protocol())
                 << "}";
    list.Close();
    return 0;
  }
  std::printf("%-24s %8s  %-5s %-25s %5s  %s\n", "PROCESS", "PID", "PROTO", "ADDRESS", "PORT",
              "PATH");
  for (const auto& r : rows)
    std::printf("%-24s %8s  %-5s %-25s %5u  %s\n", r->ProgramName().c_str(), PidText(*r).c_str(),
                r->Protocol().c_str(), r->LocalAddress().c_str(), r->LocalPort(),
                r->PathFile().c_str());
  return 0;
}

const Registration registration{{"listening",
                                 "TCP listeners and UDP endpoints with their owners",
                                 {.Options = {JsonOption()}},
                                 Run}};

}  // namespace
}  // namespace vlm::cli
