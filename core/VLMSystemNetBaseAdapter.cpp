/*
 * Builds an adapter's information from the platform listing. LoadInto finds the matching listing
 * entry, through the monitor's index while the monitor publishes one or else in a listing read on
 * the spot. TakeEntry copies that entry into a working copy, and Publish swaps the copy in under
 * the exclusive lock. ReInitSelfAdapterInfo and Rename go the same way after clearing the working
 * copy's lists, so readers see one change. The generated getters each copy one field under the
 * shared lock.
 */
#include "core/VLMSystemNetBaseAdapter.h"

#include <memory>
#include <utility>

#include "QvorShareLib/LibUtils/QvorLibAddressText.h"
#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "core/VLMSystemNetBaseMonitor.h"
#include "core/VLMText.h"

TVLMRecAddressString::TVLMRecAddressString(std::string_view Address, std::string_view Mask)
    : IpAddress(VLMCutText(Address, kCapacity)), IpMask(VLMCutText(Mask, kCapacity)) {}

namespace {

// Lists that the listing embeds in each entry: the entry holds the first node itself, so the
// list always yields at least one item, with empty texts when the platform has nothing.
void AppendEmbedded(TVLMAddressList& List, const std::vector<vlm::platform::AddressNode>& Nodes) {
  // An empty input still adds one default record with two empty texts; for example, no gateways
  // gives a gateway list of size 1.
  if (Nodes.empty()) {
    List.emplace_back();
    return;
  }
  for (const auto& node : Nodes) List.emplace_back(node);
}

// Lists the entry only points to: nothing when the pointer is absent.
void AppendChain(TVLMAddressList& List, const std::vector<vlm::platform::AddressNode>& Nodes) {
  // Unlike AppendEmbedded, an empty input leaves List untouched, so for example
  // FListCurrentIPAddress stays empty when the entry has no current address.
  for (const auto& node : Nodes) List.emplace_back(node);
}

}  // namespace

TVLMSystemNetBaseAdapter::TVLMSystemNetBaseAdapter(vlm::platform::Platform& Os,
                                                   TVLMSystemNetBaseMonitor* AParent,
                                                   int32_t IfIndex, std::string IfName)
    : FOs(Os), FParent(AParent) {
  // Index and name are set before loading because LoadInto matches the listing entry by FName.
  FInfo.FAdapterIndex = IfIndex;
  FInfo.FName = std::move(IfName);
  InitIfDict();
  // For index 0 the load is skipped entirely, so the listing is never searched for the pseudo
  // adapter's empty name.
  if (IfIndex != 0) LoadAdapterInfo();
  if (IfIndex == 0) {
    // The pseudo adapter never asks the platform: device names, type, address and lists stay
    // empty, flags false.
    FInfo.FName = kAllConnectionsName;
    FInfo.FDescription = kAllConnectionsDescription;
  }
}

TVLMSystemNetBaseAdapter::~TVLMSystemNetBaseAdapter() {
  FParent = nullptr;
}

void TVLMSystemNetBaseAdapter::InitIfDict() {
  // This is a function-local static, built once on first use and shared by every adapter, which
  // keeps only a pointer to it.
  static const std::map<int32_t, std::string> kTypeNames = {
      {1, "Other"},
      {6, "Ethernet"},
      {9, "Token Ring"},
      {15, "FDDI"},
      {23, "PPP"},
      {24, "Loopback"},
      {28, "Ethernet"},  // SLIP shows as Ethernet too
      {71, "IEEE 802.11 / WI-FI"},
  };
  FIfDict = &kTypeNames;
}

std::string TVLMSystemNetBaseAdapter::TypeText(int32_t Type) const {
  auto it = FIfDict->find(Type);
  // Numbers missing from the table, for example 131, fall back to "Other", the same text that type
  // 1 maps to.
  return it == FIfDict->end() ? std::string("Other") : it->second;
}

TVLMSystemNetBaseAdapter::TInfo TVLMSystemNetBaseAdapter::Snapshot() const {
  // The copy is made while the shared lock is held, so it cannot interleave with Publish; several
  // readers may copy at once.
  std::shared_lock lock(FLock);
  return FInfo;
}

void TVLMSystemNetBaseAdapter::Publish(TInfo&& Work) {
  std::unique_lock lock(FLock);
  // The whole struct is move-assigned under the exclusive lock, so readers see the old or the new
  // information, never a mix.
  FInfo = std::move(Work);
}

// Takes no lock itself: callers pass either a private working copy or FInfo while holding the
// exclusive lock.
void TVLMSystemNetBaseAdapter::ClearLists(TInfo& Info) {
  Info.FListDHCPServerAddress.clear();
  Info.FListIPAddress.clear();
  Info.FListDNSAddress.clear();
  Info.FListCurrentIPAddress.clear();
  Info.FListCurrentDNSAddress.clear();
  Info.FListWINSSecondaryAddress.clear();
  Info.FListWINSPrimaryAddress.clear();
  Info.FListGateway.clear();
  Info.FListIPv6Address.clear();
}

void TVLMSystemNetBaseAdapter::ClearAddressLists() {
  std::unique_lock lock(FLock);
  ClearLists(FInfo);
}

void TVLMSystemNetBaseAdapter::LoadAdapterInfo() {
  // Starting from the current information lets fields the listing lacks, and existing list items,
  // carry over; TakeEntry then appends to the lists.
  TInfo work = Snapshot();
  LoadInto(work);
}

void TVLMSystemNetBaseAdapter::ReInitSelfAdapterInfo() {
  TInfo work = Snapshot();
  // Clearing the working copy rather than FInfo keeps readers on the old lists until Publish
  // replaces everything at once.
  ClearLists(work);
  LoadInto(work);
}

void TVLMSystemNetBaseAdapter::Rename(const std::string& NewName) {
  {
    // Name and both device names change together; for example "eth0" gives "\Device\NPF_eth0" and
    // "\DEVICE\TCPIP_eth0".
    std::unique_lock lock(FLock);
    FInfo.FName = VLMCutText(NewName, kNameCapacity);
    FInfo.FNPFName = std::string(kNPFPrefix) + FInfo.FName;
    FInfo.FTCPIPName = std::string(kTCPIPPrefix) + FInfo.FName;
  }
  // The lock is released first because Snapshot and Publish take it again, and std::shared_mutex
  // is not recursive.
  ReInitSelfAdapterInfo();
}

void TVLMSystemNetBaseAdapter::LoadInto(TInfo& Work) {
  try {
    // The monitor's listing when it is building or updating its list (looked up in its index),
    // else a fresh one, searched in listing order: the first entry of the name is taken.
    const IP_ADAPTER_INFO* found = nullptr;
    std::unique_ptr<IP_ADAPTER_INFO_LIST> own;
    if (FParent && FParent->CurrentListing()) {
      found = FParent->FindInCurrentListing(Work.FName);
    } else {
      uint32_t size = 0;
      // The listing read here is owned by own, and found points into it; it stays alive until the
      // try block ends, after TakeEntry has copied from it.
      ReadAdaptersInfo(FOs, own, size);
      if (own)
        for (const auto& entry : own->entries)
          if (VLMCutView(entry.adapterName, kNameCapacity) ==
              Work.FName) {  // exact, case-sensitive
            found = &entry;
            break;
          }
    }
    // With no entry of this name, Work is left as it was and is still published.
    if (found) TakeEntry(*found, Work);
  } catch (...) {
    // What was taken before the failing call stays, exactly as if it had been written in place.
    Publish(std::move(Work));
    throw;
  }
  Publish(std::move(Work));
}

void TVLMSystemNetBaseAdapter::TakeEntry(const IP_ADAPTER_INFO& Entry, TInfo& Work) {
  // Identity is overwritten from the entry, so the stored index becomes the listing's index even
  // if the constructor received a different one.
  Work.FAdapterIndex = static_cast<int32_t>(Entry.index);
  Work.FName = VLMCutText(Entry.adapterName, kNameCapacity);
  Work.FNPFName = std::string(kNPFPrefix) + Work.FName;
  Work.FTCPIPName = std::string(kTCPIPPrefix) + Work.FName;
  Work.FDescription = VLMCutText(Entry.description, kDescriptionCapacity);
  Work.FAddress = BytesToHexText(Entry.address.data(), static_cast<int32_t>(Entry.address.size()));
  Work.FType = TypeText(static_cast<int32_t>(Entry.type));
  AppendChain(Work.FListCurrentIPAddress, Entry.currentIpAddress);
  AppendEmbedded(Work.FListIPAddress, Entry.ipAddressList);
  Work.FDHCPEnabled = Entry.dhcpEnabled;
  // The lease fields of the listing are 32-bit seconds.
  Work.FDHCPLeaseObtained = UnixTimeToText(static_cast<int32_t>(Entry.leaseObtained));
  Work.FDHCPLeaseExpired = UnixTimeToText(static_cast<int32_t>(Entry.leaseExpires));
  AppendEmbedded(Work.FListDHCPServerAddress, Entry.dhcpServer);
  Work.FHaveWINS = Entry.haveWins;
  AppendEmbedded(Work.FListWINSPrimaryAddress, Entry.primaryWinsServer);
  AppendEmbedded(Work.FListWINSSecondaryAddress, Entry.secondaryWinsServer);
  AppendEmbedded(Work.FListGateway, Entry.gatewayList);
  for (const auto& node : Entry.ipv6AddressList)
    Work.FListIPv6Address.push_back({IPv6ToText(node.address.data()), node.prefix, node.scope});

  // The listing may carry the per-adapter answer already (one reading for all); it is read in
  // place, without a copy.
  const IP_PER_ADAPTER_INFO* perAdapter = Entry.perAdapter ? &*Entry.perAdapter : nullptr;
  std::unique_ptr<IP_PER_ADAPTER_INFO> asked;
  // The platform is asked by interface index only when the listing carries no per-adapter answer;
  // the answer lives in asked until TakeEntry returns.
  if (!perAdapter) {
    uint32_t perSize = 0;
    ReadPerAdapterInfo(FOs, Entry.index, asked, perSize);
    perAdapter = asked.get();
  }
  // When neither source gives an answer, the autoconfig flags and both DNS lists keep what Work
  // already held.
  if (perAdapter) {
    Work.FAutoConfigEnabled = perAdapter->autoconfigEnabled;
    Work.FAutoConfigActive = perAdapter->autoconfigActive;
    AppendEmbedded(Work.FListDNSAddress, perAdapter->dnsServerList);
    AppendChain(Work.FListCurrentDNSAddress, perAdapter->currentDnsServer);
  }
}

// The monitor's GetAdapter calls this while holding its own list lock, so adapter lock and list
// lock are taken in that order.
bool TVLMSystemNetBaseAdapter::NameEquals(std::string_view Text) const {
  std::shared_lock lock(FLock);
  return FInfo.FName == Text;
}

bool TVLMSystemNetBaseAdapter::TCPIPNameEquals(std::string_view Text) const {
  std::shared_lock lock(FLock);
  return FInfo.FTCPIPName == Text;
}

// Each generated getter copies its field before the shared lock is released, so the caller never
// holds a reference into FInfo.
#define VLM_ADAPTER_GETTER(Type, Accessor, Field)   \
  Type TVLMSystemNetBaseAdapter::Accessor() const { \
    std::shared_lock lock(FLock);                   \
    return FInfo.Field;                             \
  }

VLM_ADAPTER_GETTER(std::string, Name, FName)
VLM_ADAPTER_GETTER(std::string, NPFName, FNPFName)
VLM_ADAPTER_GETTER(std::string, TCPIPName, FTCPIPName)
VLM_ADAPTER_GETTER(std::string, Description, FDescription)
VLM_ADAPTER_GETTER(std::string, Address, FAddress)
VLM_ADAPTER_GETTER(std::string, IfType, FType)
VLM_ADAPTER_GETTER(int32_t, AdapterIndex, FAdapterIndex)
VLM_ADAPTER_GETTER(bool, DHCPEnabled, FDHCPEnabled)
VLM_ADAPTER_GETTER(std::string, DHCPLeaseObtained, FDHCPLeaseObtained)
VLM_ADAPTER_GETTER(std::string, DHCPLeaseExpired, FDHCPLeaseExpired)
VLM_ADAPTER_GETTER(bool, AutoConfigEnabled, FAutoConfigEnabled)
VLM_ADAPTER_GETTER(bool, AutoConfigActive, FAutoConfigActive)
VLM_ADAPTER_GETTER(bool, HaveWINS, FHaveWINS)
VLM_ADAPTER_GETTER(TVLMAddressList, ListIPAddress, FListIPAddress)
VLM_ADAPTER_GETTER(TVLMAddressList, ListCurrentIPAddress, FListCurrentIPAddress)
VLM_ADAPTER_GETTER(TVLMAddressList, ListDNSAddress, FListDNSAddress)
VLM_ADAPTER_GETTER(TVLMAddressList, ListCurrentDNSAddress, FListCurrentDNSAddress)
VLM_ADAPTER_GETTER(TVLMAddressList, ListDHCPServerAddress, FListDHCPServerAddress)
VLM_ADAPTER_GETTER(TVLMAddressList, ListGateway, FListGateway)
VLM_ADAPTER_GETTER(TVLMAddressList, ListWINSPrimaryAddress, FListWINSPrimaryAddress)
VLM_ADAPTER_GETTER(TVLMAddressList, ListWINSSecondaryAddress, FListWINSSecondaryAddress)
VLM_ADAPTER_GETTER(TVLMIPv6AddressList, ListIPv6Address, FListIPv6Address)

#undef VLM_ADAPTER_GETTER
