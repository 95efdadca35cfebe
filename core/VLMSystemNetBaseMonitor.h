// The adapter list of one program: the pseudo adapter "{ ALL CONNECTIONS }" first, then one
// adapter per entry of the platform's adapter listing, in listing order. Adapters are made by a
// virtual factory that each program overrides, brought up to date by UpdateAdapter (added when
// new, flagged when gone, re-read while present) and never removed.
//
// Two-phase construction: a constructor cannot reach a descendant's CreateAdapter, so the base
// constructor leaves the list empty and the most-derived constructor calls InitAdapterList() as
// the last step of its body, after it has set up whatever its factory uses (the service creates
// its database first). Until then the list is empty.
//
// Threads: the list only grows. Appends take a mutex, and so do AdapterCount(), Adapter(i) and
// the lookups; an adapter object never moves and lives as long as the monitor, so a pointer
// handed out stays valid. A worker walks with `n = AdapterCount()` once, then Adapter(0..n-1):
// it sees a prefix of the list, adapters appended meanwhile are handled on its next pass.
// UpdateAdapter and the events run in the thread that owns the monitor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/VLMSystemNetBaseAdapter.h"

enum TVLMSnifferMode { snfRawSocket = 0, snfPCap = 1 };
enum TVLMIPVMode { ipv4 = 0, ipv6 = 1, ipvBoth = 2 };

class TVLMSystemNetBaseMonitor;
struct IP_ADAPTER_INFO_LIST;

// Raised with the adapter concerned and the monitor as sender. The adapter belongs to the
// monitor; the handler must not keep anything but the pointer.
using TVLMOnNotifyUpdateAdapter =
    std::function<void(TVLMSystemNetBaseAdapter* Adapter, TVLMSystemNetBaseMonitor* Sender)>;

class TVLMSystemNetBaseMonitor {
 public:
  // `Os` answers the monitor's listings and counter passes; the monitor's adapters are made
  // with it too. It outlives the monitor.
  explicit TVLMSystemNetBaseMonitor(vlm::platform::Platform& Os);
  // Destroys the adapters, last first.
  virtual ~TVLMSystemNetBaseMonitor();

  TVLMSystemNetBaseMonitor(const TVLMSystemNetBaseMonitor&) = delete;
  TVLMSystemNetBaseMonitor& operator=(const TVLMSystemNetBaseMonitor&) = delete;

  // The factory. The base makes nothing (nullptr); each program returns its own adapter class.
  // May raise the platform errors of the adapter's constructor.
  virtual std::unique_ptr<TVLMSystemNetBaseAdapter> CreateAdapter(int32_t IfIndex,
                                                                  const std::string& IfName);

  // Builds the initial list: the pseudo adapter (index 0, marked mounted), then one adapter per
  // listing entry in listing order. Called once by the most-derived constructor; a second call
  // does nothing. Raises EIpHlpError / EOSError (e.g. no adapter on the machine).
  void InitAdapterList();

  // Brings the list up to date (mount and dismount rules, see the .cpp). Raises the errors of
  // the listing; an error after the flags were cleared leaves every real adapter unmounted.
  virtual void UpdateAdapter();

  // --- the list -------------------------------------------------------------------------------
  size_t AdapterCount() const;
  TVLMSystemNetBaseAdapter* Adapter(size_t Index) const;       // nullptr past the end
  std::vector<TVLMSystemNetBaseAdapter*> ListAdapter() const;  // a copy of the pointers

  // First adapter whose AdapterIndex is not negative and equals IfIndex; 0 finds the pseudo
  // adapter.
  TVLMSystemNetBaseAdapter* GetAdapter(uint32_t IfIndex) const;
  // First adapter whose Name equals IfName exactly (case-sensitive); nullptr for "".
  TVLMSystemNetBaseAdapter* GetAdapter(const std::string& IfName) const;
  // The same search on TCPIPName ("\DEVICE\TCPIP_" + name).
  TVLMSystemNetBaseAdapter* GetAdapterFromTCPIPName(const std::string& TCPIPName) const;

  // Mounted := false on every adapter but the pseudo adapter.
  void SetAllAdapterDismounted();

  // One sampling pass, the procedure of every program's sampling loop: `Each(adapter)` for every
  // adapter of the list in its order ("All Connections" first), all inside one counter pass of
  // the platform, so that the whole pass reads the kernel's counters once and every adapter
  // samples the same instant (see vlm::platform::CounterPass). The count is taken once: the list
  // only grows, and an adapter added meanwhile is served from the next pass. What `Each` raises
  // ends the pass; callers that must go on past a failing adapter catch inside `Each`.
  template <typename F>
  void SamplingPass(F&& Each) const {
    const vlm::platform::CounterPass pass(FOs);
    const size_t n = AdapterCount();
    for (size_t i = 0; i < n; ++i)
      if (TVLMSystemNetBaseAdapter* adapter = Adapter(i)) Each(*adapter);
  }

  // The platform's adapter listing of the list build or update under way on this monitor, so
  // that every adapter created or refreshed by it reads that one listing instead of asking the
  // platform again (one listing per refresh, not one per adapter). Null outside a build or an
  // update. Only the thread that builds or updates the list reads it.
  const IP_ADAPTER_INFO_LIST* CurrentListing() const { return FCurrentListing; }
  // The first entry of the current listing whose name, cut to the adapters' name capacity, is
  // exactly `Name`; null when none is (or there is no current listing). A search in an index
  // made once per listing: every adapter of a refresh looks itself up, and a walk through the
  // listing for each grew with the square of the number of interfaces.
  const vlm::platform::AdapterInfo* FindInCurrentListing(std::string_view Name) const;

  // The platform this monitor and its adapters read.
  vlm::platform::Platform& Os() const { return FOs; }

  // --- settings and events (owner thread) ------------------------------------------------------
  TVLMSnifferMode SnifferMode() const { return FSnifferMode; }
  void SetSnifferMode(TVLMSnifferMode Value) { FSnifferMode = Value; }
  TVLMIPVMode IPVMode() const { return FIPVMode; }
  void SetIPVMode(TVLMIPVMode Value) { FIPVMode = Value; }
  const TVLMOnNotifyUpdateAdapter& OnNotifyNewMountedAdapter() const {
    return FOnNotifyNewMountedAdapter;
  }
  void SetOnNotifyNewMountedAdapter(TVLMOnNotifyUpdateAdapter Handler) {
    FOnNotifyNewMountedAdapter = std::move(Handler);
  }
  const TVLMOnNotifyUpdateAdapter& OnNotifyDismountedAdapter() const {
    return FOnNotifyDismountedAdapter;
  }
  void SetOnNotifyDismountedAdapter(TVLMOnNotifyUpdateAdapter Handler) {
    FOnNotifyDismountedAdapter = std::move(Handler);
  }

 protected:
  // Destroys the adapters (last first) now; for a descendant whose adapters use members of
  // its own that die before the base destructor runs. Afterwards the list is empty.
  void DestroyAdapters();

  // Adds an adapter at the end of the list (a program that follows interfaces appearing).
  void Append(std::unique_ptr<TVLMSystemNetBaseAdapter> Adapter);

 private:
  friend class TVLMListingScope;

  // Creates the pseudo adapter through the factory and appends it (marked mounted).
  void AddPseudoAdapter();

  vlm::platform::Platform& FOs;
  TVLMOnNotifyUpdateAdapter FOnNotifyNewMountedAdapter;
  TVLMOnNotifyUpdateAdapter FOnNotifyDismountedAdapter;
  mutable std::mutex FListLock;
  std::deque<std::unique_ptr<TVLMSystemNetBaseAdapter>> FAdapterList;  // guarded by FListLock
  bool FListInitialised = false;
  const IP_ADAPTER_INFO_LIST* FCurrentListing = nullptr;
  // The current listing's entries by cut name, entries of one name in listing order; the views
  // point into the listing and live as long as it is current.
  std::vector<std::pair<std::string_view, const vlm::platform::AdapterInfo*>> FListingByName;
  TVLMSnifferMode FSnifferMode = snfPCap;
  TVLMIPVMode FIPVMode = ipvBoth;
};
