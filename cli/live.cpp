// velmora live [--bits] [--count N] [--json]: once per second the bytes every adapter received
// and sent in that second, "All Connections" first.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "cli/Command.h"
#include "cli/JsonText.h"
#include "cli/MeterMonitor.h"

namespace vlm::cli {
namespace {

// The meter's rate texts stop below 1 GiB/s (1 Gbit/s); beyond that the command line still
// says something.
std::string RateText(uint64_t Bytes, bool Bits) {
  if (Bits) {
    const uint64_t bits = Bytes * 8;
    std::string text = bits <= UINT32_MAX ? FormatBitsPerSecond(static_cast<uint32_t>(bits)) : "";
    if (text.empty()) {
      std::ostringstream o;
      o.setf(std::ios::fixed);
      o.precision(2);
      o << static_cast<double>(bits) / 1e9 << " Gbps";
      text = o.str();
    }
    return text;
  }
  std::string text = Bytes <= UINT32_MAX ? FormatBytesPerSecond(static_cast<uint32_t>(Bytes)) : "";
  return text.empty() ? FormatByteCount(static_cast<int64_t>(Bytes)) + "ps" : text;
}

int Run(vlm::platform::Platform& Os, const ParsedArguments& args) {
  const bool json = args.Has("--json");
  const bool bits = args.Has("--bits");
  const int64_t count = args.Count("--count", -1);  // -1: until interrupted
  const std::unique_ptr<MeterMonitor> monitor = OpenMeterMonitor(Os, "live");
  if (!monitor) return 1;

  // An adapter that cannot be read (its interface went away) is reported once and skipped; the
  // others go on. It is tried again every period and shows up again when it can be read.
  std::set<const TVLMSystemNetBaseAdapter*> reported;
  auto sample = [&](MeterAdapter& adapter) {
    try {
      if (adapter.UpdateTraffic()) {
        reported.erase(&adapter);
        return true;
      }
    } catch (const std::exception& e) {
      if (reported.insert(&adapter).second)
        std::cerr << "velmora live: " << adapter.Description() << " (" << ShownName(adapter)
                  << "): " << e.what() << "; skipped\n";
    }
    return false;
  };

  const size_t n = monitor->AdapterCount();  // the list does not change here
  auto adapter = [&](size_t i) { return static_cast<MeterAdapter*>(monitor->Adapter(i)); };

  // Labels line up in text mode.
  size_t width = 0;
  for (size_t i = 0; i < n; ++i)
    width = std::max(width, adapter(i)->Description().size() +
                                std::to_string(adapter(i)->AdapterIndex()).size() + 3);

  // The first sample of every adapter only sets its starting counters.
  monitor->ForEachInPass(sample);

  using Clock = std::chrono::steady_clock;
  auto next = Clock::now();
  for (int64_t period = 0; count < 0 || period < count; ++period) {
    next += std::chrono::seconds(1);  // steady ticks: a slow pass does not shift the next
    std::this_thread::sleep_until(next);
    std::ostringstream out;
    size_t sampled = 0;
    if (json) out << "[";
    monitor->ForEachInPass([&](MeterAdapter& a) {
      if (!sample(a)) return;
      const auto& t = a.Traffic();
      if (json) {
        out << (sampled ? "," : "") << "{\"index\":" << a.AdapterIndex()
            << ",\"name\":" << JsonString(ShownName(a)) << ",\"rx\":" << t.DataInPerSec()
            << ",\"tx\":" << t.DataOutPerSec() << "}";
      } else {
        const std::string label = a.Description() + " [" + std::to_string(a.AdapterIndex()) + "]";
        out << label << std::string(width > label.size() ? width - label.size() : 0, ' ') << "  rx "
            << RateText(t.DataInPerSec(), bits) << "  tx " << RateText(t.DataOutPerSec(), bits)
            << "\n";
      }
      ++sampled;
    });
    if (json) out << "]";
    if (sampled == 0) {
      std::cerr << "velmora live: no adapter could be read\n";
      return 1;
    }
    if (!json && period > 0) std::cout << "\n";
    std::cout << out.str() << (json ? "\n" : "") << std::flush;
  }
  return 0;
}

const Registration kRegistration{
    {"live",
     "receive and transmit rates of every adapter, once per second",
     {.Options = {{"--bits", ValueKind::Flag, "", "show bits per second instead of bytes"},
                  {"--count", ValueKind::Count, "N", "stop after N seconds (default: never)"},
                  JsonOption()},
      .Notes = "\"All Connections\" (index 0) is the sum of every adapter."},
     Run}};

}  // namespace
}  // namespace vlm::cli
