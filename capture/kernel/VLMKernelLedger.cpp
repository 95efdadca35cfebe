#include "capture/kernel/VLMKernelLedger.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

#include "capture/kernel/VLMCgroupNames.h"
#include "capture/kernel/ledger.h"
#include "ledger.skel.h"
#include "owners.skel.h"

#ifndef SO_NETNS_COOKIE
#define SO_NETNS_COOKIE 71
#endif

namespace {

// The cgroup2 mount in the mount table of a process; empty when there is none.
std::string Cgroup2MountOf(const std::string& Mountinfo) {
  std::ifstream in(Mountinfo);
  return FindCgroup2Mount(in);
}

// The cgroup2 root as this process can open it. A program started by `ip netns exec` gets a
// /sys of its own without the cgroup mounts: then the hierarchy is reached through the root
// of the nearest ancestor that still sees it (/proc/PID/root; init's is closed to us on some
// machines, a parent of ours is not).
std::string FindCgroup2Root() {
  std::string point = Cgroup2MountOf("/proc/self/mountinfo");
  if (!point.empty()) return point;
  pid_t pid = getppid();
  for (int depth = 0; depth < 16 && pid > 1; ++depth) {
    const std::string proc = "/proc/" + std::to_string(pid);
    point = Cgroup2MountOf(proc + "/mountinfo");
    if (!point.empty() && access((proc + "/root" + point).c_str(), R_OK | X_OK) == 0)
      return proc + "/root" + point;
    // The next ancestor: the fourth field of /proc/PID/stat, after the name in parentheses.
    std::ifstream stat(proc + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    if (close == std::string::npos) break;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    rest >> state >> pid;
  }
  return {};
}

// libbpf's own messages (the verifier's log among them), kept for the error text instead of
// going to standard error.
thread_local std::string tLibbpfLog;
int KeepLibbpfMessage(enum libbpf_print_level level, const char* format, va_list args) {
  if (level == LIBBPF_DEBUG) return 0;
  char* text = nullptr;
  const int n = vasprintf(&text, format, args);
  if (n > 0 && tLibbpfLog.size() < 256 * 1024) tLibbpfLog += text;
  free(text);
  return n;
}

// The last lines of libbpf's messages, where the verifier says what it refused.
std::string LibbpfTail() {
  std::string tail = tLibbpfLog;
  while (!tail.empty() && tail.back() == '\n') tail.pop_back();
  size_t start = tail.size();
  for (int lines = 0; lines < 12 && start != std::string::npos && start > 0; ++lines)
    start = tail.rfind('\n', start - 1);
  return start == std::string::npos ? tail : tail.substr(start + 1);
}

std::string Errno(int error) {
  return std::strerror(error < 0 ? -error : error);
}

// Sums a per-CPU value's copies, each padded to 8 bytes; the namespace is the one copy's that
// has it.
vlm_flow_value SumPerCpu(const uint8_t* values, int cpus) {
  vlm_flow_value sum{};
  for (int cpu = 0; cpu < cpus; ++cpu) {
    vlm_flow_value v;
    std::memcpy(&v, values + static_cast<size_t>(cpu) * sizeof(vlm_flow_value), sizeof v);
    sum.rx_bytes += v.rx_bytes;
    sum.tx_bytes += v.tx_bytes;
    sum.rx_packets += v.rx_packets;
    sum.tx_packets += v.tx_packets;
    sum.rx_segments += v.rx_segments;
    sum.tx_segments += v.tx_segments;
    sum.rx_extra += v.rx_extra;
    sum.tx_extra += v.tx_extra;
    if (v.netns) sum.netns = v.netns;
  }
  return sum;
}

TVLMLayer3Bytes Minus(const TVLMLayer3Bytes& a, const TVLMLayer3Bytes& b) {
  return {a.Bytes - b.Bytes, a.Packets - b.Packets, a.Segments - b.Segments, a.Extra - b.Extra};
}

uint64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);  // bpf_ktime_get_ns's clock
  return static_cast<uint64_t>(t.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(t.tv_nsec);
}

// Reads a whole hash map with batch lookups (one system call per `chunk` entries) into `keys`
// and `values`, which keep their size from one read to the next and only grow: a pass over ten
// thousand per-CPU entries would otherwise zero-fill and move megabytes. The entries read.
template <typename Key>
size_t ReadBatched(int fd, size_t valueSize, size_t chunk, std::vector<Key>& keys,
                   std::vector<uint8_t>& values) {
  size_t have = 0;
  Key in{}, out{};
  bool first = true;
  for (;;) {
    if (keys.size() < have + chunk) {
      keys.resize(have + chunk);
      values.resize((have + chunk) * valueSize);
    }
    __u32 count = static_cast<__u32>(chunk);
    LIBBPF_OPTS(bpf_map_batch_opts, opts);
    const int rc = bpf_map_lookup_batch(fd, first ? nullptr : &in, &out, keys.data() + have,
                                        values.data() + have * valueSize, &count, &opts);
    const int error = rc < 0 ? errno : 0;
    have += count;
    if (rc < 0 && error == ENOENT) return have;  // the last batch
    if (rc < 0) throw std::runtime_error("cannot read the kernel ledger: " + Errno(error));
    in = out;
    first = false;
  }
}

}  // namespace

struct TVLMKernelLedger::TSkeletons {
  vlm_ledger* Ledger = nullptr;
  vlm_owners* Owners = nullptr;  // null without BTF
  std::vector<bpf_link*> Links;
  int CgroupFd = -1;
  ~TSkeletons() {
    // Links first: that detaches the programs; the maps go with the skeletons.
    for (auto* link : Links) bpf_link__destroy(link);
    if (Owners) vlm_owners__destroy(Owners);
    if (Ledger) vlm_ledger__destroy(Ledger);
    if (CgroupFd >= 0) close(CgroupFd);
  }
};

TVLMKernelLedger::~TVLMKernelLedger() = default;

bool TVLMKernelLedger::FindsUncreatedOwners() const {
  return FSkeletons->Owners != nullptr;
}

uint64_t TVLMKernelLedger::CurrentNetns() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  uint64_t cookie = 0;
  socklen_t size = sizeof cookie;
  if (getsockopt(fd, SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &size) != 0) cookie = 0;
  close(fd);
  return cookie;
}

std::unique_ptr<TVLMKernelLedger> TVLMKernelLedger::Open(std::string& Error) {
  // libbpf prints its own diagnostics to stderr by default; the reason goes into Error instead.
  libbpf_set_print(KeepLibbpfMessage);
  tLibbpfLog.clear();
  std::unique_ptr<TVLMKernelLedger> ledger(new TVLMKernelLedger());
  ledger->FSkeletons = std::make_unique<TSkeletons>();
  auto& s = *ledger->FSkeletons;
  ledger->FCgroupRoot = FindCgroup2Root();
  if (ledger->FCgroupRoot.empty()) {
    Error = "no cgroup2 hierarchy is mounted";
    return nullptr;
  }
  s.CgroupFd = open(ledger->FCgroupRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (s.CgroupFd < 0) {
    Error = "cannot open " + ledger->FCgroupRoot + ": " + Errno(errno);
    return nullptr;
  }
  const int cpus = libbpf_num_possible_cpus();
  ledger->FPossibleCpus = cpus > 0 ? cpus : 1;

  s.Ledger = vlm_ledger__open();
  if (!s.Ledger) {
    Error = "cannot open the BPF object: " + Errno(errno);
    return nullptr;
  }
  if (int rc = vlm_ledger__load(s.Ledger); rc != 0) {
    Error = "the kernel refused the BPF programs (" + Errno(rc) +
            "; they need CAP_BPF and CAP_NET_ADMIN, and CAP_PERFMON for process names)";
    if (const std::string log = LibbpfTail(); !log.empty()) Error += ": " + log;
    return nullptr;
  }
  for (bpf_program* program : {s.Ledger->progs.vlm_sock_create, s.Ledger->progs.vlm_sock_release,
                               s.Ledger->progs.vlm_post_bind4, s.Ledger->progs.vlm_post_bind6,
                               s.Ledger->progs.vlm_ingress, s.Ledger->progs.vlm_egress}) {
    bpf_link* link = bpf_program__attach_cgroup(program, s.CgroupFd);
    if (!link) {
      Error = std::string("cannot attach ") + bpf_program__name(program) + " at " +
              ledger->FCgroupRoot + ": " + Errno(errno);
      return nullptr;
    }
    s.Links.push_back(link);
  }

  // The owners iterator shares the ledger's owner map. Without kernel BTF it cannot load:
  // the ledger still counts, and sockets it did not see made stay without owner.
  s.Owners = vlm_owners__open();
  if (s.Owners &&
      (bpf_map__reuse_fd(s.Owners->maps.owners, bpf_map__fd(s.Ledger->maps.owners)) != 0 ||
       bpf_map__reuse_fd(s.Owners->maps.ports, bpf_map__fd(s.Ledger->maps.ports)) != 0 ||
       vlm_owners__load(s.Owners) != 0)) {
    vlm_owners__destroy(s.Owners);
    s.Owners = nullptr;
  }
  // The one walk over the processes that the sockets opened before now need: the listeners
  // among them get their owners, for the connections they will accept.
  ledger->RunOwnersIterator();
  return ledger;
}

uint64_t TVLMKernelLedger::FailedInserts() const {
  const int fd = bpf_map__fd(FSkeletons->Ledger->maps.failures);
  std::vector<uint64_t> values(static_cast<size_t>(FPossibleCpus));
  uint64_t total = 0;
  for (__u32 slot = 0; slot < VLM_FAIL_SLOTS; ++slot) {
    if (bpf_map_lookup_elem(fd, &slot, values.data()) != 0) continue;
    for (uint64_t v : values) total += v;
  }
  return total;
}

bool TVLMKernelLedger::RunOwnersIterator() {
  if (!FSkeletons->Owners) return false;
  bpf_link* link = bpf_program__attach_iter(FSkeletons->Owners->progs.vlm_find_owners, nullptr);
  if (!link) return false;
  const int fd = bpf_iter_create(bpf_link__fd(link));
  if (fd >= 0) {
    // The program writes nothing: reading to the end runs it over every open file.
    char buffer[256];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    close(fd);
  }
  bpf_link__destroy(link);
  return fd >= 0;
}

std::optional<TVLMSocketOwner> TVLMKernelLedger::LookUpOwner(uint64_t Cookie) {
  if (auto it = FOwnerCache.find(Cookie); it != FOwnerCache.end()) return it->second;
  vlm_owner raw{};
  if (bpf_map_lookup_elem(bpf_map__fd(FSkeletons->Ledger->maps.owners), &Cookie, &raw) != 0)
    return std::nullopt;
  TVLMSocketOwner owner;
  owner.Tgid = raw.tgid;
  owner.Uid = raw.uid;
  owner.CgroupId = raw.cgroup_id;
  owner.Netns = raw.netns;
  owner.Comm.assign(raw.comm, strnlen(raw.comm, sizeof raw.comm));
  FOwnerCache.emplace(Cookie, owner);
  return owner;
}

std::vector<TVLMSocketTraffic> TVLMKernelLedger::Read() {
  FCgroupsScanned = false;
  // Sockets released longer than the grace period ago: read once more below, then dropped.
  const int releasedFd = bpf_map__fd(FSkeletons->Ledger->maps.released);
  const size_t releasedCount =
      ReadBatched(releasedFd, sizeof(uint64_t), 4096, FReleased, FReleaseTimes);
  const uint64_t now = NowNs();
  const uint64_t grace = static_cast<uint64_t>(std::chrono::nanoseconds(kReleaseGrace).count());
  std::unordered_set<uint64_t> due;
  for (size_t i = 0; i < releasedCount; ++i) {
    uint64_t when = 0;
    std::memcpy(&when, FReleaseTimes.data() + i * sizeof when, sizeof when);
    if (now >= when + grace) due.insert(FReleased[i]);
  }

  const size_t valueSize = sizeof(vlm_flow_value) * static_cast<size_t>(FPossibleCpus);
  // Per system call: the kernel allocates a bounce buffer of the batch's size on each call,
  // and a large one (megabytes for 16,384 per-CPU entries) costs more than the calls it saves.
  constexpr size_t kBatch = 1024;
  const size_t flows =
      ReadBatched(bpf_map__fd(FSkeletons->Ledger->maps.flows), valueSize, kBatch, FKeys, FValues);
  std::vector<TVLMSocketTraffic> out;
  out.reserve(flows);
  std::vector<vlm_flow_key> drop;
  for (size_t i = 0; i < flows; ++i) {
    const vlm_flow_key& key = FKeys[i];
    const vlm_flow_value sum = SumPerCpu(FValues.data() + i * valueSize, FPossibleCpus);
    TTotals& seen = FSeen(key.cookie, key.ifindex);
    if (!due.empty() && due.count(key.cookie)) drop.push_back(key);
    const TTotals now{{sum.rx_bytes, sum.rx_packets, sum.rx_segments, sum.rx_extra},
                      {sum.tx_bytes, sum.tx_packets, sum.tx_segments, sum.tx_extra}};
    const TVLMLayer3Bytes rx = Minus(now.Rx, seen.Rx), tx = Minus(now.Tx, seen.Tx);
    seen = now;
    if (rx.Packets == 0 && tx.Packets == 0) continue;
    TVLMSocketTraffic& t = out.emplace_back();
    t.Cookie = key.cookie;
    t.Netns = sum.netns;
    t.IfIndex = key.ifindex;
    t.Rx = rx;
    t.Tx = tx;
  }

  // Owners: the kernel's record, else (a socket not seen being made) the iterator's, tried in
  // up to three reads: an accepted connection's first bytes may come before accept() does.
  constexpr int kTries = 3;
  bool missing = false;
  for (auto& t : out) {
    t.Owner = LookUpOwner(t.Cookie);
    if (!t.Owner && FOwnerTries[t.Cookie] < kTries) missing = true;
  }
  if (missing && RunOwnersIterator()) {
    for (auto& t : out) {
      if (t.Owner) continue;
      ++FOwnerTries[t.Cookie];
      t.Owner = LookUpOwner(t.Cookie);
    }
  }

  // The released sockets' bytes up to now were read above; what may come after is a few late
  // acknowledgements at most, grace seconds after the release.
  const int flowsFd = bpf_map__fd(FSkeletons->Ledger->maps.flows);
  const int ownersFd = bpf_map__fd(FSkeletons->Ledger->maps.owners);
  for (const vlm_flow_key& key : drop) {
    bpf_map_delete_elem(flowsFd, &key);
    FSeen.Erase(key.cookie, key.ifindex);
  }
  for (uint64_t cookie : due) {
    bpf_map_delete_elem(ownersFd, &cookie);
    bpf_map_delete_elem(releasedFd, &cookie);
    FOwnerCache.erase(cookie);
    FOwnerTries.erase(cookie);
  }
  return out;
}

void TVLMKernelLedger::RescanCgroups() {
  FCgroupsScanned = true;
  FCgroups.clear();
  std::error_code ec;
  struct stat st {};
  if (stat(FCgroupRoot.c_str(), &st) == 0) FCgroups[st.st_ino] = "/";
  for (auto it = std::filesystem::recursive_directory_iterator(
           FCgroupRoot, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_directory(ec)) continue;
    if (stat(it->path().c_str(), &st) != 0) continue;
    FCgroups[st.st_ino] = "/" + std::filesystem::relative(it->path(), FCgroupRoot, ec).string();
  }
}

std::string TVLMKernelLedger::CgroupPath(uint64_t CgroupId) {
  if (auto it = FCgroups.find(CgroupId); it != FCgroups.end()) return it->second;
  if (FCgroupsScanned) return {};
  RescanCgroups();
  auto it = FCgroups.find(CgroupId);
  return it == FCgroups.end() ? std::string() : it->second;
}
