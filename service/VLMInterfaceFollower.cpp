#include "service/VLMInterfaceFollower.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "service/VLMServiceAdapter.h"
#include "service/VLMServiceSystem.h"

void TVLMInterfaceFollower::Follow() {
  std::vector<TLink> links;
  try {
    std::unique_ptr<MIB_IFTABLE> table;
    uint32_t size = 0;
    ReadIfTable(FSystem.Os(), table, size, true);
    if (!table) return;
    const size_t rows = std::min<size_t>(table->dwNumEntries, table->table.size());
    links.reserve(rows);
    constexpr std::string_view prefix = TVLMSystemNetBaseAdapter::kTCPIPPrefix;
    for (size_t i = 0; i < rows; ++i) {
      std::string_view name = table->table[i].name;
      if (name.substr(0, prefix.size()) == prefix) name.remove_prefix(prefix.size());
      links.emplace_back(table->table[i].index, std::string(name));
    }
  } catch (const std::exception&) {
    return;  // the sampling reports a table that cannot be read
  }
  std::sort(links.begin(), links.end());
  if (links == FLast) return;  // the usual case: nothing changed since the last look

  bool listed = false;
  std::unique_ptr<IP_ADAPTER_INFO_LIST> listing;
  auto inListing = [&](uint32_t index) -> const IP_ADAPTER_INFO* {
    if (!listed) {
      listed = true;
      uint32_t size = 0;
      try {
        ReadAdaptersInfo(FSystem.Os(), listing, size);
      } catch (const std::exception&) {
        listing.reset();
      }
    }
    if (!listing) return nullptr;
    for (const auto& entry : listing->entries)
      if (entry.index == index) return &entry;
    return nullptr;
  };

  bool complete = true;
  for (const auto& [index, name] : links) {
    if (FNoAdapter.count(index)) continue;
    if (auto* adapter = static_cast<TVLMServiceAdapter*>(FSystem.GetAdapter(index))) {
      if (!adapter->NameEquals(name))
        FSystem.AdapterRenamed(*adapter, name);
      else if (!adapter->Mounted())
        FSystem.AdapterReturned(*adapter);
      continue;
    }
    // An index not seen before: an adapter whose interface had gone, back under a new index,
    // or a new interface.
    if (auto* adapter = static_cast<TVLMServiceAdapter*>(FSystem.GetAdapter(name));
        adapter && !adapter->Mounted()) {
      FSystem.AdapterReturned(*adapter);
      continue;
    }
    if (inListing(index)) {
      if (!FSystem.AdapterAppeared(index, name)) complete = false;
    } else if (listing) {
      FNoAdapter.insert(index);  // not an adapter (loopback)
    } else {
      complete = false;  // no listing this time: look again next pass
    }
  }

  // Adapters whose interface is no longer in the table.
  for (auto* base : FSystem.ListAdapter()) {
    const int32_t index = base->AdapterIndex();
    if (index <= 0 || !base->Mounted()) continue;
    const bool present = std::any_of(links.begin(), links.end(), [&](const TLink& link) {
      return link.first == static_cast<uint32_t>(index);
    });
    if (!present) FSystem.AdapterVanished(*static_cast<TVLMServiceAdapter*>(base));
  }
  if (complete) FLast = std::move(links);
}
