#include "capture/VLMApplicationCapture.h"

#include <pcap/dlt.h>

#include <chrono>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "QvorShareLib/LibUtils/QvorNetSniffer.h"
#include "capture/VLMSystemNetDetailTraffic.h"
#include "platform/Platform.h"

namespace {

// The sniffer's filter for link types without VLAN tags (the cooked capture of every interface
// sees a VLAN's frames on its own interface, untagged), less loopback: interface 1 in every
// network namespace, on no adapter. Without this filter loopback traffic would be captured and
// thrown away.
const std::string kAnyFilter =
    std::string("(") + TQVNetSnifferPCap::kKernelFilterPlain + ") and not ifindex 1";
constexpr int64_t kLocalRefreshSeconds = 5;

bool IsMulticastOrLimitedBroadcast(uint32_t NetAddress) {
  const uint8_t first = static_cast<uint8_t>(NetAddress & 0xFF);  // network order: first byte
  return (first >= 224 && first <= 239) || NetAddress == 0xFFFFFFFFu;
}

}  // namespace

void TVLMLocalAddresses::Add(uint32_t Address, uint32_t Mask) {
  FOwn.push_back(Address);
  if (Mask != 0 && Mask != 0xFFFFFFFFu) FBroadcast.push_back(Address | ~Mask);
}

bool TVLMLocalAddresses::ForThisMachine(uint32_t Source, uint32_t Destination) const {
  if (IsMulticastOrLimitedBroadcast(Destination)) return true;
  for (uint32_t a : FOwn)
    if (a == Source || a == Destination) return true;
  for (uint32_t b : FBroadcast)
    if (b == Destination) return true;
  return false;
}

TVLMApplicationUsage ClassifyActivity(const TVLMObjectDetailTraffic& Row,
                                      const TVLMLocalAddresses& Local) {
  TVLMApplicationUsage usage;
  usage.In = Row.RxSpeed();
  usage.Out = Row.TxSpeed();
  if (Row.PID() != 0) {
    if (!Row.PathFile().empty()) {
      usage.Path = Row.PathFile();
      usage.Name = Row.ProgramName();
    } else {
      usage.Path = usage.Name = vlm::apps::kUnknownProcess;  // its executable cannot be read
    }
    return usage;
  }
  uint32_t source = 0, destination = 0;
  // The local-address list holds IPv4 addresses: an IPv6 row is taken as this machine's
  // (neighbour discovery and multicast reports are most of what has no owner there).
  const bool ipv6 = Row.LocalAddress().find(':') != std::string::npos;
  TextToIPv4(Row.LocalAddress(), source);  // activity rows: "local" is the IP source
  TextToIPv4(Row.RemoteAddress(), destination);
  const char* bucket;
  if (!ipv6 && !Local.ForThisMachine(source, destination))
    bucket = vlm::apps::kForwarded;
  else if (Row.Protocol() == "TCP" || Row.Protocol() == "UDP")
    bucket = vlm::apps::kUnknownProcess;  // a socket that has closed, or one we cannot see
  else
    bucket = vlm::apps::kKernel;
  usage.Path = usage.Name = bucket;
  return usage;
}

TVLMApplicationCapture::TVLMApplicationCapture(vlm::platform::Platform& Os) : FOs(Os) {}

TVLMApplicationCapture::~TVLMApplicationCapture() {
  Stop();
}

bool TVLMApplicationCapture::Start(std::string& Error) {
  if (Running()) return true;
  auto sniffer = std::make_unique<TQVNetSnifferPCap>(FOs, this);
  sniffer->SetNPFName(std::string(kNPFPrefix) + "any");
  sniffer->SetPromiscuous(false);  // the "any" device has no promiscuous mode
  sniffer->SetWantedLinkType(DLT_LINUX_SLL2);
  sniffer->SetPreferredFilter(kAnyFilter);
  // Idle, the thread wakes once a second instead of ten times; Stop waits at most that long.
  sniffer->SetIdleWaitMs(1000);
  if (!sniffer->InitSniffer()) {
    Error = sniffer->LastError();
    return false;
  }
  if (sniffer->LinkType() != DLT_LINUX_SLL2) {
    Error = "the capture of every interface gives no interface index (link type " +
            LinkTypeName(sniffer->LinkType()) + ")";
    return false;
  }
  sniffer->SetOnEventPacketReceived([this](const TQVRecPacket& p) { OnPacket(p); });
  FSniffer = std::move(sniffer);
  FDroppedSeen = 0;
  FStop = false;
  FThread = std::thread([this] {
    while (!FStop.load(std::memory_order_relaxed)) FSniffer->RunSniffing(this);
  });
  return true;
}

void TVLMApplicationCapture::Stop() {
  FStop = true;
  if (FThread.joinable()) FThread.join();  // a read waits at most the read time-out
  if (FSniffer) FSniffer->DeinitSniffer(0);
  FSniffer.reset();
}

uint64_t TVLMApplicationCapture::Dropped() const {
  return FSniffer ? FSniffer->DroppedPackets() : 0;
}

void TVLMApplicationCapture::OnPacket(const TQVRecPacket& Packet) {
  // The flow key: what the collector tells flows apart by.
  FKey.clear();
  FKey += Packet.strPacketType;
  FKey += '|';
  FKey += Packet.strLocalAddress;
  FKey.append(reinterpret_cast<const char*>(&Packet.intLocalPort), 2);
  FKey += '|';
  FKey += Packet.strRemoteAddress;
  FKey.append(reinterpret_cast<const char*>(&Packet.intRemotePort), 2);
  std::lock_guard lock(FLock);
  TFlows& flows = FPending[Packet.LinkIfIndex];
  ++flows.Packets;
  flows.Bytes += Packet.wrdPacketSize;
  // A record's size is 32 bits: a flow that brings more than 4 GiB in one cycle (a link past
  // 34 Gb/s, or a pass that came late) goes on in another record under a longer key rather
  // than wrap; the collector adds up the records of a flow. The direction stays that of the
  // flow's first packet in the cycle.
  bool sent = Packet.flagSent;
  for (;;) {
    auto [it, added] = flows.Flows.try_emplace(FKey);
    TQVRecPacket& merged = it->second;
    if (added) {
      merged.strPacketType = Packet.strPacketType;
      merged.strLocalAddress = Packet.strLocalAddress;
      merged.intLocalPort = Packet.intLocalPort;
      merged.strRemoteAddress = Packet.strRemoteAddress;
      merged.intRemotePort = Packet.intRemotePort;
      merged.flagSent = sent;
      merged.wrdPacketSize = 0;
    }
    if (merged.wrdPacketSize <= UINT32_MAX - Packet.wrdPacketSize) {
      merged.wrdPacketSize += Packet.wrdPacketSize;
      return;
    }
    sent = merged.flagSent;
    FKey += '+';
  }
}

void TVLMApplicationCapture::RefreshLocalAddresses() {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  if (FLocalRefreshed >= 0 && now - FLocalRefreshed < kLocalRefreshSeconds) return;
  FLocalRefreshed = now;
  std::vector<vlm::platform::AdapterInfo> adapters;
  if (!FOs.adaptersInfo(adapters).ok()) return;
  TVLMLocalAddresses local;
  for (const auto& a : adapters)
    for (const auto& node : a.ipAddressList) {
      uint32_t address = 0, mask = 0;
      if (TextToIPv4(node.ipAddress, address) && address != 0) {
        TextToIPv4(node.ipMask, mask);
        local.Add(address, mask);
      }
    }
  FLocal = std::move(local);
}

void TVLMApplicationCapture::BeginCycle() {
  FCycle.clear();
  {
    std::lock_guard lock(FLock);
    FCycle.swap(FPending);
  }
  uint64_t packets = 0;
  FCycleBytes = 0;
  for (const auto& [index, flows] : FCycle) {
    packets += flows.Packets;
    FCycleBytes += flows.Bytes;
  }
  const uint64_t dropped = Dropped();
  const uint64_t lost = dropped > FDroppedSeen ? dropped - FDroppedSeen : 0;
  FDroppedSeen = dropped;
  // A dropped frame is estimated at the cycle's mean captured frame.
  FCycleNotCaptured = packets ? lost * (FCycleBytes / packets) : 0;
  if (!FCycle.empty()) RefreshLocalAddresses();
}

std::vector<TVLMApplicationUsage> TVLMApplicationCapture::Collect(uint32_t IfIndex,
                                                                  const std::string& AdapterName) {
  std::vector<TVLMApplicationUsage> result;
  auto found = FCycle.find(IfIndex);
  if (found == FCycle.end() || found->second.Flows.empty()) return result;
  TFlows& flows = found->second;

  auto& collector = FCollectors[IfIndex];
  if (!collector) collector = std::make_unique<TVLMSystemNetDetailTraffic>(FOs, nullptr);
  collector->SetAdapterIndex(IfIndex);
  collector->SetAdapterName(AdapterName);

  TVLMListPacket list;
  list.reserve(flows.Flows.size());
  for (auto& [key, packet] : flows.Flows) list.push_back(std::move(packet));
  collector->FetchDetailTraffic(&list);

  // Per program or bucket; the collector keeps its activity rows between cycles, the ones
  // that had nothing this cycle read 0.
  std::map<std::string, size_t> at;
  uint64_t in = 0, out = 0;
  for (const auto& row : collector->ListNetworkActivity()) {
    if (row->RxSpeed() == 0 && row->TxSpeed() == 0) continue;
    TVLMApplicationUsage usage = ClassifyActivity(*row, FLocal);
    in += usage.In;
    out += usage.Out;
    auto [it, added] = at.try_emplace(usage.Path, result.size());
    if (added) {
      result.push_back(std::move(usage));
    } else {
      result[it->second].In += usage.In;
      result[it->second].Out += usage.Out;
    }
  }
  if (FCycleNotCaptured > 0 && FCycleBytes > 0 && in + out > 0) {
    // This adapter's share of the drops, by its share of the captured bytes, each direction
    // by its share of the adapter's.
    const double share = static_cast<double>(flows.Bytes) / static_cast<double>(FCycleBytes);
    const double lost = share * static_cast<double>(FCycleNotCaptured);
    TVLMApplicationUsage missing;
    missing.Path = missing.Name = vlm::apps::kNotCaptured;
    missing.In =
        static_cast<uint64_t>(lost * static_cast<double>(in) / static_cast<double>(in + out));
    missing.Out = static_cast<uint64_t>(lost) - missing.In;
    result.push_back(std::move(missing));
  }
  flows.Flows.clear();
  return result;
}
