/*
 * Answers the platform's queries from tables and statuses that tests fill in, each under one
 * mutex, and counts calls so tests can check how often a query ran. Most queries return a
 * configured failure status first, then copy stored rows, sorting the interface and socket tables
 * into a fixed order. beginCounterPass and endCounterPass count open passes, so ifTable and
 * ifEntry can tally reads made inside one, and beginCounterPass runs an optional hook with the
 * lock held. File operations use the real filesystem.
 */
#include "platform/fake/FakePlatform.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <tuple>

namespace vlm::platform::fake {

namespace fs = std::filesystem;

// Leaves version, the folders and module as they were. Everything else returns to empty, zero or
// default.
void FakePlatform::reset() {
  std::lock_guard lock(mutex);
  adapters.clear();
  perAdapter.clear();
  rows.clear();
  processes.clear();
  missingCapabilities.clear();
  tcpRows.clear();
  tcp6Rows.clear();
  udp6Rows.clear();
  udpRows.clear();
  owners.clear();
  tcpTableStatus = udpTableStatus = Status{};
  tcpTableCalls = udpTableCalls = 0;
  adaptersStatus = perAdapterStatus = ifTableStatus = processIdsStatus = Status{};
  adaptersCalls = perAdapterCalls = ifTableCalls = ifEntryCalls = 0;
  counterPassBegins = counterPassEnds = openCounterPasses = readsInCounterPass = 0;
  onCounterPass = nullptr;
  clock = {};
}

// Linear search by interface index. It takes no lock, and the pointer refers into rows, so it
// lasts only while rows is not resized.
IfRow* FakePlatform::row(uint32_t index) {
  for (auto& r : rows)
    if (r.index == index) return &r;
  return nullptr;
}

Status FakePlatform::adaptersInfo(std::vector<AdapterInfo>& out) {
  std::lock_guard lock(mutex);
  ++adaptersCalls;
  if (!adaptersStatus.ok()) return adaptersStatus;
  // An empty adapter list is reported as kErrorNoData, not as success with no entries.
  if (adapters.empty()) return Status{kErrorNoData, 0};
  out = adapters;
  return {};
}

Status FakePlatform::perAdapterInfo(uint32_t ifIndex, std::optional<PerAdapterInfo>& out) {
  std::lock_guard lock(mutex);
  ++perAdapterCalls;
  if (!perAdapterStatus.ok()) return perAdapterStatus;
  auto it = perAdapter.find(ifIndex);
  // An unknown index still succeeds, with out emptied.
  if (it == perAdapter.end())
    out.reset();
  else
    out = it->second;
  return {};
}

Status FakePlatform::ifTable(std::vector<IfRow>& out) {
  std::lock_guard lock(mutex);
  ++ifTableCalls;
  // Counted before the status check, so a read that fails inside a pass still counts.
  if (openCounterPasses > 0) ++readsInCounterPass;
  if (!ifTableStatus.ok()) return ifTableStatus;
  out = rows;
  // Callers always see rows in ascending index order, whatever order tests added them in.
  std::sort(out.begin(), out.end(),
            [](const IfRow& a, const IfRow& b) { return a.index < b.index; });
  return {};
}

Status FakePlatform::ifEntry(IfRow& r) {
  std::lock_guard lock(mutex);
  ++ifEntryCalls;
  if (openCounterPasses > 0) ++readsInCounterPass;
  for (const auto& candidate : rows)
    if (candidate.index == r.index) {
      r = candidate;
      return {};
    }
  // An index with no row fails with kErrorNotFound and ENODEV, leaving r untouched.
  return Status{kErrorNotFound, ENODEV};
}

void FakePlatform::beginCounterPass() {
  std::lock_guard lock(mutex);
  ++counterPassBegins;
  ++openCounterPasses;
  // The hook sees the counters already raised and runs while the mutex is held.
  if (onCounterPass) onCounterPass(*this);
}

void FakePlatform::endCounterPass() {
  std::lock_guard lock(mutex);
  ++counterPassEnds;
  --openCounterPasses;
}

Status FakePlatform::processIds(std::vector<uint32_t>& out) {
  std::lock_guard lock(mutex);
  if (!processIdsStatus.ok()) return processIdsStatus;
  out.clear();
  // Lists the pids in the map's iteration order, after clearing out.
  for (const auto& [pid, p] : processes) out.push_back(pid);
  return {};
}

std::optional<std::string> FakePlatform::processImagePath(uint32_t pid) {
  std::lock_guard lock(mutex);
  auto it = processes.find(pid);
  // A process whose imagePath is empty reads the same as an unknown one.
  if (it == processes.end() || it->second.imagePath.empty()) return std::nullopt;
  return it->second.imagePath;
}

Status FakePlatform::processBaseName(uint32_t pid, std::string& out) {
  std::lock_guard lock(mutex);
  auto it = processes.find(pid);
  // An unknown pid fails with kErrorInvalidParameter and ESRCH.
  if (it == processes.end()) return Status{kErrorInvalidParameter, ESRCH};
  out = it->second.baseName;
  return {};
}

bool FakePlatform::osVersion(OsVersion& out) {
  std::lock_guard lock(mutex);
  out = version;
  return true;
}

namespace {
// Reads the bytes in memory order, so the first byte becomes the most significant whatever the
// host's endianness. Bytes 0A 00 00 01 give 0x0A000001.
uint32_t hostOrder(uint32_t networkOrder) {
  const auto* b = reinterpret_cast<const uint8_t*>(&networkOrder);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}
uint16_t hostPort(uint16_t networkOrder) {
  const auto* b = reinterpret_cast<const uint8_t*>(&networkOrder);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
}  // namespace

Status FakePlatform::tcpTable(TcpTableClass tableClass, std::vector<TcpTableRow>& out) {
  std::lock_guard lock(mutex);
  ++tcpTableCalls;
  if (!tcpTableStatus.ok()) return tcpTableStatus;
  out.clear();
  for (const auto& r : tcpRows)
    if ((r.state == kTcpListen) == (tableClass == TcpTableClass::Listeners)) out.push_back(r);
  // Orders rows numerically by local address and port, then remote ones. The stable sort keeps
  // insertion order for equal keys.
  std::stable_sort(out.begin(), out.end(), [](const TcpTableRow& a, const TcpTableRow& b) {
    auto key = [](const TcpTableRow& r) {
      return std::tuple(hostOrder(r.localAddr), hostPort(r.localPort), hostOrder(r.remoteAddr),
                        hostPort(r.remotePort));
    };
    return key(a) < key(b);
  });
  return {};
}

Status FakePlatform::udpTable(std::vector<UdpTableRow>& out) {
  std::lock_guard lock(mutex);
  ++udpTableCalls;
  if (!udpTableStatus.ok()) return udpTableStatus;
  out = udpRows;
  std::stable_sort(out.begin(), out.end(), [](const UdpTableRow& a, const UdpTableRow& b) {
    return std::tuple(hostOrder(a.localAddr), hostPort(a.localPort)) <
           std::tuple(hostOrder(b.localAddr), hostPort(b.localPort));
  });
  return {};
}

// The IPv6 tables answer with the status of their IPv4 counterparts.
Status FakePlatform::tcp6Table(TcpTableClass tableClass, std::vector<Tcp6TableRow>& out) {
  std::lock_guard lock(mutex);
  // Shares the IPv4 status but does not add to tcpTableCalls.
  if (!tcpTableStatus.ok()) return tcpTableStatus;
  out.clear();
  for (const auto& r : tcp6Rows)
    if ((r.state == kTcpListen) == (tableClass == TcpTableClass::Listeners)) out.push_back(r);
  std::stable_sort(out.begin(), out.end(), [](const Tcp6TableRow& a, const Tcp6TableRow& b) {
    return std::tuple(a.localAddr, hostPort(a.localPort), a.remoteAddr, hostPort(a.remotePort)) <
           std::tuple(b.localAddr, hostPort(b.localPort), b.remoteAddr, hostPort(b.remotePort));
  });
  return {};
}

Status FakePlatform::udp6Table(std::vector<Udp6TableRow>& out) {
  std::lock_guard lock(mutex);
  if (!udpTableStatus.ok()) return udpTableStatus;
  out = udp6Rows;
  std::stable_sort(out.begin(), out.end(), [](const Udp6TableRow& a, const Udp6TableRow& b) {
    return std::tuple(a.localAddr, hostPort(a.localPort)) <
           std::tuple(b.localAddr, hostPort(b.localPort));
  });
  return {};
}

std::optional<OwnerModule> FakePlatform::ownerModule(uint32_t pid) {
  std::lock_guard lock(mutex);
  auto it = owners.find(pid);
  // Pid 0 never has an owner, even if the map holds an entry for it.
  if (pid == 0 || it == owners.end()) return std::nullopt;
  return it->second;
}

std::string FakePlatform::userAppDataFolder() {
  std::lock_guard lock(mutex);
  return userFolder;
}

std::string FakePlatform::commonAppDataFolder() {
  std::lock_guard lock(mutex);
  return commonFolder;
}

std::string FakePlatform::modulePath() {
  std::lock_guard lock(mutex);
  return module;
}

// Files are real even under the fake: tests point the folders at temporary directories.
bool FakePlatform::copyFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  // Any failure, including a missing source, yields false.
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return !ec;
}

bool FakePlatform::copyDir(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (!fs::is_directory(from, ec)) return false;
  fs::create_directories(to, ec);
  if (ec) return false;
  // fs::copy with any option but none/recursive copies nothing of a folder: copy file by file.
  for (const auto& entry : fs::directory_iterator(from, ec)) {
    std::error_code kind;
    // A separate error code lets an entry whose type cannot be read be skipped without failing the
    // whole copy.
    if (!entry.is_regular_file(kind)) continue;
    fs::copy_file(entry.path(), fs::path(to) / entry.path().filename(),
                  fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
  }
  return !ec;
}

int64_t FakePlatform::fileSize(const std::string& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  // Returns -1 when the size cannot be read.
  return ec ? -1 : static_cast<int64_t>(size);
}

std::chrono::system_clock::time_point FakePlatform::now() {
  std::lock_guard lock(mutex);
  // The clock only changes when tests set it. Successive calls return the same instant.
  return clock;
}

std::vector<std::string> FakePlatform::missingCaptureCapabilities() {
  std::lock_guard lock(mutex);
  return missingCapabilities;
}

}  // namespace vlm::platform::fake
