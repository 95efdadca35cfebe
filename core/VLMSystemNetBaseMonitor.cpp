#include "core/VLMSystemNetBaseMonitor.h"

#include <algorithm>
#include <utility>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "core/VLMText.h"

TVLMSystemNetBaseMonitor::TVLMSystemNetBaseMonitor(vlm::platform::Platform& Os) : FOs(Os) {}

TVLMSystemNetBaseMonitor::~TVLMSystemNetBaseMonitor() {
  DestroyAdapters();
}

void TVLMSystemNetBaseMonitor::DestroyAdapters() {
  for (;;) {
    std::unique_ptr<TVLMSystemNetBaseAdapter> last;
    {
      std::lock_guard lock(FListLock);
      if (FAdapterList.empty()) return;
      last = std::move(FAdapterList.back());
      FAdapterList.pop_back();
    }
    // Destroyed outside the lock: an adapter's destructor may stop things that still look
    // adapters up.
    last.reset();
  }
}

// Publishes the listing of a build or update, with its index by name, for the adapters it
// creates or refreshes, and withdraws both however the walk ends.
class TVLMListingScope {
 public:
  TVLMListingScope(TVLMSystemNetBaseMonitor& Monitor, const IP_ADAPTER_INFO_LIST& Listing)
      : FMonitor(Monitor) {
    auto& index = FMonitor.FListingByName;
    index.clear();
    index.reserve(Listing.entries.size());
    for (const auto& entry : Listing.entries)
      index.emplace_back(VLMCutView(entry.adapterName, TVLMSystemNetBaseAdapter::kNameCapacity),
                         &entry);
    // Stable: of two entries with one name, the first in the listing is found.
    std::stable_sort(index.begin(), index.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    FMonitor.FCurrentListing = &Listing;
  }
  ~TVLMListingScope() {
    FMonitor.FCurrentListing = nullptr;
    FMonitor.FListingByName.clear();
  }
  TVLMListingScope(const TVLMListingScope&) = delete;
  TVLMListingScope& operator=(const TVLMListingScope&) = delete;

 private:
  TVLMSystemNetBaseMonitor& FMonitor;
};

const IP_ADAPTER_INFO* TVLMSystemNetBaseMonitor::FindInCurrentListing(std::string_view Name) const {
  if (!FCurrentListing) return nullptr;
  const auto it =
      std::lower_bound(FListingByName.begin(), FListingByName.end(), Name,
                       [](const auto& entry, std::string_view name) { return entry.first < name; });
  return it != FListingByName.end() && it->first == Name ? it->second : nullptr;
}

std::unique_ptr<TVLMSystemNetBaseAdapter> TVLMSystemNetBaseMonitor::CreateAdapter(
    int32_t /*IfIndex*/, const std::string& /*IfName*/) {
  return nullptr;
}

void TVLMSystemNetBaseMonitor::Append(std::unique_ptr<TVLMSystemNetBaseAdapter> Adapter) {
  std::lock_guard lock(FListLock);
  FAdapterList.push_back(std::move(Adapter));
}

void TVLMSystemNetBaseMonitor::AddPseudoAdapter() {
  if (auto pseudo = CreateAdapter(0, std::string())) {
    pseudo->SetMounted(true);
    Append(std::move(pseudo));
  }
}

void TVLMSystemNetBaseMonitor::InitAdapterList() {
  if (FListInitialised) return;
  FListInitialised = true;
  AddPseudoAdapter();  // the pseudo adapter comes first

  std::unique_ptr<IP_ADAPTER_INFO_LIST> info;
  uint32_t size = 0;
  ReadAdaptersInfo(FOs, info, size);
  if (!info) return;
  TVLMListingScope scope(*this, *info);
  for (const auto& entry : info->entries) {
    auto adapter =
        CreateAdapter(static_cast<int32_t>(entry.index),
                      VLMCutText(entry.adapterName, TVLMSystemNetBaseAdapter::kNameCapacity));
    if (adapter) Append(std::move(adapter));
  }
}

// Mount and dismount rules:
//  - every real adapter is first flagged not mounted;
//  - each adapter of the listing is re-read and flagged mounted; if its departure had been
//    announced, it is announced as mounted again;
//  - a listing entry without adapter becomes a new adapter, announced before it joins the list
//    (a factory that makes nothing adds nothing and announces nothing);
//  - then, only when a dismount handler is assigned, each adapter that is not mounted and not
//    yet announced is flagged and announced, once.
// So within one update all mount events come first (listing order), then all dismount events
// (list order). Events run in this thread, without any lock held.
void TVLMSystemNetBaseMonitor::UpdateAdapter() {
  SetAllAdapterDismounted();
  if (!GetAdapter(0u)) AddPseudoAdapter();

  std::unique_ptr<IP_ADAPTER_INFO_LIST> info;
  uint32_t size = 0;
  ReadAdaptersInfo(FOs, info, size);
  if (info) {
    TVLMListingScope scope(*this, *info);
    for (const auto& entry : info->entries) {
      const std::string name =
          VLMCutText(entry.adapterName, TVLMSystemNetBaseAdapter::kNameCapacity);
      if (auto* adapter = GetAdapter(name)) {
        adapter->ReInitSelfAdapterInfo();
        adapter->SetMounted(true);
        if (adapter->AlreadyDismounted()) {
          adapter->SetAlreadyDismounted(false);
          if (FOnNotifyNewMountedAdapter) FOnNotifyNewMountedAdapter(adapter, this);
        }
      } else if (auto created = CreateAdapter(static_cast<int32_t>(entry.index), name)) {
        if (FOnNotifyNewMountedAdapter) FOnNotifyNewMountedAdapter(created.get(), this);
        Append(std::move(created));
      }
    }
  }

  if (FOnNotifyDismountedAdapter) {
    for (auto* adapter : ListAdapter()) {
      if (!adapter->Mounted() && !adapter->AlreadyDismounted()) {
        adapter->SetAlreadyDismounted(true);
        FOnNotifyDismountedAdapter(adapter, this);
      }
    }
  }
}

size_t TVLMSystemNetBaseMonitor::AdapterCount() const {
  std::lock_guard lock(FListLock);
  return FAdapterList.size();
}

TVLMSystemNetBaseAdapter* TVLMSystemNetBaseMonitor::Adapter(size_t Index) const {
  std::lock_guard lock(FListLock);
  return Index < FAdapterList.size() ? FAdapterList[Index].get() : nullptr;
}

std::vector<TVLMSystemNetBaseAdapter*> TVLMSystemNetBaseMonitor::ListAdapter() const {
  std::lock_guard lock(FListLock);
  std::vector<TVLMSystemNetBaseAdapter*> list;
  list.reserve(FAdapterList.size());
  for (const auto& adapter : FAdapterList) list.push_back(adapter.get());
  return list;
}

TVLMSystemNetBaseAdapter* TVLMSystemNetBaseMonitor::GetAdapter(uint32_t IfIndex) const {
  std::lock_guard lock(FListLock);
  for (const auto& adapter : FAdapterList) {
    const int32_t index = adapter->AdapterIndex();
    if (index >= 0 && static_cast<uint32_t>(index) == IfIndex) return adapter.get();
  }
  return nullptr;
}

TVLMSystemNetBaseAdapter* TVLMSystemNetBaseMonitor::GetAdapter(const std::string& IfName) const {
  if (IfName.empty()) return nullptr;
  std::lock_guard lock(FListLock);
  for (const auto& adapter : FAdapterList)
    if (adapter->NameEquals(IfName)) return adapter.get();
  return nullptr;
}

TVLMSystemNetBaseAdapter* TVLMSystemNetBaseMonitor::GetAdapterFromTCPIPName(
    const std::string& TCPIPName) const {
  if (TCPIPName.empty()) return nullptr;
  std::lock_guard lock(FListLock);
  for (const auto& adapter : FAdapterList)
    if (adapter->TCPIPNameEquals(TCPIPName)) return adapter.get();
  return nullptr;
}

void TVLMSystemNetBaseMonitor::SetAllAdapterDismounted() {
  std::lock_guard lock(FListLock);
  for (const auto& adapter : FAdapterList)
    if (adapter->AdapterIndex() != 0) adapter->SetMounted(false);
}
