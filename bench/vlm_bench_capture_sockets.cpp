// One detail cycle (no packets) on the real machine while this process holds 10,000 TCP sockets
// on loopback (5,000 connections, both ends), next to `ss -tanp` listing the same sockets with
// their owners. Compare the two times for the ratio.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "capture/VLMSystemNetDetailTraffic.h"
#include "platform/linux/LinuxPlatform.h"

namespace {

class Sockets {
 public:
  explicit Sockets(int connections) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener_, 1024);
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    for (int i = 0; i < connections; ++i) {
      const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (c < 0 || connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (c >= 0) close(c);
        break;
      }
      const int s = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      fds_.push_back(c);
      if (s >= 0) fds_.push_back(s);
    }
  }
  ~Sockets() {
    for (int fd : fds_) close(fd);
    close(listener_);
  }
  size_t count() const { return fds_.size(); }

 private:
  int listener_ = -1;
  std::vector<int> fds_;
};

Sockets& Held() {
  static Sockets sockets(5000);
  return sockets;
}

void BM_DetailCycle10kSockets(benchmark::State& state) {
  const size_t held = Held().count();
  vlm::platform::LinuxPlatform os;
  TVLMSystemNetDetailTraffic detail(os, nullptr);
  // The first cycle scans every process's descriptors once to map socket inodes to owners;
  // the cycles after it only look up the cache.
  const auto t0 = std::chrono::steady_clock::now();
  detail.FetchDetailTraffic(nullptr);
  const double coldMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  for (auto _ : state) {
    detail.FetchDetailTraffic(nullptr);
    benchmark::DoNotOptimize(detail.ListTCPConnection().size());
  }
  state.counters["sockets_held"] = static_cast<double>(held);
  state.counters["connection_rows"] = static_cast<double>(detail.ListTCPConnection().size());
  state.counters["first_cycle_ms"] = coldMs;
}
BENCHMARK(BM_DetailCycle10kSockets)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The part of the cycle spent in the kernel's table and the owner lookup.
void BM_ConnectionTable10kSockets(benchmark::State& state) {
  const size_t held = Held().count();
  std::vector<vlm::platform::TcpTableRow> rows;
  vlm::platform::LinuxPlatform os;
  for (auto _ : state) {
    os.tcpTable(vlm::platform::TcpTableClass::Connections, rows);
    benchmark::DoNotOptimize(rows.size());
  }
  state.counters["sockets_held"] = static_cast<double>(held);
}
BENCHMARK(BM_ConnectionTable10kSockets)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_SsTanp10kSockets(benchmark::State& state) {
  const size_t held = Held().count();
  for (auto _ : state) {
    if (std::system("ss -tanp > /dev/null 2>&1") != 0) state.SkipWithError("ss failed");
  }
  state.counters["sockets_held"] = static_cast<double>(held);
}
BENCHMARK(BM_SsTanp10kSockets)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
