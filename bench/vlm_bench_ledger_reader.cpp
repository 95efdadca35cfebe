// One pass of the kernel ledger's reader (capture/kernel/VLMKernelLedger.h) with 10,000 live
// sockets that all moved bytes since the pass before: the batch reads of the per-CPU map, the
// differences and the owners. The sockets are UDP sockets of this program, sending over the
// loopback of a network namespace of its own, so nothing else of the machine is touched (the
// programs see every socket of the machine: other traffic adds a little to the map).
// Needs root (CAP_BPF); without it, it says so and exits 0.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "capture/kernel/VLMKernelLedger.h"

namespace {

constexpr int kSockets = 10'000;

struct Sockets {
  std::vector<int> Fds;
  int Sink = -1;
  sockaddr_in To{};
  ~Sockets() {
    for (int fd : Fds) close(fd);
    if (Sink >= 0) close(Sink);
  }
  // One datagram from each socket: each has moved bytes since the last pass.
  void SendAll() {
    char byte = 'x';
    for (int fd : Fds) sendto(fd, &byte, 1, 0, reinterpret_cast<sockaddr*>(&To), sizeof To);
    char buffer[64];
    while (recv(Sink, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
  }
};

bool LoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::snprintf(request.ifr_name, IFNAMSIZ, "lo");
  request.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
  const bool ok = fd >= 0 && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

std::unique_ptr<TVLMKernelLedger> gLedger;
std::unique_ptr<Sockets> gSockets;

void BM_ReaderPass10kSockets(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    gSockets->SendAll();
    state.ResumeTiming();
    auto traffic = gLedger->Read();
    benchmark::DoNotOptimize(traffic);
    state.counters["sockets"] = static_cast<double>(traffic.size());
  }
}
BENCHMARK(BM_ReaderPass10kSockets)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::printf("vlm_bench_ledger_reader: needs root to load BPF programs; skipped\n");
    return 0;
  }
  if (unshare(CLONE_NEWNET) != 0 || !LoopbackUp()) {
    std::printf("vlm_bench_ledger_reader: cannot make a network namespace; skipped\n");
    return 0;
  }
  rlimit files{kSockets + 256, kSockets + 256};
  setrlimit(RLIMIT_NOFILE, &files);
  std::string error;
  gLedger = TVLMKernelLedger::Open(error);
  if (!gLedger) {
    std::printf("vlm_bench_ledger_reader: %s; skipped\n", error.c_str());
    return 0;
  }
  gSockets = std::make_unique<Sockets>();
  gSockets->Sink = socket(AF_INET, SOCK_DGRAM, 0);
  gSockets->To.sin_family = AF_INET;
  gSockets->To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(gSockets->Sink, reinterpret_cast<sockaddr*>(&gSockets->To), sizeof gSockets->To);
  socklen_t size = sizeof gSockets->To;
  getsockname(gSockets->Sink, reinterpret_cast<sockaddr*>(&gSockets->To), &size);
  for (int i = 0; i < kSockets; ++i) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) break;
    gSockets->Fds.push_back(fd);
  }
  gSockets->SendAll();
  gLedger->Read();  // the first pass finds every owner; the timed ones are the steady state
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gSockets.reset();
  gLedger.reset();  // detaches
  return 0;
}
