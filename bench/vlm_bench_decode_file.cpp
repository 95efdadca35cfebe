// `velmora decode` on one capture file of 1.2 million frames, half IPv4 and half IPv6 (some of
// them VLAN-tagged, some IPv6 ones behind extension headers; a 96-byte snapshot, as a meter
// captures), set against the bare reading of the same file by tcpdump (`tcpdump -r FILE -w
// /dev/null`: read every record, write nothing), in the same run. Beside it tcpdump's and
// tshark's own text decoding of the file, and our frame decoder alone on the same frames held in
// memory. Targets: text at most 2 x the bare read, --json at most 3 x; the decoder alone at least
// 15 M frames/s.
//
// Every program runs with its output thrown away (/dev/null). Each figure is the best of
// kRuns runs (tshark: one run), as wall time and as the child's CPU time (user + system); the
// ratios are given for both, the CPU ones being the steadier on a shared machine.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pcap/dlt.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "QvorShareLib/LibUtils/QvorNetSnifferFile.h"
#include "QvorShareLib/LibUtils/QvorNetSnifferLink.h"
#include "tests/capture/FrameBuilder.h"

extern char** environ;

using namespace vlm::test;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFrames = 1'200'000;
constexpr uint32_t kSnap = 96;
constexpr int kRuns = 3;

const Mac kHostMac{0x02, 0, 0, 0, 0, 1};
const Mac kPeerMac{0x02, 0, 0, 0, 0, 2};

// The frames of the mix, before the snapshot: IPv4 and IPv6 in turn.
std::vector<Bytes> Kinds() {
  const std::array<uint8_t, 4> host{192, 168, 1, 10};
  const V6 host6{0x2a, 0x02, 0x81, 0x0c, 0x3f, 0x41, 0x12, 0,
                 0xd5, 0x6e, 0x2b, 0x1,  0x9c, 0x2,  0x55, 0x1};
  std::vector<Bytes> v4, v6;
  for (uint8_t i = 0; i < 6; ++i) {
    const std::array<uint8_t, 4> peer{93, 184, i, 34};
    V6 peer6{0x2a, 0x00, 0x14, 0x50, 0x40, 0x01, 0x08, 0x2b, 0, 0, 0, 0, 0, 0, 0x20, i};
    const uint16_t port = static_cast<uint16_t>(40000 + i);
    v4.push_back(concat(ether(kPeerMac, kHostMac, 0x0800),
                        ipv4(host, peer, 6, tcp(port, 443, 0x18, filler(100 + 200 * i)))));
    v4.push_back(concat(ether(kHostMac, kPeerMac, 0x0800),
                        ipv4(peer, host, 6, tcp(443, port, 0x10, filler(1400)))));
    v6.push_back(concat(ether(kPeerMac, kHostMac, 0x86DD),
                        ipv6(host6, peer6, 6, tcp(port, 443, 0x18, filler(100 + 200 * i)))));
    v6.push_back(concat(ether(kHostMac, kPeerMac, 0x86DD),
                        ipv6(peer6, host6, 6, tcp(443, port, 0x10, filler(1380)))));
  }
  v4.push_back(concat(ether(kPeerMac, kHostMac, 0x0800),
                      ipv4(host, {1, 1, 1, 1}, 17, udp(5353, 53, filler(40)))));
  v4.push_back(concat(concat(ether(kPeerMac, kHostMac, 0x8100), vlanTag(10, 0x0800)),
                      ipv4(host, {10, 0, 0, 1}, 6, tcp(1, 2, 0x10, filler(60)))));
  v4.push_back(concat(ether(kHostMac, kPeerMac, 0x0800),
                      ipv4({1, 1, 1, 1}, host, 1, icmpEcho(0, filler(56)))));
  const V6 dns6{0x26, 0x06, 0x47, 0, 0x47, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x11};
  v6.push_back(
      concat(ether(kPeerMac, kHostMac, 0x86DD), ipv6(host6, dns6, 17, udp(5353, 53, filler(40)))));
  v6.push_back(concat(concat(ether(kPeerMac, kHostMac, 0x8100), vlanTag(10, 0x86DD)),
                      ipv6(host6, dns6, 60, concat(extension(6, 0), tcp(1, 2, 0x10, filler(60))))));
  v6.push_back(
      concat(ether(kHostMac, kPeerMac, 0x86DD), ipv6(dns6, host6, 58, icmpEcho(129, filler(56)))));
  std::vector<Bytes> kinds;
  for (std::size_t i = 0; i < v4.size(); ++i) {
    kinds.push_back(v4[i]);
    kinds.push_back(v6[i]);
  }
  return kinds;
}

bool gFileWritten = false;

const fs::path& CaptureFile() {
  static const fs::path path = [] {
    gFileWritten = true;
    const fs::path p =
        fs::temp_directory_path() / ("vlm_bench_decode_" + std::to_string(getpid()) + ".pcap");
    const auto kinds = Kinds();
    std::vector<PcapRecord> records;
    records.reserve(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
      // Both families in turn; within each family, the kinds in a scattered order.
      const std::size_t family = i % 2, pick = (i / 2 * 7919) % (kinds.size() / 2);
      const Bytes& f = kinds[2 * pick + family];
      PcapRecord r;
      r.data.assign(f.begin(), f.begin() + std::min<std::size_t>(f.size(), kSnap));
      r.wireLength = static_cast<uint32_t>(f.size());
      r.sec = 1700000000 + static_cast<uint32_t>(i / 10000);
      r.usec = static_cast<uint32_t>(i % 10000) * 100;
      records.push_back(std::move(r));
    }
    if (!writePcap(p, records, kSnap)) std::fprintf(stderr, "cannot write %s\n", p.c_str());
    return p;
  }();
  return path;
}

struct Timing {
  double wall = 0, cpu = 0;  // seconds
  bool ok = false;
};

// Runs `argv` with standard output and error to /dev/null; wall and CPU time of the child.
Timing RunOnce(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Timing t;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid) {
      t.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      t.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
  }
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  return t;
}

Timing Best(const std::vector<std::string>& argv, int runs) {
  Timing best;
  for (int i = 0; i < runs; ++i) {
    const Timing t = RunOnce(argv);
    if (!t.ok) return t;
    if (!best.ok || t.wall < best.wall) best.wall = t.wall;
    if (!best.ok || t.cpu < best.cpu) best.cpu = t.cpu;
    best.ok = true;
  }
  return best;
}

bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

Timing gBare;  // the reference, measured first
std::vector<std::pair<std::string, Timing>> gResults;

void Report(benchmark::State& state, const Timing& t) {
  state.SetIterationTime(t.wall);
  state.counters["wall_s"] = t.wall;
  state.counters["cpu_s"] = t.cpu;
  if (gBare.ok && gBare.wall > 0 && gBare.cpu > 0) {
    state.counters["x_bare_wall"] = t.wall / gBare.wall;
    state.counters["x_bare_cpu"] = t.cpu / gBare.cpu;
  }
}

struct Tool {
  const char* label;
  const char* program;
  std::vector<std::string> (*args)(const std::string& file);
  int runs;
};

const std::vector<Tool>& Tools() {
  static const std::vector<Tool> tools = {
      {"bare read: tcpdump -r FILE -w /dev/null", "tcpdump",
       [](const std::string& f) {
         return std::vector<std::string>{"tcpdump", "-r", f, "-w", "/dev/null"};
       },
       kRuns},
      {"velmora decode FILE", VLM_BIN_DIR "/velmora",
       [](const std::string& f) {
         return std::vector<std::string>{VLM_BIN_DIR "/velmora", "decode", f};
       },
       kRuns},
      {"velmora decode FILE --json", VLM_BIN_DIR "/velmora",
       [](const std::string& f) {
         return std::vector<std::string>{VLM_BIN_DIR "/velmora", "decode", f, "--json"};
       },
       kRuns},
      {"tcpdump -n -r FILE (text)", "tcpdump",
       [](const std::string& f) {
         return std::vector<std::string>{"tcpdump", "-n", "-r", f};
       },
       kRuns},
      {"tshark -n -r FILE (text)", "tshark",
       [](const std::string& f) {
         return std::vector<std::string>{"tshark", "-n", "-r", f};
       },
       1},
  };
  return tools;
}

void BM_DecodeFile(benchmark::State& state) {
  const Tool& tool = Tools()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(tool.label);
  if (!Have(tool.program)) {
    state.SkipWithError((std::string(tool.program) + " is not installed").c_str());
    for (auto _ : state) {
    }
    return;
  }
  const std::string file = CaptureFile().string();
  for (auto _ : state) {
    const Timing t = Best(tool.args(file), tool.runs);
    if (!t.ok) {
      state.SkipWithError("the program failed");
      break;
    }
    if (state.range(0) == 0) gBare = t;
    Report(state, t);
    gResults.push_back({tool.label, t});
  }
}
BENCHMARK(BM_DecodeFile)
    ->DenseRange(0, 4)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The frame decoder alone on the file's frames, held in memory.
void BM_DecoderInMemory(benchmark::State& state) {
  TQVCaptureFileReader reader;
  if (!reader.Open(CaptureFile().string())) {
    state.SkipWithError(reader.Error().c_str());
    for (auto _ : state) {
    }
    return;
  }
  std::vector<uint8_t> bytes;
  std::vector<std::pair<std::size_t, TQVCapturedFrame>> spans;
  TQVCaptureFileReader::Record record;
  while (reader.Next(record)) {
    spans.push_back({bytes.size(), record.Frame});
    bytes.insert(bytes.end(), record.Frame.data, record.Frame.data + record.Frame.caplen);
  }
  std::vector<TQVCapturedFrame> frames;
  for (auto& [at, f] : spans) {
    f.data = bytes.data() + at;
    frames.push_back(f);
  }
  TQVFrameDecoder decoder(DLT_EN10MB);
  decoder.SetAdapterMac(TMacAddr{0x02, 0, 0, 0, 0, 1});
  TQVRecPacket rec;
  uint64_t reported = 0, sizes = 0;
  for (auto _ : state) {
    for (const auto& f : frames) {
      if (decoder.ProcessCapturedFrame(f, rec)) {
        ++reported;
        sizes += rec.wrdPacketSize;
      }
    }
    benchmark::DoNotOptimize(sizes);
  }
  state.counters["frames/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * frames.size()), benchmark::Counter::kIsRate);
  state.counters["reported"] = static_cast<double>(reported / state.iterations());
}
BENCHMARK(BM_DecoderInMemory)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!gResults.empty()) {
    std::printf("\n%zu frames, one file; best of %d runs (tshark: 1):\n", kFrames, kRuns);
    for (const auto& [label, t] : gResults) {
      std::printf("  %-42s wall %7.2f s  cpu %7.2f s", label.c_str(), t.wall, t.cpu);
      if (gBare.ok && gBare.wall > 0 && gBare.cpu > 0)
        std::printf("  = %5.2f x bare (wall), %5.2f x bare (cpu)", t.wall / gBare.wall,
                    t.cpu / gBare.cpu);
      std::printf("\n");
    }
  }
  if (gFileWritten) {
    std::error_code ec;
    fs::remove(CaptureFile(), ec);
  }
  return 0;
}
