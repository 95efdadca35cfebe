// The per-adapter collector of connection and process detail.
//
// Once per detail cycle the adapter hands over its pending packets (merged per flow); the
// collector then
//   1. rebuilds the listening list (TCP listeners, then UDP endpoints) and
//   2. the TCP connection list from the machine's socket tables (IPv4 rows, then IPv6 rows; a
//      link-local IPv6 address carries its zone, "fe80::1%eth0"),
//   3. merges the packets into its activity rows (one per source/destination address pair and
//      ports), whose owners come from the rows of steps 1 and 2, and
//   4. sums the activity rows per process.
// Listening and connection rows are machine-wide; activity and process rows come only from this
// adapter's packets. Process rows are never removed, so their bandwidth adds up for as long as
// the collector lives.
//
// Threads: FetchDetailTraffic runs in the detail thread; UpdateGUIDetailTraffic runs in the main
// thread while the detail thread waits for it, so the lists never change while a receiver reads
// them. The collector takes no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "QvorShareLib/LibUtils/QvorNetSnifferPacket.h"
#include "capture/VLMObjectDetailTraffic.h"
#include "platform/Platform.h"

class TVLMSystemNetAdapter;

// The collector's lists own their rows.
using TVLMDetailList = std::vector<std::unique_ptr<TVLMObjectDetailTraffic>>;
// Receivers get the collector's own list and read it during the call only.
using TVLMEventGetListDetailTraffic = std::function<void(const TVLMDetailList& List)>;
// The adapter's pending packets: one merged record per packet type + source address and port +
// destination address and port, wrdPacketSize holding the bytes summed since the last cycle. A
// flow that brings more than 32 bits hold in one cycle goes on in further records of its own.
using TVLMListPacket = std::vector<TQVRecPacket>;

class TVLMSystemNetDetailTraffic {
 public:
  static constexpr const char* kUnknownProcess = "Unknown Process";
  static constexpr const char* kUnnamedOwner = "svchost.exe";

  // `Os` gives the socket tables and their owners; `AParent` is the adapter (may be null).
  TVLMSystemNetDetailTraffic(vlm::platform::Platform& Os, TVLMSystemNetAdapter* AParent);
  ~TVLMSystemNetDetailTraffic() = default;
  TVLMSystemNetDetailTraffic(const TVLMSystemNetDetailTraffic&) = delete;
  TVLMSystemNetDetailTraffic& operator=(const TVLMSystemNetDetailTraffic&) = delete;

  // One detail cycle. `ListPacket` may be null (no merge then; the process sums still run). The
  // list is neither kept nor changed. A failing table read raises EIpHlpError / EOSError naming
  // "GetExtendedTcpTable" or "GetExtendedUdpTable"; rows appended before it stay and the later
  // steps do not run.
  void FetchDetailTraffic(const TVLMListPacket* ListPacket);
  // Calls each assigned event with its list: listening, connections, activity, processes.
  void UpdateGUIDetailTraffic();

  const TVLMDetailList& ListListen() const { return FListListen; }
  const TVLMDetailList& ListTCPConnection() const { return FListTCPConnection; }
  const TVLMDetailList& ListNetworkActivity() const { return FListNetworkActivity; }
  const TVLMDetailList& ListProcNetwork() const { return FListProcNetwork; }

  uint16_t AdapterIndex() const { return FAdapterIndex; }
  // The adapter's 32-bit index, kept truncated to 16 bits like every row's.
  void SetAdapterIndex(uint32_t Value) { FAdapterIndex = static_cast<uint16_t>(Value); }
  const std::string& AdapterName() const { return FAdapterName; }
  void SetAdapterName(std::string Value) { FAdapterName = std::move(Value); }
  TVLMSystemNetAdapter* Parent() const { return FParent; }

  void SetOnGetListListening(TVLMEventGetListDetailTraffic E) {
    FOnGetListListening = std::move(E);
  }
  void SetOnGetListTCPConnection(TVLMEventGetListDetailTraffic E) {
    FOnGetListTCPConnection = std::move(E);
  }
  void SetOnGetListNetworkActivity(TVLMEventGetListDetailTraffic E) {
    FOnGetListNetworkActivity = std::move(E);
  }
  void SetOnGetListProcNetwork(TVLMEventGetListDetailTraffic E) {
    FOnGetListProcNetwork = std::move(E);
  }

  // The name of a TCP state number; "UNKNOWN" for numbers outside the table.
  std::string TCPStateName(uint32_t State) const;

  // The owner of a packet among this cycle's connection rows, then listening rows; null if none.
  const TVLMObjectDetailTraffic* FindPacketOwner(const TQVRecPacket& APacket) const;

 private:
  struct TOwnerInfo {
    std::string ProgramName;
    std::string PathFile;
  };

  void InitTCPStateDict();
  void ClearListListen() { FListListen.clear(); }
  void ClearListTCPConnection() { FListTCPConnection.clear(); }
  void FetchListening();
  void FetchListeningTCP();
  void FetchListeningUDP();
  void FetchTCPConnection();
  void FetchNetworkActivity(const TVLMListPacket& ListPacket);
  void FetchProcNetwork();

  // A new row carrying the adapter's index and name and the owner of `Pid`.
  std::unique_ptr<TVLMObjectDetailTraffic> NewOwnedRow(uint32_t Pid);
  // Reads one class of the TCP table into FTcpRows; raises EIpHlpError when it cannot.
  void ReadTcpTable(vlm::platform::TcpTableClass Class);
  void ReadTcp6Table(vlm::platform::TcpTableClass Class);  // into FTcp6Rows, the same way
  // A new owned row with both end points of a TCP table entry.
  std::unique_ptr<TVLMObjectDetailTraffic> NewTcpRow(const vlm::platform::TcpTableRow& Entry);
  std::unique_ptr<TVLMObjectDetailTraffic> NewTcpRow(const vlm::platform::Tcp6TableRow& Entry);
  // Program name and module path of a process, asked of the platform once per pid and cycle
  // (a machine with thousands of sockets has only a few owners).
  const TOwnerInfo& OwnerOf(uint32_t Pid);

  TVLMDetailList FListListen;
  TVLMDetailList FListTCPConnection;
  TVLMDetailList FListProcNetwork;
  TVLMDetailList FListNetworkActivity;
  vlm::platform::Platform& FOs;
  TVLMSystemNetAdapter* FParent = nullptr;
  uint16_t FAdapterIndex = 0;
  std::string FAdapterName;
  std::map<uint32_t, std::string> FTCPStateDict;
  TVLMEventGetListDetailTraffic FOnGetListListening;
  TVLMEventGetListDetailTraffic FOnGetListTCPConnection;
  TVLMEventGetListDetailTraffic FOnGetListNetworkActivity;
  TVLMEventGetListDetailTraffic FOnGetListProcNetwork;

  std::unordered_map<uint32_t, TOwnerInfo> FOwnerCache;  // this cycle's owners
  std::vector<vlm::platform::TcpTableRow> FTcpRows;      // reused buffers
  std::vector<vlm::platform::UdpTableRow> FUdpRows;
  std::vector<vlm::platform::Tcp6TableRow> FTcp6Rows;
  std::vector<vlm::platform::Udp6TableRow> FUdp6Rows;
};
