// A scriptable platform for unit tests: tests fill in adapters, interface rows, processes,
// folders and the clock, make calls fail on purpose, and count the calls the code made.
#pragma once

#include <functional>
#include <map>
#include <mutex>

#include "platform/Platform.h"

namespace vlm::platform::fake {

struct FakeProcess {
  std::string imagePath;  // "" when the path cannot be read
  std::string baseName;
};

class FakePlatform final : public Platform {
 public:
  // Everything below is guarded by `mutex` while a call runs; tests that script the fake
  // while other threads use it take the lock themselves (see `with`).
  std::mutex mutex;

  std::vector<AdapterInfo> adapters;
  std::map<uint32_t, PerAdapterInfo> perAdapter;
  std::vector<IfRow> rows;
  std::map<uint32_t, FakeProcess> processes;
  OsVersion version{6, 1, 0, "Linux", "6.1.0-fake"};
  std::string userFolder = "/tmp/vlm-fake/user";
  std::string commonFolder = "/tmp/vlm-fake/common";
  std::string module = "/opt/velmora/bin/VelmoraMeter";
  std::chrono::system_clock::time_point clock{};
  // Socket tables, returned sorted as the real tables are; owner modules by pid.
  std::vector<TcpTableRow> tcpRows;
  std::vector<UdpTableRow> udpRows;
  std::vector<Tcp6TableRow> tcp6Rows;
  std::vector<Udp6TableRow> udp6Rows;
  std::map<uint32_t, OwnerModule> owners;
  std::vector<std::string> missingCapabilities;

  // Failures on demand: a non-OK status is returned by the next calls of that kind.
  Status adaptersStatus{};
  Status perAdapterStatus{};
  Status ifTableStatus{};
  Status processIdsStatus{};
  Status tcpTableStatus{};
  Status udpTableStatus{};

  // How often each call was made.
  int adaptersCalls = 0;
  int perAdapterCalls = 0;
  int ifTableCalls = 0;
  int ifEntryCalls = 0;
  int tcpTableCalls = 0;
  int udpTableCalls = 0;

  // Counter passes: the fake answers every read afresh either way, and only counts. A read of
  // the interface table or an entry while a pass is open (on any thread) counts in
  // readsInCounterPass.
  int counterPassBegins = 0;
  int counterPassEnds = 0;
  int openCounterPasses = 0;
  int readsInCounterPass = 0;
  // Called (with the state locked) as each counter pass begins: moves counters for programs
  // whose loop the test does not drive pass by pass.
  std::function<void(FakePlatform&)> onCounterPass;

  // Runs `f` with the state locked.
  template <typename F>
  auto with(F&& f) {
    std::lock_guard lock(mutex);
    return f(*this);
  }

  // Back to an empty machine (no adapters, no rows, no processes, no failures, zero counts).
  void reset();

  // Convenience: the interface row of `index`, or nullptr.
  IfRow* row(uint32_t index);

  Status adaptersInfo(std::vector<AdapterInfo>& out) override;
  Status perAdapterInfo(uint32_t ifIndex, std::optional<PerAdapterInfo>& out) override;
  Status ifTable(std::vector<IfRow>& out) override;
  Status ifEntry(IfRow& row) override;
  void beginCounterPass() override;
  void endCounterPass() override;
  Status processIds(std::vector<uint32_t>& out) override;
  std::optional<std::string> processImagePath(uint32_t pid) override;
  Status processBaseName(uint32_t pid, std::string& out) override;
  bool osVersion(OsVersion& out) override;
  Status tcpTable(TcpTableClass tableClass, std::vector<TcpTableRow>& out) override;
  Status udpTable(std::vector<UdpTableRow>& out) override;
  Status tcp6Table(TcpTableClass tableClass, std::vector<Tcp6TableRow>& out) override;
  Status udp6Table(std::vector<Udp6TableRow>& out) override;
  std::optional<OwnerModule> ownerModule(uint32_t pid) override;
  std::string userAppDataFolder() override;
  std::string commonAppDataFolder() override;
  std::string modulePath() override;
  std::vector<std::string> missingCaptureCapabilities() override;
  bool copyFile(const std::string& from, const std::string& to) override;
  bool copyDir(const std::string& from, const std::string& to) override;
  int64_t fileSize(const std::string& path) override;
  std::chrono::system_clock::time_point now() override;
};

}  // namespace vlm::platform::fake
