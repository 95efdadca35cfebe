// The adapter as the desktop program uses it: the adapter model plus everything measured on it:
// its traffic and history, its connection and process detail collector, the sniffers that
// capture its packets, and the list in which captured packets wait, merged per flow, for the
// next detail cycle.
//
// Threads and what each operation is for:
//   UpdateTraffic           traffic thread (sampling; the only writer of Traffic())
//   UpdateDetailTraffic     detail thread (hands the pending packets to the collector)
//   UpdateGUIDetailTraffic  main thread, while the detail thread waits for it
//   UpdateSniffer           sniffer thread (drains the captures; DoPacketReceived runs there)
// Active and ActiveSniffing are written by the main thread and read by the workers.
//
// The pending packet list is handed over under a mutex: the detail thread raises
// ProcessListPacket, swaps the list for an empty one, lowers the flag and runs the collector on
// what it took. Packets that arrive while ProcessListPacket is up are not merged (they are not
// counted in the detail) but still reach OnPacketAvailable; packets that arrive while the
// collector works go into the fresh list and count in the next cycle.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QvorShareLib/LibUtils/QvorNetSniffer.h"
#include "capture/VLMSystemNetDetailTraffic.h"
#include "core/VLMSystemNetBaseAdapter.h"
#include "core/VLMSystemNetBaseMonitor.h"
#include "core/VLMTrafficSampler.h"
#include "desktop/VLMSystemNetTraffic.h"

class TVLMSystemNetAdapter;

// Makes one sniffer for an adapter: for snfPCap `Address` is the adapter's first address item,
// for snfRawSocket each item in turn. An empty factory opens real captures (CreateRealSniffer);
// tests hand in one that opens nothing.
using TVLMSnifferFactory = std::function<std::unique_ptr<TQVNetBaseSniffer>(
    TVLMSystemNetAdapter& Adapter, const TVLMRecAddressString& Address, TVLMSnifferMode Mode)>;

class TVLMSystemNetAdapter : public TVLMSystemNetBaseAdapter {
 public:
  // AParent is the monitor (its SnifferMode picks the sniffer kind; snfPCap without a monitor).
  // An empty `SnifferFactory` means the real sniffers (CreateRealSniffer).
  TVLMSystemNetAdapter(vlm::platform::Platform& Os, TVLMSystemNetBaseMonitor* AParent,
                       int32_t IfIndex, std::string IfName, TVLMSnifferFactory SnifferFactory = {});
  // Closes and releases the sniffers (last first), then the pending list, traffic and detail.
  ~TVLMSystemNetAdapter() override;

  // Takes one counter sample (the shared sampling procedure) into Traffic(). Raises the
  // platform errors of the interface reads.
  void UpdateTraffic();
  // Index > 0 only: hands the pending packets to the detail collector and lets it refresh.
  // Raises the collector's table errors (the packets taken are then lost for the detail).
  void UpdateDetailTraffic();
  // Lets the collector deliver its four lists to its listeners.
  void UpdateGUIDetailTraffic();
  // Index > 0 only: every sniffer reads what it has captured (up to ~100 ms each when quiet).
  void UpdateSniffer();
  // The packet handler of every sniffer (sniffer thread): merges the packet into the pending
  // list per flow, then passes it to OnPacketAvailable.
  void DoPacketReceived(const TQVRecPacket& APacket);

  bool Active() const { return FActive.load(); }
  void SetActive(bool Value) { FActive.store(Value); }
  bool ActiveSniffing() const { return FActiveSniffing.load(); }
  void SetActiveSniffing(bool Value) { FActiveSniffing.store(Value); }
  bool ProcessListPacket() const { return FProcessListPacket.load(); }
  void SetProcessListPacket(bool Value) { FProcessListPacket.store(Value); }
  // Called in the sniffer thread with every captured packet; the record lives only during the
  // call. May be set or cleared from any thread; a handler cleared while it runs finishes.
  void SetOnPacketAvailable(TQVEventPacketReceived Handler);
  // Whole packets for OnPacketAvailable (the packet view), set and cleared from the main thread.
  // The counting capture keeps its short snapshot (a whole frame for every packet would cost
  // the counting its buffer); while this is set, the sniffer thread opens a second capture of
  // whole frames on its next pass, which alone feeds OnPacketAvailable, and closes it on the
  // first pass after it is cleared. When that capture cannot open (or the adapter captures
  // through packet sockets) the counting capture's packets go on feeding the handler.
  void SetWholePackets(bool Value) { FWantWholePackets.store(Value); }
  bool WholePackets() const { return FWantWholePackets.load(); }
  // The whole-frame capture is open and feeds OnPacketAvailable.
  bool WholePacketCaptureOpen() const { return FWholeOpen.load(); }

  TVLMSystemNetTraffic& Traffic() { return *FTraffic; }
  const TVLMSystemNetTraffic& Traffic() const { return *FTraffic; }
  TVLMSystemNetDetailTraffic& DetailTraffic() { return *FDetailTraffic; }
  const std::vector<std::unique_ptr<TQVNetBaseSniffer>>& ListSniffer() const {
    return FListSniffer;
  }
  // Packets the kernel dropped on this adapter's captures because they were read too slowly.
  uint64_t DroppedPackets() const;
  // Counts DroppedPackets from now on (a reader of the detail starts).
  void RestartDropCount();
  // A copy of the pending packet list (merged records).
  TVLMListPacket PendingPackets() const;

  // The real sniffers: a libpcap capture on the adapter's device, or a packet socket per address.
  static std::unique_ptr<TQVNetBaseSniffer> CreateRealSniffer(TVLMSystemNetAdapter& Adapter,
                                                              const TVLMRecAddressString& Address,
                                                              TVLMSnifferMode Mode);

 private:
  void CreateSniffers(TVLMSnifferFactory Factory);
  // Sniffer thread: opens or closes the whole-frame capture as SetWholePackets asks.
  void UpdateWholeCapture();
  void ForwardPacket(const TQVRecPacket& APacket);

  std::unique_ptr<TVLMSystemNetTraffic> FTraffic;
  std::unique_ptr<TVLMSystemNetDetailTraffic> FDetailTraffic;
  std::vector<std::unique_ptr<TQVNetBaseSniffer>> FListSniffer;  // fixed after construction
  TVLMSnifferFactory FSnifferFactory;
  TVLMRecAddressString FCaptureAddress;  // the packet-driver capture's address item
  bool FCaptureDevice = false;           // snfPCap on a device: a whole capture can be opened
  std::unique_ptr<TQVNetBaseSniffer> FWholeSniffer;  // sniffer thread (and the destructor) only
  std::atomic<bool> FWantWholePackets{false};
  std::atomic<bool> FWholeOpen{false};
  mutable std::mutex FPacketLock;
  TVLMListPacket FListPacket;  // guarded by FPacketLock
  std::atomic<bool> FProcessListPacket{false};
  std::atomic<bool> FActive{false};
  std::atomic<bool> FActiveSniffing{false};
  std::mutex FHandlerLock;
  std::shared_ptr<const TQVEventPacketReceived> FOnPacketAvailable;  // guarded by FHandlerLock
  TVLMTrafficSampler FSampler;
};
