// The interface table and entries of the Linux backend: counters from RTM_GETSTATS, everything
// else from a per-namespace cache of the links, and the counter passes (see LinuxPlatform.h).
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/LinkEvents.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/NetlinkSocket.h"
#include "platform/linux/RouteQueries.h"

namespace vlm::platform {

using parsers::LinkMessage;
using parsers::LinkStatsMessage;

// One network namespace: the sockets opened in it, and what its links looked like at the last
// link dump. Guarded by `mutex`; the sockets are only ever used with it held.
struct LinuxPlatform::NamespaceCounters {
  explicit NamespaceCounters(int& error) : socket(error, &events) {}

  std::mutex mutex;
  LinkEvents events;  // noted by the socket as it reads its replies
  NetlinkSocket socket;
  bool statsSupported = true;  // false once the kernel refused RTM_GETSTATS

  bool linksValid = false;
  std::vector<LinkMessage> links;  // sorted by index
  std::vector<IfRow> rows;         // the links' rows without counters, same order
  uint64_t describedGeneration = 0;
  LinkEvents touched;  // what notifications named since the rows were last described
  std::vector<LinkStatsMessage> stats;  // the last reading, kept for its capacity

  std::chrono::steady_clock::time_point lastUsed{};  // guarded by namespacesMutex_
};

namespace {

constexpr auto byIndex = [](const auto& a, const auto& b) { return a.index < b.index; };

template <typename Rows>
auto findIndex(Rows& rows, uint32_t index) {
  auto it = std::lower_bound(rows.begin(), rows.end(), index,
                             [](const auto& row, uint32_t i) { return row.index < i; });
  return it != rows.end() && it->index == index ? it : rows.end();
}

// This thread's counter passes, one per backend instance (in practice one). A closed one
// (depth 0) is kept for the next pass of its backend, which reads into the same rows: a pass
// a second then allocates nothing for its reading.
struct PassReading {
  const void* owner = nullptr;
  int depth = 0;
  bool taken = false;
  std::optional<NetworkNamespaceId> space;
  std::vector<IfRow> rows;  // sorted by index
};
thread_local std::vector<PassReading> tPasses;
// Closed passes of other backends beyond this many are dropped (tests make many backends).
constexpr size_t kKeptPasses = 4;

// The namespace this thread pinned (pinThreadNetworkNamespace), if it did.
thread_local bool tPinned = false;
thread_local std::optional<NetworkNamespaceId> tPinnedSpace;

// The namespace the calling thread reads.
std::optional<NetworkNamespaceId> callerNamespace() {
  return tPinned ? tPinnedSpace : threadNetworkNamespace();
}

// Tells a child made with fork() from its parent without asking the kernel (getpid) every
// time: a counter that every child's copy of this process bumps as it starts.
std::atomic<uint64_t> gForks{0};
uint64_t processToken() {
  static const bool counted = ::pthread_atfork(nullptr, nullptr, [] {
                                gForks.fetch_add(1, std::memory_order_relaxed);
                              }) == 0;
  if (!counted) return (uint64_t{1} << 32) | static_cast<uint32_t>(::getpid());
  return gForks.load(std::memory_order_relaxed);
}

PassReading* openPass(const void* owner) {
  for (auto& pass : tPasses)
    if (pass.owner == owner && pass.depth > 0) return &pass;
  return nullptr;
}

// The rows of a statistics reading (sorted by index), with the cached rows' descriptions.
// False when the reading holds an index that the cache does not know; those are left out.
// The rows already in `out` are assigned over, so their texts keep their storage.
bool joinStats(const std::vector<LinkStatsMessage>& stats, const std::vector<IfRow>& cached,
               std::vector<IfRow>& out) {
  size_t used = 0;
  bool allKnown = true;
  for (const auto& s : stats) {
    auto it = findIndex(cached, s.index);
    if (it == cached.end()) {
      allKnown = false;
      continue;
    }
    if (used < out.size())
      out[used] = *it;
    else
      out.push_back(*it);
    setRowCounters(out[used++], s.rxBytes, s.txBytes);
  }
  out.resize(used);
  return allKnown;
}

}  // namespace

// --- counter passes --------------------------------------------------------------------------

void LinuxPlatform::beginCounterPass() {
  auto it = std::find_if(tPasses.begin(), tPasses.end(),
                         [this](const PassReading& p) { return p.owner == this; });
  if (it == tPasses.end()) {
    if (tPasses.size() >= kKeptPasses)
      std::erase_if(tPasses, [](const PassReading& p) { return p.depth == 0; });
    it = tPasses.insert(tPasses.end(), PassReading{});
    it->owner = this;
  }
  if (it->depth++ == 0) {
    it->taken = false;
    it->space.reset();
  }
}

void LinuxPlatform::endCounterPass() {
  auto it = std::find_if(tPasses.begin(), tPasses.end(),
                         [this](const PassReading& p) { return p.owner == this; });
  if (it != tPasses.end() && it->depth > 0 && --it->depth == 0) it->taken = false;
}

Status LinuxPlatform::ifTable(std::vector<IfRow>& out) {
  PassReading* pass = openPass(this);
  // The pass's reading belongs to the namespace the thread was in when it was taken.
  if (pass && pass->taken) {
    out = pass->rows;
    return {};
  }
  const auto space = callerNamespace();
  if (pass) {
    if (Status status = readTable(space, pass->rows); !status.ok()) return status;
    pass->space = space;
    pass->taken = true;
    out = pass->rows;
    return {};
  }
  return readTable(space, out);
}

Status LinuxPlatform::ifEntry(IfRow& row) {
  if (PassReading* pass = openPass(this)) {
    if (!pass->taken) {
      const auto space = callerNamespace();
      if (Status status = readTable(space, pass->rows); !status.ok()) return status;
      pass->space = space;
      pass->taken = true;
    }
    if (auto it = findIndex(pass->rows, row.index); it != pass->rows.end()) {
      row = *it;
      return {};
    }
    // Not in the pass's reading: asked for on its own, in the reading's namespace, so that an
    // interface that has appeared since is found and any other index gets the kernel's own
    // answer.
    return readEntry(pass->space, row);
  }
  return readEntry(callerNamespace(), row);
}

void LinuxPlatform::pinThreadNetworkNamespace() {
  tPinnedSpace = threadNetworkNamespace();
  tPinned = true;
}

std::vector<uint32_t> LinuxPlatform::containerBridges() {
  // A socket of its own: it is in the calling thread's namespace, whatever the counter
  // sockets' cache holds. Asked when the interfaces change, not every pass.
  int error = 0;
  NetlinkSocket socket(error);
  std::vector<LinkMessage> links;
  if (error || !socket.valid() || dumpLinks(socket, links) != 0) return {};
  return parsers::containerBridges(links);
}

// --- namespaces ------------------------------------------------------------------------------

std::shared_ptr<LinuxPlatform::NamespaceCounters> LinuxPlatform::namespaceCounters(
    const NetworkNamespaceId& id, int& error) {
  error = 0;
  const auto now = clock_();
  std::lock_guard lock(namespacesMutex_);
  // A child made with fork() holds copies of the parent's sockets: asking through them would
  // take the parent's replies and notifications. It opens its own.
  if (const uint64_t owner = processToken(); owner != namespacesOwner_) {
    namespaces_.clear();
    namespacesOwner_ = owner;
  }
  std::erase_if(namespaces_, [&](const auto& entry) {
    return entry.first != id && now - entry.second->lastUsed >= kNamespaceIdle;
  });
  auto it = namespaces_.find(id);
  if (it == namespaces_.end()) {
    auto counters = std::make_shared<NamespaceCounters>(error);
    if (error) return nullptr;
    if (namespaces_.size() >= kMaxNamespaces)
      namespaces_.erase(std::min_element(
          namespaces_.begin(), namespaces_.end(),
          [](const auto& a, const auto& b) { return a.second->lastUsed < b.second->lastUsed; }));
    it = namespaces_.emplace(id, std::move(counters)).first;
  }
  it->second->lastUsed = now;
  return it->second;
}

void LinuxPlatform::forgetNamespace(const NetworkNamespaceId& id,
                                    const NamespaceCounters* counters) {
  std::lock_guard lock(namespacesMutex_);
  if (auto it = namespaces_.find(id); it != namespaces_.end() && it->second.get() == counters)
    namespaces_.erase(it);
}

Status LinuxPlatform::readTable(const std::optional<NetworkNamespaceId>& id,
                                std::vector<IfRow>& out) {
  int error = 0;
  // Without a namespace to file them under, the sockets live for this call only.
  auto counters = id ? namespaceCounters(*id, error) : std::make_shared<NamespaceCounters>(error);
  if (error) return failureStatus(error);
  std::lock_guard lock(counters->mutex);
  const uint64_t sentBefore = counters->socket.requestsSent();
  error = tableFromStats(*counters, out);
  requests_ += counters->socket.requestsSent() - sentBefore;
  if (error) {
    // A socket that failed half-way may hold the rest of a reply: start again with new ones.
    if (id) forgetNamespace(*id, counters.get());
    return failureStatus(error);
  }
  return {};
}

Status LinuxPlatform::readEntry(const std::optional<NetworkNamespaceId>& id, IfRow& row) {
  int error = 0;
  auto counters = id ? namespaceCounters(*id, error) : std::make_shared<NamespaceCounters>(error);
  if (error) return failureStatus(error);
  std::lock_guard lock(counters->mutex);
  const uint64_t sentBefore = counters->socket.requestsSent();
  bool found = false;
  error = entryFromStats(*counters, row, found);
  requests_ += counters->socket.requestsSent() - sentBefore;
  if (error) {
    if (id) forgetNamespace(*id, counters.get());
    return failureStatus(error);
  }
  if (!found) return {kErrorNotFound, ENODEV};
  return {};
}

// --- with the namespace's lock held ----------------------------------------------------------

int LinuxPlatform::tableFromStats(NamespaceCounters& ns, std::vector<IfRow>& out) {
  if (!ns.statsSupported) return tableFromLinks(ns, out);
  // The reading takes in the link notifications queued before it, too.
  int error = dumpLinkStats(ns.socket, ns.stats);
  if (error == EOPNOTSUPP) ns.statsSupported = false;
  if (error == EOPNOTSUPP || error == EBADMSG) return tableFromLinks(ns, out);
  if (error) return error;
  if (ns.events.any) ns.linksValid = false;
  // Recent kernels dump in index order, older ones in hash order.
  if (!std::is_sorted(ns.stats.begin(), ns.stats.end(), byIndex))
    std::sort(ns.stats.begin(), ns.stats.end(), byIndex);

  if (!ns.linksValid) {
    if ((error = refreshLinks(ns))) return error;
  } else {
    followSysfs(ns);
  }
  if (!joinStats(ns.stats, ns.rows, out)) {
    // A link that appeared after the last link dump (its notification is read at the next
    // call) or one the cache has never been told about.
    if ((error = refreshLinks(ns))) return error;
    // What is still unknown has gone again between the two dumps: it is left out.
    joinStats(ns.stats, ns.rows, out);
  }
  return 0;
}

int LinuxPlatform::entryFromStats(NamespaceCounters& ns, IfRow& row, bool& found) {
  found = false;
  if (!ns.statsSupported) return entryFromLinks(ns, row, found);
  std::optional<LinkStatsMessage> stats;
  int error = getLinkStats(ns.socket, row.index, stats);
  if (error == EOPNOTSUPP) ns.statsSupported = false;
  if (error == EOPNOTSUPP || error == EBADMSG) return entryFromLinks(ns, row, found);
  if (error) return error;
  if (ns.events.any) ns.linksValid = false;
  if (!stats) return 0;  // no such interface

  if (!ns.linksValid) {
    if ((error = refreshLinks(ns))) return error;
  } else {
    followSysfs(ns);
  }
  auto it = findIndex(ns.rows, stats->index);
  if (it == ns.rows.end()) {
    if ((error = refreshLinks(ns))) return error;
    it = findIndex(ns.rows, stats->index);
    if (it == ns.rows.end()) return 0;  // gone between the two requests
  }
  row = *it;
  setRowCounters(row, stats->rxBytes, stats->txBytes);
  found = true;
  return 0;
}

// Kernels without RTM_GETSTATS: the rows straight from the link messages, which carry the
// counters too.
int LinuxPlatform::tableFromLinks(NamespaceCounters& ns, std::vector<IfRow>& out) {
  std::vector<LinkMessage> links;
  ++linkDumps_;
  if (int error = dumpLinks(ns.socket, links)) return error;
  ns.events = {};  // this path reads the links every time
  auto details = sysfsDetails(links, {}, true);
  std::vector<IfRow> rows;
  rows.reserve(links.size());
  for (const auto& link : links) {
    const SysfsDetails& sysfs = details[link.index];
    rows.push_back(makeInterfaceRow(link, sysfs.speed, sysfs.wireless));
  }
  std::sort(rows.begin(), rows.end(), byIndex);
  out = std::move(rows);
  return 0;
}

int LinuxPlatform::entryFromLinks(NamespaceCounters& ns, IfRow& row, bool& found) {
  found = false;
  std::optional<LinkMessage> link;
  if (int error = getLink(ns.socket, row.index, link)) return error;
  ns.events = {};
  if (!link) return 0;
  auto details = sysfsDetails({*link}, {}, false);
  const SysfsDetails& sysfs = details[link->index];
  row = makeInterfaceRow(*link, sysfs.speed, sysfs.wireless);
  found = true;
  return 0;
}

int LinuxPlatform::refreshLinks(NamespaceCounters& ns) {
  // What the notifications said so far is answered by the dump that follows; those the dump
  // itself reads (changes while it runs) are looked at again at the next reading.
  ns.events.moveInto(ns.touched);
  ns.linksValid = false;
  std::vector<LinkMessage> links;
  ++linkDumps_;
  if (int error = dumpLinks(ns.socket, links)) return error;
  std::sort(links.begin(), links.end(), byIndex);
  ns.links = std::move(links);
  describeLinks(ns);
  ns.linksValid = true;
  return 0;
}

// The cached rows from the cached links and the sysfs cache, which reads what is missing, what
// changed and what the notifications named. Remembers the sysfs cache's generation.
void LinuxPlatform::describeLinks(NamespaceCounters& ns) {
  uint64_t generation = 0;
  const SysfsRefresh refresh{ns.touched.all, std::move(ns.touched.indexes)};
  ns.touched = {};
  auto details = sysfsDetails(ns.links, refresh, true, &generation);
  ns.rows.clear();
  ns.rows.reserve(ns.links.size());
  for (const auto& link : ns.links) {
    const SysfsDetails& sysfs = details[link.index];
    ns.rows.push_back(makeInterfaceRow(link, sysfs.speed, sysfs.wireless));
  }
  ns.describedGeneration = generation;
}

// The rows follow the sysfs cache: when anything read it again meanwhile (an adapter listing
// reads afresh), the rows are described again, so that they show what a read straight from
// sysfs and the link dump would.
void LinuxPlatform::followSysfs(NamespaceCounters& ns) {
  if (sysfsGeneration() != ns.describedGeneration) describeLinks(ns);
}

}  // namespace vlm::platform
