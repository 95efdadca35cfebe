/*
 * Builds one adapter's connection and process detail from the platform's socket tables and the
 * adapter's merged packets. FetchDetailTraffic clears the owner cache, rebuilds the listening and
 * TCP connection lists, folds the packets into long-lived activity rows and then sums those rows
 * per PID into process rows. The order is required: an activity row takes its owner from the
 * listening and connection rows of the same cycle, and the process rows read the activity rows'
 * fresh speeds. The TCP table buffers are shared by the listening and connection steps, and each
 * read replaces their contents. UpdateGUIDetailTraffic only hands the four lists to whichever
 * callbacks are set.
 */
#include "capture/VLMSystemNetDetailTraffic.h"

#include "QvorShareLib/LibUtils/QvorLibAddressText.h"
#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"

namespace {

// Whether a packet's address text (never with a zone) names a row's address, which carries its
// zone when it is link-local ("fe80::1%eth0"): a packet on this adapter's link is in that zone.
bool SameAddress(const std::string& Packet, const std::string& Row) {
  // Equal lengths need an exact match; otherwise the row may only add a zone. Packet "fe80::1"
  // against row "fe80::1%eth0" matches because row[7] is '%', while against row "fe80::10" it
  // fails because row[7] is '0'. A row shorter than the packet never matches.
  if (Row.size() == Packet.size()) return Row == Packet;
  return Row.size() > Packet.size() && Row[Packet.size()] == '%' &&
         Row.compare(0, Packet.size(), Packet) == 0;
}

// The text of an IPv6 end of the socket tables: "fe80::1%eth0" when it has a zone.
std::string IPv6EndText(const vlm::platform::Ipv6Address& Address, const std::string& Zone) {
  std::string text = IPv6ToText(Address.data());
  if (!Zone.empty()) text += '%' + Zone;
  return text;
}

std::string FileNamePart(const std::string& Path) {
  // "/usr/bin/curl" gives "curl"; a path with no slash is returned whole, and one ending in '/'
  // gives an empty name.
  const auto slash = Path.find_last_of('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

}  // namespace

TVLMSystemNetDetailTraffic::TVLMSystemNetDetailTraffic(vlm::platform::Platform& Os,
                                                       TVLMSystemNetAdapter* AParent)
    : FOs(Os), FParent(AParent) {
  InitTCPStateDict();
}

void TVLMSystemNetDetailTraffic::InitTCPStateDict() {
  FTCPStateDict = {
      {1, "CLOSED"},      {2, "LISTEN"},    {3, "SYN-SENT"},   {4, "SYN-RCVD"},
      {5, "ESTABLISHED"}, {6, "FIN-WAIT1"}, {7, "FIN-WAIT2"},  {8, "CLOSE-WAIT"},
      {9, "CLOSING"},     {10, "LAST-ACK"}, {11, "TIME-WAIT"}, {12, "DELETE-TCB"},
  };
}

// Only the numbers 1 to 12 set by InitTCPStateDict have names; 0 or any number above 12 gives
// "UNKNOWN".
std::string TVLMSystemNetDetailTraffic::TCPStateName(uint32_t State) const {
  auto it = FTCPStateDict.find(State);
  return it == FTCPStateDict.end() ? TVLMObjectDetailTraffic::kUnknownState : it->second;
}

const TVLMSystemNetDetailTraffic::TOwnerInfo& TVLMSystemNetDetailTraffic::OwnerOf(uint32_t Pid) {
  // The returned reference points into the unordered map, whose element references survive later
  // insertions. The cache is cleared at the start of each cycle, so the reference must not be kept
  // past the current cycle.
  auto it = FOwnerCache.find(Pid);
  if (it != FOwnerCache.end()) return it->second;
  TOwnerInfo info;
  if (Pid == 0) {
    // No process could be found for the socket: it has none (TIME-WAIT, request sockets) or its
    // holder's descriptors cannot be read.
    info.ProgramName = kUnknownProcess;
    return FOwnerCache.emplace(Pid, std::move(info)).first->second;
  }
  // When the image name is empty and no owner module is returned, both the program name and the
  // path stay empty. kUnnamedOwner fills the name only when a module was found.
  info.ProgramName = FileNamePart(GetProcessImageName(FOs, Pid));
  // The module name the query also gives is not used: the name comes from the process.
  if (auto module = FOs.ownerModule(Pid)) {
    info.PathFile = module->modulePath;
    if (info.ProgramName.empty()) info.ProgramName = kUnnamedOwner;
  }
  return FOwnerCache.emplace(Pid, std::move(info)).first->second;
}

std::unique_ptr<TVLMObjectDetailTraffic> TVLMSystemNetDetailTraffic::NewOwnedRow(uint32_t Pid) {
  auto row = std::make_unique<TVLMObjectDetailTraffic>();
  row->SetAdapterIndex(FAdapterIndex);
  row->SetAdapterName(FAdapterName);
  const TOwnerInfo& owner = OwnerOf(Pid);
  row->SetProgramName(owner.ProgramName);
  row->SetPathFile(owner.PathFile);
  row->SetPID(Pid);
  return row;
}

void TVLMSystemNetDetailTraffic::ReadTcpTable(vlm::platform::TcpTableClass Class) {
  const auto st = FOs.tcpTable(Class, FTcpRows);
  if (!st.ok()) RaiseIpHlpError("GetExtendedTcpTable", st.code, st.osError);
}

void TVLMSystemNetDetailTraffic::ReadTcp6Table(vlm::platform::TcpTableClass Class) {
  const auto st = FOs.tcp6Table(Class, FTcp6Rows);
  if (!st.ok()) RaiseIpHlpError("GetExtendedTcpTable", st.code, st.osError);
}

std::unique_ptr<TVLMObjectDetailTraffic> TVLMSystemNetDetailTraffic::NewTcpRow(
    const vlm::platform::TcpTableRow& Entry) {
  auto row = NewOwnedRow(Entry.owningPid);
  row->SetLocalAddress(IPv4ToText(Entry.localAddr));
  row->SetLocalPort(NetToHostPort(Entry.localPort));
  row->SetRemoteAddress(IPv4ToText(Entry.remoteAddr));
  row->SetRemotePort(NetToHostPort(Entry.remotePort));
  return row;
}

std::unique_ptr<TVLMObjectDetailTraffic> TVLMSystemNetDetailTraffic::NewTcpRow(
    const vlm::platform::Tcp6TableRow& Entry) {
  auto row = NewOwnedRow(Entry.owningPid);
  row->SetLocalAddress(IPv6EndText(Entry.localAddr, Entry.localZone));
  row->SetLocalPort(NetToHostPort(Entry.localPort));
  row->SetRemoteAddress(IPv6EndText(Entry.remoteAddr, Entry.remoteZone));
  row->SetRemotePort(NetToHostPort(Entry.remotePort));
  return row;
}

void TVLMSystemNetDetailTraffic::FetchDetailTraffic(const TVLMListPacket* ListPacket) {
  // Owners are looked up afresh every cycle: a pid may have been reused since the last one.
  FOwnerCache.clear();
  // Listening and connection rows must exist before the activity merge, because FindPacketOwner
  // reads them. If either table read raises, the merge and the process sums for this cycle are
  // skipped.
  FetchListening();
  FetchTCPConnection();
  if (ListPacket) FetchNetworkActivity(*ListPacket);
  FetchProcNetwork();
}

void TVLMSystemNetDetailTraffic::FetchListening() {
  ClearListListen();
  FetchListeningTCP();
  FetchListeningUDP();
}

void TVLMSystemNetDetailTraffic::FetchListeningTCP() {
  ReadTcpTable(vlm::platform::TcpTableClass::Listeners);
  ReadTcp6Table(vlm::platform::TcpTableClass::Listeners);
  // Listener rows from both address families are counted before appending, so the vector grows at
  // most once.
  FListListen.reserve(FTcpRows.size() + FTcp6Rows.size());
  auto add = [this](const auto& entry) {
    auto row = NewTcpRow(entry);
    row->SetProtocol("TCP");
    FListListen.push_back(std::move(row));
  };
  for (const auto& entry : FTcpRows) add(entry);
  for (const auto& entry : FTcp6Rows) add(entry);
}

void TVLMSystemNetDetailTraffic::FetchListeningUDP() {
  auto st = FOs.udpTable(FUdpRows);
  if (!st.ok()) RaiseIpHlpError("GetExtendedUdpTable", st.code, st.osError);
  st = FOs.udp6Table(FUdp6Rows);
  if (!st.ok()) RaiseIpHlpError("GetExtendedUdpTable", st.code, st.osError);
  // The UDP endpoints are reserved on top of the TCP listeners already in the list.
  FListListen.reserve(FListListen.size() + FUdpRows.size() + FUdp6Rows.size());
  auto add = [this](uint32_t Pid, std::string Address, uint16_t Port) {
    auto row = NewOwnedRow(Pid);
    row->SetLocalAddress(std::move(Address));
    row->SetLocalPort(NetToHostPort(Port));
    row->SetProtocol("UDP");
    FListListen.push_back(std::move(row));
  };
  for (const auto& entry : FUdpRows)
    add(entry.owningPid, IPv4ToText(entry.localAddr), entry.localPort);
  for (const auto& entry : FUdp6Rows)
    add(entry.owningPid, IPv6EndText(entry.localAddr, entry.localZone), entry.localPort);
}

void TVLMSystemNetDetailTraffic::FetchTCPConnection() {
  ClearListTCPConnection();
  // This read overwrites the listener entries in FTcpRows and FTcp6Rows, which FetchListeningTCP
  // has already turned into rows.
  ReadTcpTable(vlm::platform::TcpTableClass::Connections);
  ReadTcp6Table(vlm::platform::TcpTableClass::Connections);
  FListTCPConnection.reserve(FTcpRows.size() + FTcp6Rows.size());
  auto add = [this](const auto& entry) {
    auto row = NewTcpRow(entry);
    row->SetTCPState(TCPStateName(entry.state));
    FListTCPConnection.push_back(std::move(row));
  };
  for (const auto& entry : FTcpRows) add(entry);
  for (const auto& entry : FTcp6Rows) add(entry);
}

const TVLMObjectDetailTraffic* TVLMSystemNetDetailTraffic::FindPacketOwner(
    const TQVRecPacket& APacket) const {
  // Packet ports arrive in network order, while listening and connection rows store host order, so
  // the packet's ports are converted before they are compared.
  const uint16_t localPort = NetToHostPort(APacket.intLocalPort);
  const uint16_t remotePort = NetToHostPort(APacket.intRemotePort);
  for (const auto& row : FListTCPConnection) {
    // A sent packet runs from the connection's local end; a received one towards it.
    const bool match = APacket.flagSent
                           ? localPort == row->LocalPort() && remotePort == row->RemotePort() &&
                                 SameAddress(APacket.strLocalAddress, row->LocalAddress()) &&
                                 SameAddress(APacket.strRemoteAddress, row->RemoteAddress())
                           : remotePort == row->LocalPort() && localPort == row->RemotePort() &&
                                 SameAddress(APacket.strRemoteAddress, row->LocalAddress()) &&
                                 SameAddress(APacket.strLocalAddress, row->RemoteAddress());
    if (match) return row.get();
  }
  for (const auto& row : FListListen) {
    // A listener matches on protocol text and on the port at either end, without comparing
    // addresses. The first such row wins, in the order IPv4 TCP, IPv6 TCP, IPv4 UDP, IPv6 UDP.
    if (APacket.strPacketType == row->Protocol() &&
        (localPort == row->LocalPort() || remotePort == row->LocalPort()))
      return row.get();
  }
  return nullptr;
}

void TVLMSystemNetDetailTraffic::FetchNetworkActivity(const TVLMListPacket& ListPacket) {
  // Rows that brought nothing since the last reset go; the others start the cycle at 0.
  std::erase_if(FListNetworkActivity, [](const auto& row) { return row->NeedToBeFree(); });
  for (auto& row : FListNetworkActivity) row->ResetRateSpeed();
  for (const auto& packet : ListPacket) {
    TVLMObjectDetailTraffic* found = nullptr;
    // Type and direction are not compared: a TCP and a UDP flow on the same addresses and ports
    // share a row.
    for (const auto& row : FListNetworkActivity) {
      // Both sides keep network-order ports here, so the raw values are compared directly.
      if (row->LocalAddress() == packet.strLocalAddress &&
          row->RemoteAddress() == packet.strRemoteAddress &&
          row->LocalPort() == packet.intLocalPort && row->RemotePort() == packet.intRemotePort) {
        found = row.get();
        break;
      }
    }
    if (found) {
      // Each merged record adds its summed bytes to one direction, and the total is recomputed
      // from both directions.
      if (packet.flagSent)
        found->SetTxSpeed(found->TxSpeed() + packet.wrdPacketSize);
      else
        found->SetRxSpeed(found->RxSpeed() + packet.wrdPacketSize);
      found->SetTotalSpeed(found->TxSpeed() + found->RxSpeed());
      found->SetNeedToBeFree(false);
      continue;
    }
    auto row = std::make_unique<TVLMObjectDetailTraffic>();
    row->SetAdapterIndex(FAdapterIndex);
    row->SetAdapterName(FAdapterName);
    row->SetLocalAddress(packet.strLocalAddress);
    row->SetRemoteAddress(packet.strRemoteAddress);
    row->SetLocalPort(packet.intLocalPort);  // activity ports keep the network order
    row->SetRemotePort(packet.intRemotePort);
    row->SetFlagSent(packet.flagSent);
    row->SetProtocol(packet.strPacketType);
    if (packet.flagSent)
      row->SetTxSpeed(packet.wrdPacketSize);
    else
      row->SetRxSpeed(packet.wrdPacketSize);
    row->SetTotalSpeed(row->TxSpeed() + row->RxSpeed());
    row->SetNeedToBeFree(false);
    // The owner is looked up once, when the row is made, and kept for the row's life.
    if (const auto* owner = FindPacketOwner(packet)) {
      row->SetProgramName(owner->ProgramName());
      row->SetPathFile(owner->PathFile());
      row->SetPID(owner->PID());
    } else {
      // The path stays empty, so any later use of the row's path sees no owner.
      row->SetProgramName(kUnknownProcess);
      row->SetPID(0);
    }
    FListNetworkActivity.push_back(std::move(row));
  }
}

void TVLMSystemNetDetailTraffic::FetchProcNetwork() {
  // Process rows are never erased; only the speeds are reset, and the bandwidth keeps adding up.
  for (auto& row : FListProcNetwork) row->ResetRateSpeed();
  for (const auto& activity : FListNetworkActivity) {
    TVLMObjectDetailTraffic* process = nullptr;
    // Rows are matched by PID alone, so every PID 0 activity row sums into a single row named
    // after the first such row.
    for (auto& row : FListProcNetwork)
      if (row->PID() == activity->PID()) {
        process = row.get();
        break;
      }
    if (process) {
      // An activity row is keyed by source and destination, so all its bytes run one way.
      if (activity->FlagSent()) {
        process->SetTxSpeed(process->TxSpeed() + activity->TxSpeed());
        process->SetTxBandwidth(process->TxBandwidth() + activity->TxSpeed());
      } else {
        process->SetRxSpeed(process->RxSpeed() + activity->RxSpeed());
        process->SetRxBandwidth(process->RxBandwidth() + activity->RxSpeed());
      }
      process->SetTotalSpeed(process->TxSpeed() + process->RxSpeed());
      process->SetTotalBandwidth(process->TxBandwidth() + process->RxBandwidth());
      continue;
    }
    auto row = std::make_unique<TVLMObjectDetailTraffic>();
    row->SetAdapterIndex(FAdapterIndex);
    row->SetAdapterName(FAdapterName);
    row->SetPID(activity->PID());
    row->SetProgramName(activity->ProgramName());
    row->SetPathFile(activity->PathFile());
    row->SetTxSpeed(activity->TxSpeed());
    // A new process row's bandwidth starts at this cycle's bytes, and later cycles add to it.
    row->SetTxBandwidth(activity->TxSpeed());
    row->SetRxSpeed(activity->RxSpeed());
    row->SetRxBandwidth(activity->RxSpeed());
    row->SetTotalSpeed(row->TxSpeed() + row->RxSpeed());
    row->SetTotalBandwidth(row->TxBandwidth() + row->RxBandwidth());
    FListProcNetwork.push_back(std::move(row));
  }
}

void TVLMSystemNetDetailTraffic::UpdateGUIDetailTraffic() {
  // Each callback receives a reference to the live list, in the fixed order listening,
  // connections, activity and processes.
  if (FOnGetListListening) FOnGetListListening(FListListen);
  if (FOnGetListTCPConnection) FOnGetListTCPConnection(FListTCPConnection);
  if (FOnGetListNetworkActivity) FOnGetListNetworkActivity(FListNetworkActivity);
  if (FOnGetListProcNetwork) FOnGetListProcNetwork(FListProcNetwork);
}
