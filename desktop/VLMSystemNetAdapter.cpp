#include "desktop/VLMSystemNetAdapter.h"

#include <cstdint>
#include <optional>

#include "QvorShareLib/LibUtils/QvorNetSnifferHelper.h"
#include "core/VLMText.h"
#include "platform/session/CaptureHelperPath.h"

namespace {

// Lowers the hand-over flag however the detail cycle ends.
class TFlagGuard {
 public:
  explicit TFlagGuard(std::atomic<bool>& Flag) : FFlag(Flag) {}
  ~TFlagGuard() { FFlag.store(false); }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  std::atomic<bool>& FFlag;
};

}  // namespace

std::unique_ptr<TQVNetBaseSniffer> TVLMSystemNetAdapter::CreateRealSniffer(
    TVLMSystemNetAdapter& Adapter, const TVLMRecAddressString& Address, TVLMSnifferMode Mode) {
  if (Mode == snfRawSocket) {
    auto sniffer = std::make_unique<TQVNetSniffer>(Adapter.Os(), Address.IpAddress, &Adapter);
    sniffer->SetInterfaceIndex(static_cast<uint32_t>(Adapter.AdapterIndex()));
    // Every packet socket of the adapter sees the whole interface: the one of its first address
    // (or the one of an adapter without IPv4) reports the IPv6 datagrams.
    std::string first;
    for (const auto& a : Adapter.ListIPAddress())
      if (!a.IpAddress.empty()) {
        first = a.IpAddress;
        break;
      }
    sniffer->SetDeliverIPv6(Address.IpAddress == first);
    return sniffer;
  }
  // Without the capture capabilities (the usual case: no program with a GUI holds any) the
  // capture helper captures and this process reads its stream; a process that holds them (root
  // running from a build folder, the service) captures itself.
  if (!Adapter.Os().missingCaptureCapabilities().empty()) {
    auto sniffer = std::make_unique<TQVNetSnifferHelper>(
        Adapter.Os(), vlm::platform::CaptureHelperPath(), &Adapter);
    sniffer->SetHost(Address.IpAddress);
    sniffer->SetNPFName(Adapter.NPFName());
    return sniffer;
  }
  auto sniffer = std::make_unique<TQVNetSnifferPCap>(Adapter.Os(), &Adapter);
  sniffer->SetHost(Address.IpAddress);
  sniffer->SetMask(Address.IpMask);
  sniffer->SetNPFName(Adapter.NPFName());
  return sniffer;
}

TVLMSystemNetAdapter::TVLMSystemNetAdapter(vlm::platform::Platform& Os,
                                           TVLMSystemNetBaseMonitor* AParent, int32_t IfIndex,
                                           std::string IfName, TVLMSnifferFactory SnifferFactory)
    : TVLMSystemNetBaseAdapter(Os, AParent, IfIndex, std::move(IfName)) {
  CreateSniffers(std::move(SnifferFactory));
  FTraffic = std::make_unique<TVLMSystemNetTraffic>(this);
  FTraffic->SetAdapterIndex(static_cast<uint32_t>(IfIndex));
  FTraffic->SetAdapterName(Name());
  FDetailTraffic = std::make_unique<TVLMSystemNetDetailTraffic>(Os, this);
  FDetailTraffic->SetAdapterIndex(static_cast<uint32_t>(IfIndex));
  FDetailTraffic->SetAdapterName(Name());
}

TVLMSystemNetAdapter::~TVLMSystemNetAdapter() {
  FWholeOpen.store(false);
  if (FWholeSniffer) FWholeSniffer->DeinitSniffer(0);
  FWholeSniffer.reset();
  for (auto it = FListSniffer.rbegin(); it != FListSniffer.rend(); ++it) {
    (*it)->DeinitSniffer(0);
    it->reset();
  }
  FListSniffer.clear();
}

void TVLMSystemNetAdapter::CreateSniffers(TVLMSnifferFactory Factory) {
  // Address items with an empty text stand for "no IPv4 address". The packet driver captures on
  // the interface, not on an address, so such an adapter still gets its capture (its traffic may
  // come from elsewhere: a bridge port, promiscuous capture, IPv6); the packet sockets are per
  // IPv4 address, and an adapter without one gets a single socket for its IPv6 traffic when it
  // has IPv6 addresses. The pseudo adapter (index 0, no device) gets nothing.
  TVLMAddressList addresses = ListIPAddress();
  std::erase_if(addresses, [](const TVLMRecAddressString& a) { return a.IpAddress.empty(); });
  const TVLMSnifferMode mode = Parent() ? Parent()->SnifferMode() : snfPCap;
  const bool device = AdapterIndex() > 0 && !NPFName().empty();
  if (addresses.empty() && device && (mode == snfPCap || !ListIPv6Address().empty()))
    addresses.push_back(TVLMRecAddressString{});
  if (addresses.empty()) return;
  if (!Factory) Factory = &TVLMSystemNetAdapter::CreateRealSniffer;
  FSnifferFactory = Factory;
  FCaptureAddress = addresses.front();
  FCaptureDevice = mode == snfPCap && device;
  auto add = [&](const TVLMRecAddressString& address) {
    auto sniffer = Factory(*this, address, mode);
    if (!sniffer) return;
    sniffer->InitSniffer();  // a capture that cannot open stays in the list and reports nothing
    sniffer->SetOnEventPacketReceived(
        [this](const TQVRecPacket& APacket) { DoPacketReceived(APacket); });
    FListSniffer.push_back(std::move(sniffer));
  };
  if (mode == snfPCap) {
    add(addresses.front());
  } else {
    for (const auto& address : addresses) add(address);
  }
}

void TVLMSystemNetAdapter::UpdateTraffic() {
  FSampler.SampleInto(*this, *FTraffic);
}

void TVLMSystemNetAdapter::UpdateDetailTraffic() {
  if (AdapterIndex() <= 0) return;
  // The hand-over is the exchange of the list for an empty one. Packets that come while the flag
  // is up are not merged (they still reach OnPacketAvailable); once the list is ours the sniffer
  // thread merges into the fresh one again, so the collector's work costs no packets.
  TVLMListPacket taken;
  {
    FProcessListPacket.store(true);
    TFlagGuard lower(FProcessListPacket);
    std::lock_guard lock(FPacketLock);
    taken.swap(FListPacket);
  }
  FDetailTraffic->FetchDetailTraffic(&taken);
}

void TVLMSystemNetAdapter::UpdateGUIDetailTraffic() {
  FDetailTraffic->UpdateGUIDetailTraffic();
}

void TVLMSystemNetAdapter::UpdateSniffer() {
  if (AdapterIndex() <= 0) return;
  UpdateWholeCapture();
  const size_t n = FListSniffer.size();
  for (size_t i = 0; i < n; ++i) FListSniffer[i]->RunSniffing(this);
  if (FWholeSniffer) {
    FWholeSniffer->RunSniffing(this);
    // A helper that stopped hands the packet view back to the counting capture's packets.
    if (const auto* helper = dynamic_cast<const TQVNetSnifferHelper*>(FWholeSniffer.get());
        helper && !helper->Initialized())
      FWholeOpen.store(false);
  }
}

void TVLMSystemNetAdapter::UpdateWholeCapture() {
  const bool want = FWantWholePackets.load() && FCaptureDevice;
  if (!want) {
    if (FWholeSniffer) {
      FWholeOpen.store(false);
      FWholeSniffer->DeinitSniffer(0);
      FWholeSniffer.reset();
    }
    return;
  }
  // One try per request: a capture that cannot open stays closed until the next request, so
  // that a missing right costs one attempt rather than one per pass.
  if (FWholeSniffer) return;
  FWholeSniffer = FSnifferFactory(*this, FCaptureAddress, snfPCap);
  if (!FWholeSniffer) return;
  if (auto* pcap = dynamic_cast<TQVNetSnifferPCap*>(FWholeSniffer.get())) {
    pcap->SetSnapLen(TQVNetSnifferPCap::kWholeSnapLen);
    pcap->SetKeepFrames(true);
  } else if (auto* helper = dynamic_cast<TQVNetSnifferHelper*>(FWholeSniffer.get())) {
    helper->SetSnapLen(TQVNetSnifferPCap::kWholeSnapLen);
    helper->SetKeepFrames(true);
  }
  FWholeSniffer->SetOnEventPacketReceived(
      [this](const TQVRecPacket& APacket) { ForwardPacket(APacket); });
  FWholeOpen.store(FWholeSniffer->InitSniffer());
}

void TVLMSystemNetAdapter::DoPacketReceived(const TQVRecPacket& APacket) {
  {
    std::lock_guard lock(FPacketLock);
    // The flag is read under the lock that the hand-over swaps under, so a merge either lands in
    // the list before it is taken or waits for the next cycle's list; none is lost half-way.
    if (!FProcessListPacket.load()) {
      // A record's size is 32 bits: a flow that brings more than 4 GiB between two cycles (a
      // fast link, or a collector that is late) goes on in another record of the same flow
      // rather than wrap; the collector adds up the records of a flow.
      TQVRecPacket* found = nullptr;
      std::optional<bool> firstSent;
      for (auto& rec : FListPacket) {
        if (rec.strPacketType == APacket.strPacketType &&
            rec.strLocalAddress == APacket.strLocalAddress &&
            rec.intLocalPort == APacket.intLocalPort &&
            rec.strRemoteAddress == APacket.strRemoteAddress &&
            rec.intRemotePort == APacket.intRemotePort) {
          if (!firstSent) firstSent = rec.flagSent;
          if (rec.wrdPacketSize <= UINT32_MAX - APacket.wrdPacketSize) {
            found = &rec;
            break;
          }
        }
      }
      if (found) {
        found->wrdPacketSize += APacket.wrdPacketSize;
      } else {
        TQVRecPacket merged;
        merged.strPacketType = VLMCutText(APacket.strPacketType, kPacketTypeCapacity);
        merged.wrdPacketSize = APacket.wrdPacketSize;
        merged.strLocalAddress = VLMCutText(APacket.strLocalAddress, kPacketAddressCapacity);
        merged.intLocalPort = APacket.intLocalPort;
        merged.strRemoteAddress = VLMCutText(APacket.strRemoteAddress, kPacketAddressCapacity);
        merged.intRemotePort = APacket.intRemotePort;
        // That of the flow's first packet in this interval.
        merged.flagSent = firstSent.value_or(APacket.flagSent);
        FListPacket.push_back(std::move(merged));
      }
    }
  }
  // With the whole-frame capture open, that capture alone feeds the handler (each packet once).
  if (!FWholeOpen.load()) ForwardPacket(APacket);
}

void TVLMSystemNetAdapter::ForwardPacket(const TQVRecPacket& APacket) {
  std::shared_ptr<const TQVEventPacketReceived> handler;
  {
    std::lock_guard lock(FHandlerLock);
    handler = FOnPacketAvailable;
  }
  if (handler && *handler) (*handler)(APacket);
}

void TVLMSystemNetAdapter::SetOnPacketAvailable(TQVEventPacketReceived Handler) {
  auto shared = Handler ? std::make_shared<const TQVEventPacketReceived>(std::move(Handler))
                        : std::shared_ptr<const TQVEventPacketReceived>();
  std::lock_guard lock(FHandlerLock);
  FOnPacketAvailable = std::move(shared);
}

uint64_t TVLMSystemNetAdapter::DroppedPackets() const {
  uint64_t sum = 0;
  for (const auto& sniffer : FListSniffer) sum += sniffer->DroppedPackets();
  return sum;
}

void TVLMSystemNetAdapter::RestartDropCount() {
  for (const auto& sniffer : FListSniffer) sniffer->RestartDropCount();
}

TVLMListPacket TVLMSystemNetAdapter::PendingPackets() const {
  std::lock_guard lock(FPacketLock);
  return FListPacket;
}
