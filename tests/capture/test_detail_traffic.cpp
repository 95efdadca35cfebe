// The detail collector on the fake platform: rows built from the socket tables, packet owners,
// the life of activity rows and the per-process sums.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "capture/VLMSystemNetDetailTraffic.h"
#include "platform/fake/FakePlatform.h"
#include "tests/capture/PacketRecord.h"

using namespace vlm::platform;
using vlm::test::packet;

namespace {

// Returns the address in network byte order, as `s_addr` holds it, which is the form the fake
// socket table rows store.
uint32_t addr(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

// Fills the 16 bytes in network order from IPv6 text, so the long form "2001:db8:0:0:0:0:0:1" and
// "2001:db8::1" give the same value.
Ipv6Address addr6(const char* text) {
  Ipv6Address a{};
  inet_pton(AF_INET6, text, a.data());
  return a;
}

// Ports go through `htons`, so the rows hold network-order ports as the tables do; the listing and
// connection tests then expect host-order ports back from the collector.
TcpTableRow tcpRow(uint32_t state, const char* la, uint16_t lp, const char* ra, uint16_t rp,
                   uint32_t pid) {
  return {state, addr(la), htons(lp), addr(ra), htons(rp), pid};
}

// A machine with a browser (pid 100) connected from 10.0.0.1:40000 to 93.184.216.34:443, an ssh
// daemon (300) listening on 22, a resolver (200) on UDP 5353 whose process cannot be read but
// whose owner module answers, a TIME_WAIT socket (pid 0) and a socket in a state outside the
// table.
class DetailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears the fake's tables, processes and owners before this fixture fills them.
    fake.reset();
    fake.processes[100] = {"/usr/lib/firefox/firefox", "firefox"};
    fake.processes[300] = {"/usr/sbin/sshd", "sshd"};
    fake.owners[100] = {"firefox", "/usr/lib/firefox/firefox"};
    fake.owners[300] = {"sshd", "/usr/sbin/sshd"};
    // Pid 200 has an owner module but no process entry, which is the case the listing expects to
    // name "svchost.exe" while still taking the module path.
    fake.owners[200] = {"resolved", "/usr/lib/systemd/systemd-resolved"};
    fake.tcpRows = {
        tcpRow(kTcpEstablished, "10.0.0.1", 40000, "93.184.216.34", 443, 100),
        tcpRow(kTcpListen, "0.0.0.0", 22, "0.0.0.0", 0, 300),
        tcpRow(kTcpTimeWait, "10.0.0.1", 39000, "93.184.216.34", 80, 0),
        tcpRow(99, "10.0.0.1", 41000, "10.0.0.9", 25, 100),
    };
    fake.udpRows = {{addr("0.0.0.0"), htons(5353), 200}};
    detail.SetAdapterIndex(70002);  // 70002 mod 65536 = 4466
    detail.SetAdapterName("eth0");
  }

  // Program names of the current activity rows, in list order.
  std::vector<std::string> activityNames() const {
    std::vector<std::string> names;
    for (const auto& r : detail.ListNetworkActivity()) names.push_back(r->ProgramName());
    return names;
  }

  fake::FakePlatform fake;
  // The collector reads every table, process and owner through the fake platform above.
  TVLMSystemNetDetailTraffic detail{fake, nullptr};
};

}  // namespace

TEST_F(DetailTest, ListeningAndConnectionRowsComeFromTheTables) {
  // A null packet list builds only the table rows; no packets are merged into activity rows.
  detail.FetchDetailTraffic(nullptr);
  const auto& listen = detail.ListListen();
  // TCP listeners come first and UDP endpoints after them; the state-LISTEN row goes here and not
  // into the connection list.
  ASSERT_EQ(listen.size(), 2u);
  EXPECT_EQ(listen[0]->Protocol(), "TCP");
  EXPECT_EQ(listen[0]->ProgramName(), "sshd");
  EXPECT_EQ(listen[0]->PathFile(), "/usr/sbin/sshd");
  EXPECT_EQ(listen[0]->PID(), 300u);
  EXPECT_EQ(listen[0]->LocalAddress(), "0.0.0.0");
  EXPECT_EQ(listen[0]->LocalPort(), 22) << "host order";
  EXPECT_EQ(listen[0]->RemoteAddress(), "0.0.0.0");
  // A listening row is expected to report "UNKNOWN" even though its table state is LISTEN.
  EXPECT_EQ(listen[0]->TCPState(), "UNKNOWN");
  EXPECT_EQ(listen[1]->Protocol(), "UDP");
  EXPECT_EQ(listen[1]->LocalPort(), 5353);
  EXPECT_EQ(listen[1]->ProgramName(), "svchost.exe") << "unreadable process, owner module known";
  EXPECT_EQ(listen[1]->PathFile(), "/usr/lib/systemd/systemd-resolved");

  const auto& conn = detail.ListTCPConnection();
  // The LISTEN row is left out, which leaves three; ordering by local port gives 39000, 40000,
  // 41000, since all three share 10.0.0.1.
  ASSERT_EQ(conn.size(), 3u);  // sorted by local address and port
  EXPECT_EQ(conn[0]->LocalPort(), 39000);
  EXPECT_EQ(conn[0]->TCPState(), "TIME-WAIT");
  EXPECT_EQ(conn[0]->PID(), 0u);
  // Pid 0 has neither a process nor an owner entry, so the name falls back and the path is empty.
  EXPECT_EQ(conn[0]->ProgramName(), "Unknown Process") << "an owner no one can name";
  EXPECT_EQ(PidText(*conn[0]), "-");
  EXPECT_EQ(conn[0]->PathFile(), "");
  EXPECT_EQ(conn[1]->TCPState(), "ESTABLISHED");
  EXPECT_EQ(conn[1]->ProgramName(), "firefox");
  EXPECT_EQ(conn[1]->RemoteAddress(), "93.184.216.34");
  EXPECT_EQ(conn[1]->RemotePort(), 443);
  // Connection rows leave the protocol empty, unlike the listening rows.
  EXPECT_EQ(conn[1]->Protocol(), "");
  EXPECT_EQ(conn[2]->TCPState(), "UNKNOWN");
  for (const auto* list : {&listen, &conn})
    for (const auto& r : *list) {
      // Every row carries the adapter set in SetUp, with the index cut to 16 bits.
      EXPECT_EQ(r->AdapterIndex(), 4466);
      EXPECT_EQ(r->AdapterName(), "eth0");
    }

  // Rebuilt from scratch every cycle.
  fake.tcpRows.pop_back();
  // With the state-99 row gone from the table, the next cycle lists two connections: nothing
  // survives from the previous build.
  detail.FetchDetailTraffic(nullptr);
  EXPECT_EQ(detail.ListTCPConnection().size(), 2u);
  EXPECT_EQ(detail.ListListen().size(), 2u);
}

// IPv6 rows follow the IPv4 rows of each list; a link-local end carries its zone, and a captured
// packet (whose addresses have none) finds its owner through such an end.
TEST_F(DetailTest, IPv6RowsAndTheirPacketOwners) {
  // The first row's long-form address is expected back in compressed text; the link-local rows
  // carry the zone "eth0" on both ends.
  fake.tcp6Rows = {
      {kTcpEstablished, addr6("2001:db8:0:0:0:0:0:1"), "", htons(40100), addr6("2001:db8::99"), "",
       htons(443), 100},
      {kTcpEstablished, addr6("fe80::1"), "eth0", htons(2200), addr6("fe80::2"), "eth0",
       htons(50000), 300},
      {kTcpListen, addr6("::"), "", htons(8080), addr6("::"), "", 0, 100},
  };
  fake.udp6Rows = {{addr6("::1"), "", htons(323), 200}};
  detail.FetchDetailTraffic(nullptr);

  std::vector<std::string> listen, conn;
  for (const auto& r : detail.ListListen())
    listen.push_back(r->Protocol() + " " + r->LocalAddress() + " " +
                     std::to_string(r->LocalPort()) + " " + std::to_string(r->PID()));
  for (const auto& r : detail.ListTCPConnection())
    conn.push_back(r->LocalAddress() + " " + std::to_string(r->LocalPort()) + " " +
                   r->RemoteAddress() + " " + std::to_string(r->RemotePort()) + " " +
                   r->TCPState() + " " + r->ProgramName());
  // Within each protocol, IPv4 rows come before IPv6 rows: TCP v4, TCP v6, UDP v4, UDP v6.
  EXPECT_EQ(listen, (std::vector<std::string>{"TCP 0.0.0.0 22 300", "TCP :: 8080 100",
                                              "UDP 0.0.0.0 5353 200", "UDP ::1 323 200"}));
  // The link-local ends are printed with their zone appended as "%eth0".
  EXPECT_EQ(conn, (std::vector<std::string>{
                      "10.0.0.1 39000 93.184.216.34 80 TIME-WAIT Unknown Process",
                      "10.0.0.1 40000 93.184.216.34 443 ESTABLISHED firefox",
                      "10.0.0.1 41000 10.0.0.9 25 UNKNOWN firefox",
                      "2001:db8::1 40100 2001:db8::99 443 ESTABLISHED firefox",
                      "fe80::1%eth0 2200 fe80::2%eth0 50000 ESTABLISHED sshd",
                  }));

  struct OwnerCase {
    const char* name;
    TQVRecPacket p;
    uint32_t pid;
  };
  // Addresses are compared whole: "fe80::" is a textual prefix of "fe80::1", yet that packet must
  // find no owner (pid 0).
  const OwnerCase cases[] = {
      {"sent on the global connection",
       packet("TCP", "2001:db8::1", 40100, "2001:db8::99", 443, 80, true), 100},
      {"received on the link-local connection, no zone in the packet",
       packet("TCP", "fe80::2", 50000, "fe80::1", 2200, 80, false), 300},
      {"a link-local address that only starts like the row's",
       packet("TCP", "fe80::2", 50000, "fe80::", 2200, 80, false), 0},
      {"to the IPv6 listener's port", packet("TCP", "2001:db8::5", 1234, "::", 8080, 80, false),
       100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new collector, because activity rows outlive a cycle and would carry over
    // from earlier cases.
    TVLMSystemNetDetailTraffic fresh(fake, nullptr);
    TVLMListPacket list{c.p};
    fresh.FetchDetailTraffic(&list);
    ASSERT_EQ(fresh.ListNetworkActivity().size(), 1u);
    EXPECT_EQ(fresh.ListNetworkActivity()[0]->PID(), c.pid);
  }
}

TEST_F(DetailTest, StateNames) {
  // Numbers 1 to 12 have names; 0 and 13 fall outside the table and both give "UNKNOWN".
  const std::pair<uint32_t, const char*> table[] = {
      {1, "CLOSED"},     {2, "LISTEN"},      {3, "SYN-SENT"},   {4, "SYN-RCVD"}, {5, "ESTABLISHED"},
      {6, "FIN-WAIT1"},  {7, "FIN-WAIT2"},   {8, "CLOSE-WAIT"}, {9, "CLOSING"},  {10, "LAST-ACK"},
      {11, "TIME-WAIT"}, {12, "DELETE-TCB"}, {0, "UNKNOWN"},    {13, "UNKNOWN"},
  };
  for (auto [n, name] : table) EXPECT_EQ(detail.TCPStateName(n), name) << n;
}

TEST_F(DetailTest, PacketOwners) {
  struct OwnerCase {
    const char* name;
    TQVRecPacket p;
    uint32_t pid;
    const char* program;
  };
  // The arguments to packet are protocol, local address and port, remote address and port, size,
  // and the sent flag; a received packet's remote side is this machine's end.
  const OwnerCase cases[] = {
      {"sent on the connection", packet("TCP", "10.0.0.1", 40000, "93.184.216.34", 443, 60, true),
       100, "firefox"},
      {"received on the connection (sides swapped)",
       packet("TCP", "93.184.216.34", 443, "10.0.0.1", 40000, 1500, false), 100, "firefox"},
      {"received with the sent flag does not match the connection",
       packet("TCP", "93.184.216.34", 443, "10.0.0.1", 40000, 1500, true), 0, "Unknown Process"},
      {"tcp to the listener's port", packet("TCP", "10.0.0.7", 50000, "10.0.0.1", 22, 80, false),
       300, "sshd"},
      {"udp from the endpoint's port, any addresses",
       packet("UDP", "10.0.0.1", 5353, "224.0.0.251", 5353, 90, true), 200, "svchost.exe"},
      {"udp to the endpoint's port", packet("UDP", "10.9.9.9", 1234, "10.0.0.1", 5353, 90, false),
       200, "svchost.exe"},
      {"tcp on the udp endpoint's port",
       packet("TCP", "10.9.9.9", 1234, "10.0.0.1", 5353, 90, false), 0, "Unknown Process"},
      {"icmp (ports 0)", packet("ICMP", "10.0.0.1", 0, "10.0.0.2", 0, 98, true), 0,
       "Unknown Process"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TVLMSystemNetDetailTraffic fresh(fake, nullptr);
    TVLMListPacket list{c.p};
    fresh.FetchDetailTraffic(&list);
    ASSERT_EQ(fresh.ListNetworkActivity().size(), 1u);
    const auto& row = fresh.ListNetworkActivity()[0];
    EXPECT_EQ(row->PID(), c.pid);
    EXPECT_EQ(row->ProgramName(), c.program);
    // Activity ports keep the packet's network order.
    EXPECT_EQ(row->LocalPort(), c.p.intLocalPort);
    EXPECT_EQ(row->RemotePort(), c.p.intRemotePort);
    EXPECT_EQ(row->FlagSent(), c.p.flagSent);
    EXPECT_EQ(row->Protocol(), c.p.strPacketType);
    // The size goes to Tx when the packet was sent and to Rx otherwise; the total is always the
    // full size.
    EXPECT_EQ(row->TxSpeed(), c.p.flagSent ? c.p.wrdPacketSize : 0u);
    EXPECT_EQ(row->RxSpeed(), c.p.flagSent ? 0u : c.p.wrdPacketSize);
    EXPECT_EQ(row->TotalSpeed(), c.p.wrdPacketSize);
    EXPECT_FALSE(row->NeedToBeFree());
    // The path comes from the owner module, so pid 200 gets the resolver path even though its
    // process cannot be read; the ternary keeps pid 0 from adding an entry to owners.
    EXPECT_EQ(row->PathFile(), c.pid ? fake.owners[c.pid].modulePath : "");
  }
}

TEST_F(DetailTest, ActivityRowLife) {
  const auto flow = packet("TCP", "10.0.0.1", 40000, "93.184.216.34", 443, 500, true);
  // `none` is an empty list, which is not the same as a null pointer: it still runs the merge and
  // zeroes speeds.
  TVLMListPacket one{flow}, none;
  detail.FetchDetailTraffic(&one);
  ASSERT_EQ(detail.ListNetworkActivity().size(), 1u);
  EXPECT_EQ(detail.ListNetworkActivity()[0]->TxSpeed(), 500u);

  // The next cycle without packets shows the row once with 0 bytes...
  detail.FetchDetailTraffic(&none);
  ASSERT_EQ(detail.ListNetworkActivity().size(), 1u);
  EXPECT_EQ(detail.ListNetworkActivity()[0]->TotalSpeed(), 0u);
  EXPECT_TRUE(detail.ListNetworkActivity()[0]->NeedToBeFree());
  // ...and the cycle after removes it.
  detail.FetchDetailTraffic(&none);
  EXPECT_TRUE(detail.ListNetworkActivity().empty());

  // A row refreshed in time lives on; its owner is the one found when it was made.
  detail.FetchDetailTraffic(&one);
  // The table now names pid 300, but the live row keeps pid 100 because the owner is looked up
  // only when the row is made.
  fake.tcpRows[0].owningPid = 300;
  detail.FetchDetailTraffic(&one);
  ASSERT_EQ(detail.ListNetworkActivity().size(), 1u);
  EXPECT_EQ(detail.ListNetworkActivity()[0]->PID(), 100u);
  EXPECT_EQ(detail.ListNetworkActivity()[0]->TxSpeed(), 500u);
  // Once gone and back, the owner is looked up again.
  detail.FetchDetailTraffic(&none);
  // Two empty cycles remove the row: the first zeroes it and marks it, the second drops it.
  detail.FetchDetailTraffic(&none);
  detail.FetchDetailTraffic(&one);
  EXPECT_EQ(detail.ListNetworkActivity()[0]->PID(), 300u);

  // No packet list at all: no merge, rows keep their values.
  detail.FetchDetailTraffic(nullptr);
  EXPECT_EQ(detail.ListNetworkActivity()[0]->TxSpeed(), 500u);
}

TEST_F(DetailTest, TcpAndUdpOnTheSameEndpointsShareARow) {
  // Both packets carry the same four endpoint fields, so they share one row whatever their
  // protocol and direction; the row keeps the first packet's protocol.
  TVLMListPacket list{packet("UDP", "10.0.0.1", 7000, "10.0.0.2", 7001, 100, true),
                      packet("TCP", "10.0.0.1", 7000, "10.0.0.2", 7001, 40, false)};
  detail.FetchDetailTraffic(&list);
  ASSERT_EQ(detail.ListNetworkActivity().size(), 1u);
  const auto& row = detail.ListNetworkActivity()[0];
  EXPECT_EQ(row->Protocol(), "UDP");
  EXPECT_EQ(row->TxSpeed(), 100u);
  EXPECT_EQ(row->RxSpeed(), 40u);
  EXPECT_EQ(row->TotalSpeed(), 140u);
}

TEST_F(DetailTest, ProcessSums) {
  // Firefox gets 100 sent and 1000 received; the ICMP packet (98 bytes sent) and the UDP packet on
  // port 9 (50 bytes received) have no owner.
  TVLMListPacket first{
      packet("TCP", "10.0.0.1", 40000, "93.184.216.34", 443, 100, true),
      packet("TCP", "93.184.216.34", 443, "10.0.0.1", 40000, 1000, false),
      packet("ICMP", "10.0.0.1", 0, "10.0.0.2", 0, 98, true),
      packet("UDP", "10.9.9.9", 9, "10.0.0.1", 9, 50, false),
  };
  detail.FetchDetailTraffic(&first);
  // A reference to the collector's own list, so the checks after later cycles read the updated
  // rows.
  const auto& procs = detail.ListProcNetwork();
  ASSERT_EQ(procs.size(), 2u);
  EXPECT_EQ(procs[0]->PID(), 100u);
  EXPECT_EQ(procs[0]->ProgramName(), "firefox");
  EXPECT_EQ(procs[0]->PathFile(), "/usr/lib/firefox/firefox");
  EXPECT_EQ(procs[0]->TxSpeed(), 100u);
  EXPECT_EQ(procs[0]->RxSpeed(), 1000u);
  EXPECT_EQ(procs[0]->TotalSpeed(), 1100u);
  EXPECT_EQ(procs[0]->TotalBandwidth(), 1100u);
  // Every ownerless row adds into one row of pid 0, named after the first of them.
  EXPECT_EQ(procs[1]->PID(), 0u);
  EXPECT_EQ(procs[1]->ProgramName(), "Unknown Process");
  EXPECT_EQ(procs[1]->TxSpeed(), 98u);
  EXPECT_EQ(procs[1]->RxSpeed(), 50u);
  EXPECT_EQ(procs[1]->TotalBandwidth(), 148u) << "equal to Tx + Rx right after creation";

  TVLMListPacket second{packet("TCP", "93.184.216.34", 443, "10.0.0.1", 40000, 400, false)};
  // Speeds are per cycle (Rx 400, Tx 0), while bandwidth accumulates: Rx 1000 + 400 = 1400, Tx
  // stays 100, total 1500.
  detail.FetchDetailTraffic(&second);
  EXPECT_EQ(procs[0]->RxSpeed(), 400u);
  EXPECT_EQ(procs[0]->TxSpeed(), 0u);
  EXPECT_EQ(procs[0]->RxBandwidth(), 1400u);
  EXPECT_EQ(procs[0]->TxBandwidth(), 100u);
  EXPECT_EQ(procs[0]->TotalBandwidth(), 1500u);

  // An empty cycle: speeds 0, bandwidth kept; process rows never go.
  TVLMListPacket none;
  // Activity rows expire after these cycles, but process rows stay with their speeds at 0 and
  // their bandwidth kept.
  for (int i = 0; i < 3; ++i) detail.FetchDetailTraffic(&none);
  ASSERT_EQ(procs.size(), 2u);
  EXPECT_EQ(procs[0]->TotalSpeed(), 0u);
  EXPECT_EQ(procs[0]->TotalBandwidth(), 1500u);
  EXPECT_EQ(procs[1]->TotalBandwidth(), 148u);
}

TEST_F(DetailTest, TableFailuresLeaveTheCycle) {
  detail.FetchDetailTraffic(nullptr);
  ASSERT_EQ(detail.ListTCPConnection().size(), 3u);

  // The UDP table fails: the TCP listeners read before it stay, the connections are not rebuilt.
  fake.udpTableStatus = {kErrorNotSupported, 0};
  // Dropping the state-99 row makes any rebuild visible: a rebuilt connection list would hold two
  // rows, not three.
  fake.tcpRows.pop_back();
  try {
    detail.FetchDetailTraffic(nullptr);
    FAIL() << "no exception";
  } catch (const EIpHlpError& e) {
    // The error text names the failing table function.
    EXPECT_STREQ(e.what(),
                 "Function GetExtendedUdpTable is not supported by the operating system.");
  }
  EXPECT_EQ(detail.ListListen().size(), 1u);
  EXPECT_EQ(detail.ListTCPConnection().size(), 3u)
      << "not rebuilt: the state-99 row is still there";

  fake.udpTableStatus = {};
  // A TCP table status with an OS error number surfaces as EOSError, and the listening list is
  // expected to be empty afterwards.
  fake.tcpTableStatus = {31, EACCES};
  EXPECT_THROW(detail.FetchDetailTraffic(nullptr), EOSError);
  EXPECT_TRUE(detail.ListListen().empty());
}

TEST_F(DetailTest, ListsGoToTheirListenersInOrder) {
  TVLMListPacket list{packet("UDP", "10.0.0.1", 5353, "224.0.0.251", 5353, 90, true)};
  detail.FetchDetailTraffic(&list);
  // Records each callback's name and the address of the list it received, to check both order and
  // identity.
  std::vector<std::pair<std::string, const TVLMDetailList*>> calls;
  detail.SetOnGetListListening([&](const TVLMDetailList& l) { calls.push_back({"listen", &l}); });
  detail.SetOnGetListTCPConnection([&](const TVLMDetailList& l) { calls.push_back({"tcp", &l}); });
  detail.SetOnGetListNetworkActivity([&](const TVLMDetailList& l) {
    calls.push_back({"activity", &l});
  });
  detail.SetOnGetListProcNetwork([&](const TVLMDetailList& l) { calls.push_back({"proc", &l}); });
  detail.UpdateGUIDetailTraffic();
  ASSERT_EQ(calls.size(), 4u);
  // The callbacks receive the collector's own lists, not copies, in the order listen, tcp,
  // activity, proc.
  EXPECT_EQ(calls[0], std::make_pair(std::string("listen"), &detail.ListListen()));
  EXPECT_EQ(calls[1], std::make_pair(std::string("tcp"), &detail.ListTCPConnection()));
  EXPECT_EQ(calls[2], std::make_pair(std::string("activity"), &detail.ListNetworkActivity()));
  EXPECT_EQ(calls[3], std::make_pair(std::string("proc"), &detail.ListProcNetwork()));
  // An empty function clears that callback; the other three are still called.
  detail.SetOnGetListListening({});
  calls.clear();
  detail.UpdateGUIDetailTraffic();
  EXPECT_EQ(calls.size(), 3u);
}
