// velmora top [--count N] [--top N] [--group] [--json]: once per second, which programs are
// receiving and sending how fast right now, like nethogs, but counted per socket in the kernel
// (the kernel ledger, capture/kernel/) instead of from a capture: short-lived programs and
// accepted connections are named, and nothing is captured. Adapters of this network namespace
// only; traffic between local programs (over loopback or a bridge of this machine's containers)
// is shown apart, as "local".
//
// Needs the rights to load BPF programs (root, or CAP_BPF, CAP_PERFMON and CAP_NET_ADMIN); the
// programs are detached when the command ends.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "capture/kernel/VLMKernelApplications.h"
#include "cli/Command.h"
#include "cli/JsonText.h"
#include "database/VLMApplicationHistory.h"
#include "platform/Platform.h"

namespace vlm::cli {
namespace {

struct Row {
  std::string Name, Path, Group;
  uint64_t In = 0, Out = 0;
  bool Local = false;
};

std::string Rate(uint64_t Bytes) {
  return FormatByteCount(static_cast<int64_t>(Bytes)) + "/s";
}

int Run(vlm::platform::Platform& Os, const ParsedArguments& args) {
  const bool json = args.Has("--json");
  const bool grouped = args.Has("--group");
  const int64_t count = args.Count("--count", -1);  // -1: until interrupted
  const size_t top = static_cast<size_t>(args.Count("--top", 20));
  std::string why;
  auto ledger = TVLMKernelApplications::Open(Os, why);
  if (!ledger) {
    std::cerr << "velmora top: cannot count per socket in the kernel: " << why << "\n";
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now();
  ledger->BeginCycle();  // what moved before the first second is not a rate
  for (int64_t period = 0; count < 0 || period < count; ++period) {
    next += std::chrono::seconds(1);
    std::this_thread::sleep_until(next);
    std::vector<vlm::platform::IfRow> interfaces;
    {
      const vlm::platform::CounterPass pass(Os);
      ledger->BeginCycle();
      Os.ifTable(interfaces);
    }
    // Per program (or per unit/container with --group) over every adapter.
    std::map<std::pair<bool, std::string>, Row> rows;
    auto add = [&](const TVLMApplicationUsage& u, bool local) {
      const vlm::apps::TVLMGroupedName name =
          vlm::apps::GroupedName(u.Path, u.Name, grouped ? std::string_view(u.Group) : "");
      Row& r = rows[{local, name.Key}];
      if (r.Name.empty()) {
        r.Name = name.Name;
        r.Path = u.Path;
        r.Group = u.Group;
        r.Local = local;
      }
      r.In += u.In;
      r.Out += u.Out;
    };
    for (const auto& i : interfaces)
      for (const auto& u : ledger->Collect(i.index, i.name)) add(u, false);
    for (const auto& u : ledger->Local()) add(u, true);
    std::vector<Row> sorted;
    for (auto& [key, row] : rows) sorted.push_back(std::move(row));
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Row& a, const Row& b) { return a.In + a.Out > b.In + b.Out; });
    if (top && sorted.size() > top) sorted.resize(top);

    std::ostringstream out;
    if (json) {
      out << "[";
      for (size_t i = 0; i < sorted.size(); ++i) {
        const Row& r = sorted[i];
        out << (i ? "," : "") << "{\"name\":" << JsonString(r.Name)
            << ",\"path\":" << JsonString(r.Path) << ",\"group\":" << JsonString(r.Group)
            << ",\"local\":" << (r.Local ? "true" : "false") << ",\"rx\":" << r.In
            << ",\"tx\":" << r.Out << "}";
      }
      out << "]\n";
    } else {
      size_t width = 7;
      for (const auto& r : sorted) width = std::max(width, r.Name.size() + 2);
      if (period > 0) out << "\n";
      out << "Program" << std::string(width - 7, ' ') << "        Rx/s        Tx/s  Where\n";
      for (const auto& r : sorted) {
        const std::string rx = Rate(r.In), tx = Rate(r.Out);
        out << r.Name << std::string(width - r.Name.size(), ' ')
            << std::string(rx.size() < 12 ? 12 - rx.size() : 0, ' ') << rx
            << std::string(tx.size() < 12 ? 12 - tx.size() : 0, ' ') << tx << "  "
            << (r.Local           ? "local"
                : r.Group.empty() ? "-"
                                  : r.Group)
            << "\n";
      }
    }
    std::cout << out.str() << std::flush;
  }
  return 0;
}

const Registration kRegistration{
    {"top",
     "which programs move bytes right now, counted per socket in the kernel",
     {.Options = {{"--count", ValueKind::Count, "N", "stop after N seconds (default: never)"},
                  {"--top", ValueKind::Count, "N", "only the N busiest (default 20)"},
                  {"--group", ValueKind::Flag, "", "one row per systemd unit or container"},
                  JsonOption()},
      .Notes = "Needs root (CAP_BPF, CAP_PERFMON, CAP_NET_ADMIN). Short-lived programs show by\n"
               "name, in brackets when they ended before their executable was read. \"Kernel\"\n"
               "is what no socket moved (ARP, ICMP answers, forwarding); \"local\" rows are\n"
               "traffic between local programs (loopback, container bridges), on no adapter."},
     Run}};

}  // namespace
}  // namespace vlm::cli
