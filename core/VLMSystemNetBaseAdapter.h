// One network adapter as both programs know it: identity, the two device names, DHCP, WINS and
// autoconfiguration state, eight IPv4 address lists, its IPv6 addresses and the two flags the
// monitor tracks presence with.
//
// Threads: the adapter's information is written only while it is created or refreshed (the
// thread that owns the monitor), but worker threads read Name, TCPIPName and AdapterIndex on
// every pass. All information sits behind one std::shared_mutex; accessors take a shared lock
// and return copies (texts and lists), so a reader never holds a reference into data that a
// refresh is about to replace. A refresh builds the new information aside and swaps it in under
// the exclusive lock, so readers see either the old or the new state, never half of each.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

class TVLMSystemNetBaseMonitor;

// One address (or server, or gateway) with its mask. Both texts have a capacity of 100
// characters; longer platform texts are cut.
struct TVLMRecAddressString {
  static constexpr size_t kCapacity = 100;

  std::string IpAddress;
  std::string IpMask;

  TVLMRecAddressString() = default;
  TVLMRecAddressString(std::string_view Address, std::string_view Mask);
  explicit TVLMRecAddressString(const vlm::platform::AddressNode& Node)
      : TVLMRecAddressString(Node.ipAddress, Node.ipMask) {}

  bool operator==(const TVLMRecAddressString&) const = default;
};

using TVLMAddressList = std::vector<TVLMRecAddressString>;

// One IPv6 address of the adapter: canonical text ("2001:db8::1", no zone), prefix length and
// scope ("global", "site", "link", "host").
struct TVLMRecIPv6Address {
  std::string Address;
  uint8_t Prefix = 0;
  std::string Scope;

  bool operator==(const TVLMRecIPv6Address&) const = default;
};

using TVLMIPv6AddressList = std::vector<TVLMRecIPv6Address>;

class TVLMSystemNetBaseAdapter {
 public:
  // Texts of the pseudo adapter that stands for the sum of all adapters (interface index 0).
  static constexpr std::string_view kAllConnectionsName = "{ ALL CONNECTIONS }";
  static constexpr std::string_view kAllConnectionsDescription = "All Connections";
  // Prefixes of the packet-driver and interface-table device names.
  static constexpr std::string_view kNPFPrefix = "\\Device\\NPF_";
  static constexpr std::string_view kTCPIPPrefix = "\\DEVICE\\TCPIP_";
  // Capacities of the platform's byte strings; longer texts are cut.
  static constexpr size_t kNameCapacity = 260;
  static constexpr size_t kDescriptionCapacity = 132;

  // Os is the platform the adapter reads (it outlives the adapter; a monitor hands in its own),
  // AParent the monitor that creates the adapter (not owned, may be null), IfIndex the
  // interface index (0 for the pseudo adapter), IfName the adapter name of the listing (empty
  // for the pseudo adapter). A real adapter reads its information from the platform here and
  // the constructor lets EIpHlpError / EOSError through; the pseudo adapter makes no platform
  // call at all.
  //
  // C++ dispatches virtual calls made from a constructor to this class's own versions, so
  // InitIfDict and LoadAdapterInfo below run as defined here during construction whatever a
  // descendant overrides. Nothing in the meter overrides them; a descendant that did would have
  // to call ReInitSelfAdapterInfo() from its own constructor to get its version applied.
  TVLMSystemNetBaseAdapter(vlm::platform::Platform& Os, TVLMSystemNetBaseMonitor* AParent,
                           int32_t IfIndex, std::string IfName);
  virtual ~TVLMSystemNetBaseAdapter();

  TVLMSystemNetBaseAdapter(const TVLMSystemNetBaseAdapter&) = delete;
  TVLMSystemNetBaseAdapter& operator=(const TVLMSystemNetBaseAdapter&) = delete;

  // Sets the type-name table (interface type number -> text).
  virtual void InitIfDict();
  // Finds this adapter's entry in the platform's listing (exact, case-sensitive name match) and
  // takes identity, state and address lists from it; appends to the lists, clears nothing. No
  // matching entry changes nothing. Raises EIpHlpError / EOSError of the listing calls; what
  // was taken before the failure stays.
  virtual void LoadAdapterInfo();
  // Empties the address lists (the eight IPv4 ones and the IPv6 one); texts and flags stay.
  virtual void ClearAddressLists();
  // ClearAddressLists, then LoadAdapterInfo; readers see the result as one change.
  virtual void ReInitSelfAdapterInfo();
  // The interface behind this adapter (same interface index) now has the name `NewName`: the
  // adapter takes it, with the device names made from it, and re-reads its information.
  void Rename(const std::string& NewName);

  // --- information (copies, safe from any thread) ----------------------------------------
  std::string Name() const;
  std::string NPFName() const;
  std::string TCPIPName() const;
  std::string Description() const;
  std::string Address() const;  // hardware address, "00-1A-2B-..."
  std::string IfType() const;   // type text of the type-name table
  int32_t AdapterIndex() const;
  bool DHCPEnabled() const;
  std::string DHCPLeaseObtained() const;
  std::string DHCPLeaseExpired() const;
  bool AutoConfigEnabled() const;
  bool AutoConfigActive() const;
  bool HaveWINS() const;
  TVLMAddressList ListIPAddress() const;
  TVLMAddressList ListCurrentIPAddress() const;
  TVLMAddressList ListDNSAddress() const;
  TVLMAddressList ListCurrentDNSAddress() const;
  TVLMAddressList ListDHCPServerAddress() const;
  TVLMAddressList ListGateway() const;
  TVLMAddressList ListWINSPrimaryAddress() const;
  TVLMAddressList ListWINSSecondaryAddress() const;
  // The IPv6 addresses in the kernel's order; empty when there are none (no empty item).
  TVLMIPv6AddressList ListIPv6Address() const;

  // Comparisons without copying the text (the monitor's lookups run once per row per pass).
  bool NameEquals(std::string_view Text) const;
  bool TCPIPNameEquals(std::string_view Text) const;

  // The text the type-name table gives for a type number ("Other" for unknown numbers).
  std::string TypeText(int32_t Type) const;

  TVLMSystemNetBaseMonitor* Parent() const { return FParent; }
  vlm::platform::Platform& Os() const { return FOs; }

  // --- presence flags, driven by the monitor -------------------------------------------------
  bool Mounted() const { return FMounted.load(); }
  void SetMounted(bool Value) { FMounted.store(Value); }
  bool AlreadyDismounted() const { return FAlreadyDismounted.load(); }
  void SetAlreadyDismounted(bool Value) { FAlreadyDismounted.store(Value); }

 protected:
  // Everything a refresh rewrites, kept together so that it can be built aside and swapped in.
  struct TInfo {
    std::string FName;
    std::string FNPFName;
    std::string FTCPIPName;
    std::string FDescription;
    std::string FAddress;
    std::string FType;
    int32_t FAdapterIndex = 0;
    bool FDHCPEnabled = false;
    std::string FDHCPLeaseObtained;
    std::string FDHCPLeaseExpired;
    bool FAutoConfigEnabled = false;
    bool FAutoConfigActive = false;
    bool FHaveWINS = false;
    TVLMAddressList FListDHCPServerAddress;
    TVLMAddressList FListIPAddress;
    TVLMAddressList FListDNSAddress;
    TVLMAddressList FListCurrentIPAddress;
    TVLMAddressList FListCurrentDNSAddress;
    TVLMAddressList FListWINSSecondaryAddress;
    TVLMAddressList FListWINSPrimaryAddress;
    TVLMAddressList FListGateway;
    TVLMIPv6AddressList FListIPv6Address;
  };

  // A consistent copy of the whole information.
  TInfo Snapshot() const;

  vlm::platform::Platform& FOs;
  TVLMSystemNetBaseMonitor* FParent = nullptr;

 private:
  static void ClearLists(TInfo& Info);
  // Reads the platform into `Work` (steps of LoadAdapterInfo) and publishes `Work` when done,
  // and also when a platform call fails half way (what was read before stays, as documented).
  void LoadInto(TInfo& Work);
  // Takes identity, state and lists from the listing entry found for this adapter.
  void TakeEntry(const vlm::platform::AdapterInfo& Entry, TInfo& Work);
  void Publish(TInfo&& Work);

  mutable std::shared_mutex FLock;
  TInfo FInfo;  // guarded by FLock
  // Set once in the constructor, read-only after: a table shared by every adapter (a refresh
  // makes one adapter object per interface, hundreds on a host of containers).
  const std::map<int32_t, std::string>* FIfDict = nullptr;
  std::atomic<bool> FMounted{true};
  std::atomic<bool> FAlreadyDismounted{false};
};
