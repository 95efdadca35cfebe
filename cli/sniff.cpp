// velmora sniff ADAPTER [--seconds N] [--json]: captures on one adapter for N seconds (default
// 5) and prints, once per detail cycle, the collector's activity rows (address pairs with the
// bytes of the cycle and their owner) and process rows (with their running bandwidth): what the
// detail window shows, and how many packets the kernel dropped because they were read too
// slowly. Captures through the capture helper (members of the group velmora-capture), or itself
// when it runs with cap_net_raw,cap_net_admin (root).
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "QvorShareLib/LibUtils/QvorNetSnifferHelper.h"
#include "cli/Command.h"
#include "cli/JsonText.h"
#include "core/VLMWorkerThread.h"
#include "desktop/VLMSystemNetAdapter.h"

namespace vlm::cli {
namespace {

// Prints one cycle as two tables: first the address pairs, then the processes. An empty protocol
// shows as "-", and source and destination are joined as address:port.
void PrintCycleText(int cycle, TVLMSystemNetDetailTraffic& detail, uint64_t dropped) {
  std::printf("== cycle %d (dropped by the kernel so far: %llu packets)\n", cycle,
              static_cast<unsigned long long>(dropped));
  std::printf("%-5s %-21s  %-21s %10s %10s  %s\n", "PROTO", "SOURCE", "DESTINATION", "TX", "RX",
              "PROCESS (PID)");
  for (const auto& r : detail.ListNetworkActivity()) {
    // The collector keeps ports in network byte order, so ntohs turns them into the number a user
    // expects. The stored bytes 0x01BB print as 443 on any host.
    const std::string src = r->LocalAddress() + ":" + std::to_string(ntohs(r->LocalPort()));
    const std::string dst = r->RemoteAddress() + ":" + std::to_string(ntohs(r->RemotePort()));
    std::printf("%-5s %-21s  %-21s %10llu %10llu  %s (%s)\n",
                r->Protocol().empty() ? "-" : r->Protocol().c_str(), src.c_str(), dst.c_str(),
                static_cast<unsigned long long>(r->TxSpeed()),
                static_cast<unsigned long long>(r->RxSpeed()), r->ProgramName().c_str(),
                PidText(*r).c_str());
  }
  // TX and RX are the bytes of this cycle only, while TX TOTAL and RX TOTAL are the running
  // bandwidth the collector keeps for each process.
  std::printf("%-24s %8s %10s %10s %12s %12s\n", "PROCESS", "PID", "TX", "RX", "TX TOTAL",
              "RX TOTAL");
  for (const auto& r : detail.ListProcNetwork())
    std::printf("%-24s %8s %10llu %10llu %12llu %12llu\n", r->ProgramName().c_str(),
                PidText(*r).c_str(), static_cast<unsigned long long>(r->TxSpeed()),
                static_cast<unsigned long long>(r->RxSpeed()),
                static_cast<unsigned long long>(r->TxBandwidth()),
                static_cast<unsigned long long>(r->RxBandwidth()));
  // Flushing here makes each cycle appear as soon as it is printed, even when stdout is a pipe and
  // would otherwise be fully buffered.
  std::fflush(stdout);
}

// Builds one JSON object for a cycle by hand, with strings passed through JsonString. With nothing
// captured the result is {"cycle":1,"dropped":0,"activity":[],"processes":[]}.
std::string CycleJson(int cycle, TVLMSystemNetDetailTraffic& detail, uint64_t dropped) {
  std::string out = "{\"cycle\":" + std::to_string(cycle) +
                    ",\"dropped\":" + std::to_string(dropped) + ",\"activity\":[";
  bool first = true;
  for (const auto& r : detail.ListNetworkActivity()) {
    out += first ? "" : ",";
    first = false;
    out += "{\"protocol\":" + JsonString(r->Protocol()) +
           ",\"source\":" + JsonString(r->LocalAddress()) +
           ",\"sourcePort\":" + std::to_string(ntohs(r->LocalPort())) +
           ",\"destination\":" + JsonString(r->RemoteAddress()) +
           ",\"destinationPort\":" + std::to_string(ntohs(r->RemotePort())) +
           ",\"sent\":" + JsonBool(r->FlagSent()) + ",\"tx\":" + std::to_string(r->TxSpeed()) +
           ",\"rx\":" + std::to_string(r->RxSpeed()) + ",\"pid\":" + std::to_string(r->PID()) +
           ",\"program\":" + JsonString(r->ProgramName()) +
           ",\"path\":" + JsonString(r->PathFile()) + "}";
  }
  // The first flag is reset here so that the first process object gets no leading comma.
  out += "],\"processes\":[";
  first = true;
  for (const auto& r : detail.ListProcNetwork()) {
    out += first ? "" : ",";
    first = false;
    out += "{\"pid\":" + std::to_string(r->PID()) + ",\"program\":" + JsonString(r->ProgramName()) +
           ",\"path\":" + JsonString(r->PathFile()) + ",\"tx\":" + std::to_string(r->TxSpeed()) +
           ",\"rx\":" + std::to_string(r->RxSpeed()) +
           ",\"txTotal\":" + std::to_string(r->TxBandwidth()) +
           ",\"rxTotal\":" + std::to_string(r->RxBandwidth()) + "}";
  }
  return out + "]}";
}

// The adapter name is resolved to its index and the adapter is built. Every capture or helper
// sniffer must have initialized. A loop thread then feeds the sniffers while this thread turns the
// capture into detail rows once a second and prints them.
int Run(vlm::platform::Platform& Os, const ParsedArguments& args) {
  const std::string name = args.Operand(0);
  // The cycle count is also the number of seconds. A value of 0 or less runs no cycle: text output
  // prints nothing and JSON output is an empty array.
  const int seconds = static_cast<int>(args.Count("--seconds", 5));

  std::unique_ptr<IP_ADAPTER_INFO_LIST> info;
  uint32_t size = 0;
  ReadAdaptersInfo(Os, info, size);
  // Index 0 means that no adapter matched. If several entries carry the name, the last one wins.
  int32_t index = 0;
  if (info)
    for (const auto& entry : info->entries)
      if (entry.adapterName == name) index = static_cast<int32_t>(entry.index);
  if (index == 0) {
    std::cerr << "velmora sniff: no adapter named \"" << name << "\" (see velmora adapters)\n";
    return 1;
  }

  TVLMSystemNetAdapter adapter(Os, nullptr, index, name);
  if (adapter.ListSniffer().empty()) {
    std::cerr << "velmora sniff: nothing can be captured on " << name << "\n";
    return 1;
  }
  // Only sniffers that are a capture or a helper sniffer are checked. The first one that did not
  // initialize ends the command with its LastError and status 1.
  for (const auto& sniffer : adapter.ListSniffer()) {
    if (const auto* pcap = dynamic_cast<const TQVNetSnifferPCap*>(sniffer.get());
        pcap && !pcap->Initialized()) {
      std::cerr << "velmora sniff: cannot capture on " << name << ": " << pcap->LastError() << "\n";
      return 1;
    }
    if (const auto* helper = dynamic_cast<const TQVNetSnifferHelper*>(sniffer.get());
        helper && !helper->Initialized()) {
      std::cerr << "velmora sniff: cannot capture on " << name << ": " << helper->LastError()
                << "\n";
      return 1;
    }
  }
  // The capture helper ending before the capture does (killed, failed) is said once; the cycles
  // go on with what was captured before, and the exit status tells that something was lost.
  auto helperStopped = [&]() -> std::string {
    for (const auto& sniffer : adapter.ListSniffer())
      if (const auto* helper = dynamic_cast<const TQVNetSnifferHelper*>(sniffer.get());
          helper && !helper->Initialized())
        return helper->LastError();
    return {};
  };
  bool stopReported = false;

  // Sniffing is switched on before the loop thread starts, so its first UpdateSniffer call already
  // captures.
  adapter.SetActiveSniffing(true);
  // Calls UpdateSniffer about once a millisecond on another thread and holds the adapter by
  // reference. Terminate and WaitFor further down must therefore run before the adapter leaves
  // scope, and they do on the exception path too.
  TVLMLoopThread sniffer([&] { adapter.UpdateSniffer(); }, std::chrono::milliseconds(1));
  sniffer.Resume();
  const bool json = args.Has("--json");
  if (json) std::cout << "[";
  int status = 0;
  try {
    // Each cycle sleeps one second and then folds what was captured into the detail rows, so N
    // cycles take about N seconds.
    for (int cycle = 1; cycle <= seconds; ++cycle) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      adapter.UpdateDetailTraffic();
      if (const std::string why = helperStopped(); !why.empty() && !stopReported) {
        std::cerr << "velmora sniff: capture on " << name << " stopped: " << why << "\n";
        stopReported = true;
        status = 1;
      }
      // Cycle objects are separated by ",\n", and the first is preceded by a bare newline, so with
      // the closing "\n]" the whole output is one JSON array.
      if (json)
        std::cout << (cycle > 1 ? ",\n" : "\n")
                  << CycleJson(cycle, adapter.DetailTraffic(), adapter.DroppedPackets())
                  << std::flush;
      else
        PrintCycleText(cycle, adapter.DetailTraffic(), adapter.DroppedPackets());
    }
  } catch (const std::exception& e) {
    // An exception ends the cycles with status 1. The loop thread is still stopped and the JSON
    // array still closed, so the output stays well formed.
    std::cerr << "velmora sniff: " << e.what() << "\n";
    status = 1;
  }
  sniffer.Terminate();
  sniffer.WaitFor();
  if (json) std::cout << "\n]\n";
  return status;
}

// Registers the command with a required ADAPTER operand, the --seconds count option and the shared
// JSON option.
const Registration registration{
    {"sniff",
     "per-second flows and processes captured on one adapter",
     {.Options = {{"--seconds", ValueKind::Count, "N", "capture for N seconds (default 5)"},
                  JsonOption()},
      .Operands = {{"ADAPTER", true, "the interface name, as velmora adapters shows it"}},
      .Notes = "Capturing runs the capture helper velmora-capture, which members of the group\n"
               "velmora-capture may run (adduser USER velmora-capture); root captures itself. Each "
               "cycle\n"
               "also says how many packets the kernel dropped because they were read too slowly."},
     Run}};

}  // namespace
}  // namespace vlm::cli
