// The detail and sniffing windows offscreen on the scripted machine: the collector's lists come
// from the fake socket tables and from packets handed to the adapter as its sniffer would, and
// every cycle is run by hand (detail step, then the GUI step).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

#include <chrono>
#include <filesystem>
#include <thread>

#include <pcap/dlt.h>

#include "QvorShareLib/LibUtils/QvorNetSnifferHelper.h"
#include "QvorShareLib/LibUtils/QvorNetSnifferLink.h"
#include "tests/capture/FrameBuilder.h"
#include "tests/capture/PacketRecord.h"
#include "tests/support/TempDir.h"
#include "tests/ui/WindowFixture.h"
#include "ui/HexView.h"
#include "ui/VLMDetailListModel.h"
#include "ui/VLMFormDetailAdapter.h"
#include "ui/VLMFormSniffingAdapter.h"

using namespace vlm::test;
using vlm::platform::TcpTableRow;
using F = TVLMFormDetailAdapter;

namespace {

uint32_t Addr(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

TcpTableRow Tcp(uint32_t state, const char* la, uint16_t lp, const char* ra, uint16_t rp,
                uint32_t pid) {
  return {state, Addr(la), htons(lp), Addr(ra), htons(rp), pid};
}

// Adapter 2 holds 10.9.0.2 and adapter 3 10.9.1.2 (see the engine fixture). A browser (pid 100)
// is connected from adapter 2's address and over loopback; sshd (300) listens on every address,
// cupsd (400) on loopback, a web server (500) on adapter 3's address only; a TIME-WAIT socket has
// no owner.
class DetailWindow : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    fake().with([](auto& f) {
      f.processes[100] = {"/usr/lib/firefox/firefox", "firefox"};
      f.processes[300] = {"/usr/sbin/sshd", "sshd"};
      f.processes[400] = {"/usr/sbin/cupsd", "cupsd"};
      f.processes[500] = {"/usr/sbin/nginx", "nginx"};
      f.owners[100] = {"firefox", "/usr/lib/firefox/firefox"};
      f.owners[300] = {"sshd", "/usr/sbin/sshd"};
      using namespace vlm::platform;
      f.tcpRows = {
          Tcp(kTcpListen, "0.0.0.0", 22, "0.0.0.0", 0, 300),
          Tcp(kTcpListen, "10.9.1.2", 80, "0.0.0.0", 0, 500),
          Tcp(kTcpListen, "127.0.0.1", 631, "0.0.0.0", 0, 400),
          Tcp(kTcpEstablished, "10.9.0.2", 40000, "93.184.216.34", 443, 100),
          Tcp(kTcpTimeWait, "10.9.0.2", 39000, "93.184.216.34", 80, 0),
          Tcp(kTcpEstablished, "127.0.0.1", 5000, "127.0.0.1", 6000, 100),
          Tcp(kTcpSynSent, "10.9.1.2", 41000, "10.9.1.9", 25, 500),
      };
      f.udpRows = {{Addr("0.0.0.0"), htons(5353), 300}};
    });
    system = MakeSystem();
    // The detail thread's first pass is over before any adapter is marked: from then on only
    // the test runs detail cycles.
    while (system->NetMonitor()->TimerDetailTraffic()->HandOvers() < 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    adapter = system->NetMonitor()->GetNetAdapter(2);
    ASSERT_NE(adapter, nullptr);
    window = std::make_unique<TVLMFormDetailAdapter>(*system);
    window->show();
  }

  void TearDown() override {
    window.reset();
    system.reset();
    WindowTest::TearDown();
  }

  // One detail cycle of `a` with these packets, then its hand-over to the window.
  void Cycle(TVLMSystemNetAdapter* a, const std::vector<TQVRecPacket>& packets = {}) {
    for (const auto& p : packets) a->DoPacketReceived(p);
    a->UpdateDetailTraffic();
    a->UpdateGUIDetailTraffic();
  }

  // The shown texts of a list, row by row, in the view's order.
  static std::vector<QStringList> Rows(QTableView* view) {
    std::vector<QStringList> rows;
    auto* m = view->model();
    for (int r = 0; r < m->rowCount(); ++r) {
      QStringList row;
      for (int c = 0; c < m->columnCount(); ++c) row << m->index(r, c).data().toString();
      rows.push_back(row);
    }
    return rows;
  }

  static void DoubleClick(QTableView* view, int row) {
    QApplication::processEvents();  // the page's layout, once it is the current one
    const QModelIndex index = view->model()->index(row, 0);
    const QRect rect = view->visualRect(index);
    ASSERT_TRUE(view->isVisible() && rect.isValid() &&
                view->viewport()->rect().contains(rect.center()));
    // As a window system delivers it: a click, then the second press as a double-click.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center());
  }

  std::unique_ptr<TVLMSystem> system;
  TVLMSystemNetAdapter* adapter = nullptr;
  std::unique_ptr<TVLMFormDetailAdapter> window;
};

}  // namespace

TEST_F(DetailWindow, FourPagesFillAndOnlyTheActivePageWorks) {
  window->SetAdapterIndex(2);
  EXPECT_EQ(window->windowTitle(), "Detail Network Traffic");
  EXPECT_EQ(window->LblAdapter->text(), "veth (vfake0)");
  EXPECT_TRUE(adapter->ActiveSniffing());
  EXPECT_EQ(window->ListLocalAddress(),
            (QStringList{"0.0.0.0", "127.0.0.1", "::", "::1", "10.9.0.2"}));
  EXPECT_EQ(window->PcgMain->currentIndex(), F::pgProcessNetActivity);
  EXPECT_FALSE(window->LblCapture->isVisible());

  // Process page: one row per process, Bandw. columns add up; other pages stay untouched.
  const auto sent = packet("TCP", "10.9.0.2", 40000, "93.184.216.34", 443, 1000, true);
  const auto received = packet("TCP", "93.184.216.34", 443, "10.9.0.2", 40000, 3000, false);
  Cycle(adapter, {sent, received});
  Cycle(adapter, {sent});
  ASSERT_EQ(Rows(window->LvwMain).size(), 1u);
  EXPECT_EQ(Rows(window->LvwMain)[0], (QStringList{"firefox", "/usr/lib/firefox/firefox", "100",
                                                   "1000", "0", "1000", "2000", "3000", "5000"}));
  EXPECT_EQ(window->LblInfoNumberProcess->text(), "1 Process records");
  EXPECT_EQ(window->LblInfoTotalTx->text(), "1000 Bytes/s");
  EXPECT_EQ(window->ModelTCP->Count(), 0);
  EXPECT_EQ(window->ModelListening->Count(), 0);
  EXPECT_EQ(window->ModelNetworkActivity->Count(), 0);

  // Listening: local addresses only, 0.0.0.0 and 127.0.0.1 shown by name.
  window->PcgMain->setCurrentIndex(F::pgListeningPorts);
  Cycle(adapter);
  EXPECT_EQ(Rows(window->LvwListening),
            (std::vector<QStringList>{
                {"sshd", "/usr/sbin/sshd", "300", "Unspecified/0.0.0.0", "22", "TCP"},
                {"cupsd", "", "400", "Loopback", "631", "TCP"},
                {"sshd", "/usr/sbin/sshd", "300", "Unspecified/0.0.0.0", "5353", "UDP"}}));
  EXPECT_EQ(window->LblInfoListeningNumRecord->text(), "3 records");

  // TCP: the other adapter's connection is left out; an unknown owner is "Unknown Process", "-".
  window->PcgMain->setCurrentIndex(F::pgNetworkConnection);
  Cycle(adapter);
  EXPECT_EQ(Rows(window->LvwTCP),
            (std::vector<QStringList>{
                {"Unknown Process", "-", "10.9.0.2", "39000", "93.184.216.34", "80", "TIME-WAIT"},
                {"firefox", "100", "10.9.0.2", "40000", "93.184.216.34", "443", "ESTABLISHED"},
                {"firefox", "100", "Loopback", "5000", "Loopback", "6000", "ESTABLISHED"}}));
  EXPECT_EQ(window->LblInfoTCPConnectionNumRecord->text(), "3 connection records");
  EXPECT_EQ(window->LblInfoEstablished->text(), "2");

  // A row follows its connection's state, in place: the selection stays on it.
  window->LvwTCP->selectRow(1);
  fake().with([](auto& f) { f.tcpRows[3].state = vlm::platform::kTcpFinWait1; });
  Cycle(adapter);
  EXPECT_EQ(Rows(window->LvwTCP)[1][6], "FIN-WAIT1");
  EXPECT_EQ(window->LblInfoFinState->text(), "1");
  EXPECT_EQ(window->LblInfoEstablished->text(), "1");
  ASSERT_EQ(window->LvwTCP->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(window->LvwTCP->selectionModel()->selectedRows()[0].row(), 1);
  // A connection that is gone is marked at once and removed at the next cycle.
  fake().with([](auto& f) { f.tcpRows.erase(f.tcpRows.begin() + 4); });
  Cycle(adapter);
  EXPECT_EQ(window->ModelTCP->Count(), 3);
  Cycle(adapter);
  EXPECT_EQ(window->ModelTCP->Count(), 2);

  // Network activity: flows between the same two addresses share one row holding the sum of the
  // cycle's flows. A pair with a local address goes to the upper list; a broadcast from this
  // computer and traffic from 0.0.0.0 go to the lower list.
  window->PcgMain->setCurrentIndex(F::pgNetworkActivity);
  Cycle(adapter, {packet("TCP", "10.9.0.2", 40000, "93.184.216.34", 443, 100, true),
                  packet("TCP", "10.9.0.2", 40001, "93.184.216.34", 443, 50, true),
                  packet("TCP", "93.184.216.34", 443, "10.9.0.2", 40000, 70, false),
                  packet("UDP", "10.9.0.2", 137, "255.255.255.255", 137, 90, true),
                  packet("UDP", "0.0.0.0", 68, "255.255.255.255", 67, 300, false)});
  EXPECT_EQ(Rows(window->LvwNetworkActivity),
            (std::vector<QStringList>{
                {"firefox", "100", "10.9.0.2", "93.184.216.34", "150", "70", "220"}}));
  EXPECT_EQ(Rows(window->LvwForwNetworkActivity),
            (std::vector<QStringList>{
                {"Unknown Process", "-", "10.9.0.2", "255.255.255.255", "90", "0", "90"},
                {"Unknown Process", "-", "255.255.255.255", "0.0.0.0", "0", "300", "300"}}));
  EXPECT_EQ(window->LblInfoNetActivityRecords->text(), "3 activity records");
  EXPECT_EQ(window->LblInfoTotalTxNetActivity->text(), "240 Bytes/s");
  EXPECT_EQ(window->LblInfoTotalRxNetActivity->text(), "370 Bytes/s");
  // The next cycle brings nothing new: the collector reports its rows at 0, then none, and an
  // empty list empties both lists at once.
  Cycle(adapter);
  EXPECT_EQ(Rows(window->LvwNetworkActivity)[0][6], "0");
  Cycle(adapter);
  EXPECT_EQ(window->ModelNetworkActivity->Count() + window->ModelForwNetworkActivity->Count(), 0);

  // The process page did not move while hidden; it catches up once shown.
  EXPECT_EQ(Rows(window->LvwMain)[0][6], "2000");
  window->PcgMain->setCurrentIndex(F::pgProcessNetActivity);
  Cycle(adapter);
  EXPECT_EQ(Rows(window->LvwMain)[0][6], "2100") << "the 40001 flow had no owner";
}

// IPv6: the adapter's addresses join the local-address list, its link-local one with the zone the
// socket tables write; the TCP page shows the adapter's IPv6 connections (a link-local one of
// another interface is not the adapter's), and a packet of its link-local flow (no zone) is
// shown on the local side.
TEST_F(DetailWindow, IPv6AddressesAndConnectionsOfTheAdapter) {
  auto six = [](const char* text) {
    vlm::platform::Ipv6Address a{};
    inet_pton(AF_INET6, text, a.data());
    return a;
  };
  fake().with([&](auto& f) {
    for (auto& a : f.adapters)
      if (a.index == 2)
        a.ipv6AddressList = {{six("2001:db8::2"), 64, "global"}, {six("fe80::2"), 64, "link"}};
    using namespace vlm::platform;
    f.tcp6Rows = {
        {kTcpEstablished, six("2001:db8::2"), "", htons(40100), six("2001:db8::99"), "", htons(443),
         100},
        {kTcpEstablished, six("fe80::2"), "vfake0", htons(2200), six("fe80::7"), "vfake0",
         htons(50000), 300},
        {kTcpEstablished, six("fe80::2"), "vfake1", htons(2201), six("fe80::8"), "vfake1",
         htons(50001), 300},
        {kTcpEstablished, six("::1"), "", htons(7000), six("::1"), "", htons(7001), 100},
    };
  });
  adapter->ReInitSelfAdapterInfo();
  window->SetAdapterIndex(2);
  EXPECT_EQ(window->ListLocalAddress(), (QStringList{"0.0.0.0", "127.0.0.1", "::", "::1",
                                                     "10.9.0.2", "2001:db8::2", "fe80::2%vfake0"}));

  window->PcgMain->setCurrentIndex(F::pgNetworkConnection);
  Cycle(adapter);
  std::vector<QStringList> six6;
  for (const auto& row : Rows(window->LvwTCP))
    if (row[2].contains(QLatin1Char(':')) || (row[2] == "Loopback" && row[3] == "7000"))
      six6.push_back(row);
  EXPECT_EQ(six6,
            (std::vector<QStringList>{
                {"firefox", "100", "Loopback", "7000", "Loopback", "7001", "ESTABLISHED"},
                {"firefox", "100", "2001:db8::2", "40100", "2001:db8::99", "443", "ESTABLISHED"},
                {"sshd", "300", "fe80::2%vfake0", "2200", "fe80::7%vfake0", "50000", "ESTABLISHED"},
            }));

  EXPECT_TRUE(window->IsLocalAddress(std::string("fe80::2"))) << "a captured packet's address";
  EXPECT_FALSE(window->IsLocalAddress(std::string("fe80::2%vfake1")));
  EXPECT_FALSE(window->IsLocalAddress(std::string("fe80::")));
}

TEST_F(DetailWindow, DoubleClickOpensTheSniffingFormWithTheRowsFilter) {
  window->SetAdapterIndex(2);
  window->PcgMain->setCurrentIndex(F::pgNetworkActivity);
  auto flow = packet("TCP", "10.9.0.2", 40000, "93.184.216.34", 443, 100, true);
  Cycle(adapter, {flow});
  ASSERT_EQ(window->ModelNetworkActivity->Count(), 1);
  DoubleClick(window->LvwNetworkActivity, 0);
  TVLMFormSniffingAdapter* sniffing = window->SniffingForm();
  ASSERT_NE(sniffing, nullptr);
  EXPECT_TRUE(sniffing->isVisible());
  EXPECT_TRUE(sniffing->isModal());
  EXPECT_EQ(sniffing->windowTitle(), "Adapter Sniffing Monitor Form");
  EXPECT_EQ(sniffing->EdtPID->text(), "100");
  EXPECT_EQ(sniffing->EdtProgramName->text(), "firefox");
  EXPECT_EQ(sniffing->EdtSrcAddress->text(), "10.9.0.2");
  EXPECT_EQ(sniffing->EdtDestAddress->text(), "93.184.216.34");
  EXPECT_EQ(sniffing->SdtSrcPort->value(), 0);
  EXPECT_EQ(sniffing->CbxPacketType->currentText(), "ALL");
  EXPECT_FALSE(sniffing->EdtSrcAddress->isEnabled());

  // Packets of that direction are kept; the reverse direction is not. The first tick shows the
  // first one; later ones only raise the count.
  flow.DataBuf = {'G', 'E', 'T', ' ', '/'};
  adapter->DoPacketReceived(flow);
  adapter->DoPacketReceived(packet("TCP", "93.184.216.34", 443, "10.9.0.2", 40000, 60, false));
  auto second = flow;
  second.DataBuf = {};
  adapter->DoPacketReceived(second);
  EXPECT_EQ(sniffing->KeptPackets(), 2);
  sniffing->TimMainTimer();
  EXPECT_EQ(sniffing->LblValueNumPacket->text(), "2 Packets");
  EXPECT_EQ(sniffing->MPHMain->Data(), QByteArray("GET /"));
  ASSERT_EQ(sniffing->lvwPacketProperties->topLevelItemCount(), 10);
  EXPECT_EQ(sniffing->lvwPacketProperties->topLevelItem(0)->text(1), "1");
  EXPECT_EQ(sniffing->lvwPacketProperties->topLevelItem(5)->text(0), "Local Port");
  EXPECT_EQ(sniffing->lvwPacketProperties->topLevelItem(5)->text(1), "40000");
  QTest::mouseClick(sniffing->BtnNextPacket, Qt::LeftButton);
  EXPECT_EQ(sniffing->CountShow(), 1);
  EXPECT_TRUE(sniffing->MPHMain->Data().isEmpty()) << "an empty data buffer, an empty view";
  QTest::mouseClick(sniffing->BtnNextPacket, Qt::LeftButton);
  EXPECT_EQ(sniffing->CountShow(), 1) << "already the last";
  QTest::mouseClick(sniffing->BtnOK, Qt::LeftButton);
  EXPECT_FALSE(sniffing->isVisible());
  EXPECT_EQ(sniffing->KeptPackets(), 0);
  adapter->DoPacketReceived(flow);
  EXPECT_EQ(sniffing->KeptPackets(), 0) << "closed: packets are dropped";

  // From a TCP row: the raw addresses (not "Loopback"), both ports, type TCP, not modal.
  window->PcgMain->setCurrentIndex(F::pgNetworkConnection);
  Cycle(adapter);
  int loopback = -1;
  const auto rows = Rows(window->LvwTCP);
  for (size_t r = 0; r < rows.size(); ++r)
    if (rows[r][2] == "Loopback") loopback = static_cast<int>(r);
  ASSERT_GE(loopback, 0);
  DoubleClick(window->LvwTCP, loopback);
  EXPECT_TRUE(sniffing->isVisible());
  EXPECT_FALSE(sniffing->isModal());
  EXPECT_EQ(sniffing->EdtSrcAddress->text(), "127.0.0.1");
  EXPECT_EQ(sniffing->SdtSrcPort->value(), 5000);
  EXPECT_EQ(sniffing->EdtDestAddress->text(), "127.0.0.1");
  EXPECT_EQ(sniffing->SdtDestPort->value(), 6000);
  EXPECT_EQ(sniffing->CbxPacketType->currentText(), "TCP");
  adapter->DoPacketReceived(packet("TCP", "127.0.0.1", 5000, "127.0.0.1", 6000, 66, true));
  adapter->DoPacketReceived(packet("UDP", "127.0.0.1", 5000, "127.0.0.1", 6000, 66, true));
  adapter->DoPacketReceived(packet("TCP", "127.0.0.1", 5001, "127.0.0.1", 6000, 66, true));
  EXPECT_EQ(sniffing->KeptPackets(), 1);

  // At most 100,000 packets are kept: the oldest go.
  const auto loop = packet("TCP", "127.0.0.1", 5000, "127.0.0.1", 6000, 66, true);
  for (int i = 0; i < TVLMFormSniffingAdapter::kMaxKeptPackets + 10; ++i)
    adapter->DoPacketReceived(loop);
  EXPECT_EQ(sniffing->KeptPackets(), TVLMFormSniffingAdapter::kMaxKeptPackets);
  sniffing->done(QDialog::Accepted);
}

TEST_F(DetailWindow, RebindingReleasesTheFirstAdapterAndClosingReleasesTheLast) {
  TVLMSystemNetAdapter* other = system->NetMonitor()->GetNetAdapter(3);
  ASSERT_NE(other, nullptr);
  window->SetAdapterIndex(2);
  window->PcgMain->setCurrentIndex(F::pgNetworkConnection);
  Cycle(adapter);
  EXPECT_EQ(window->ModelTCP->Count(), 3);

  window->SetAdapterIndex(3);
  EXPECT_FALSE(adapter->ActiveSniffing()) << "the first adapter is released";
  EXPECT_TRUE(other->ActiveSniffing());
  EXPECT_EQ(window->ModelTCP->Count(), 0) << "binding empties the lists";
  Cycle(adapter);
  EXPECT_EQ(window->ModelTCP->Count(), 0) << "the first adapter's detail no longer arrives";
  Cycle(other);
  EXPECT_EQ(Rows(window->LvwTCP),
            (std::vector<QStringList>{
                {"nginx", "500", "10.9.1.2", "41000", "10.9.1.9", "25", "SYN-SENT"},
                {"firefox", "100", "Loopback", "5000", "Loopback", "6000", "ESTABLISHED"}}));
  EXPECT_EQ(window->LblInfoSynState->text(), "1");

  QTest::mouseClick(window->btnOK, Qt::LeftButton);
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(other->ActiveSniffing());
  EXPECT_EQ(window->Adapter(), nullptr);
  Cycle(other);
  EXPECT_EQ(window->ModelTCP->Count(), 2) << "rows stay after closing, unfed";

  // A double-click with no adapter index does nothing.
  TVLMFormDetailAdapter unbound(*system);
  unbound.show();
  unbound.PcgMain->setCurrentIndex(F::pgNetworkConnection);
  unbound.ModelTCP->Append({"x", "1", "a", "1", "b", "2", "ESTABLISHED", "a", "b", "Live"}, "k");
  DoubleClick(unbound.LvwTCP, 0);
  EXPECT_EQ(unbound.SniffingForm(), nullptr);
}

// The meter itself never holds the capture capabilities (the capture helper does): their
// absence is no fault to show, and no banner asks for setcap on the meter.
TEST_F(DetailWindow, MissingCapabilitiesOfTheMeterRaiseNoBanner) {
  fake().with([](auto& f) { f.missingCapabilities = {"cap_net_raw", "cap_net_admin"}; });
  window->SetAdapterIndex(2);
  Cycle(adapter);
  EXPECT_FALSE(window->LblCapture->isVisible()) << window->LblCapture->text().toStdString();
  EXPECT_FALSE(window->LblCapture->text().contains("setcap"));
  fake().with([](auto& f) { f.missingCapabilities.clear(); });
}

// Where a new address pair goes: the upper list holds this computer's conversations with single
// hosts; broadcasts and multicasts (sent from here too), unspecified sides (0.0.0.0 and ::) and
// traffic of other hosts go below. Adapter 2 holds 10.9.0.2/24.
TEST_F(DetailWindow, ActivityRowsGoToTheListTheirAddressesCallFor) {
  window->SetAdapterIndex(2);
  window->PcgMain->setCurrentIndex(F::pgNetworkActivity);
  struct Case {
    const char* src;
    const char* dst;
    bool sent;
    bool upper;
  } cases[] = {
      {"10.9.0.2", "93.184.216.34", true, true},     // an ordinary conversation
      {"93.184.216.34", "10.9.0.2", false, true},    // its answer, the same row
      {"10.9.0.7", "10.9.0.2", false, true},         // a neighbour to this computer
      {"10.9.0.2", "255.255.255.255", true, false},  // this computer's broadcast
      {"10.9.0.2", "10.9.0.255", true, false},       // its network's directed broadcast
      {"10.9.0.2", "224.0.0.251", true, false},      // a multicast group (mDNS)
      {"0.0.0.0", "255.255.255.255", true, false},   // a DHCP request
      {"10.9.0.2", "0.0.0.0", true, false},
      {"::", "ff02::16", true, false},         // IPv6 before its address: unspecified
      {"::", "2001:db8::5", true, false},      // :: is treated like 0.0.0.0
      {"fe80::2", "ff02::1", true, false},     // IPv6 multicast
      {"10.9.0.7", "10.9.0.8", false, false},  // two other hosts
  };
  std::vector<TQVRecPacket> packets;
  for (const Case& c : cases)
    packets.push_back(packet("UDP", c.src, 1000, c.dst, 2000, 100, c.sent));
  Cycle(adapter, packets);
  auto listOf = [&](const Case& c) -> int {
    const QString local = c.sent ? c.src : c.dst, remote = c.sent ? c.dst : c.src;
    for (int list = 0; list < 2; ++list) {
      TVLMDetailListModel* m =
          list == 0 ? window->ModelNetworkActivity : window->ModelForwNetworkActivity;
      for (int row = 0; row < m->Count(); ++row)
        if (m->Cell(row, F::acLocal) == local && m->Cell(row, F::acRemote) == remote) return list;
    }
    return -1;
  };
  for (const Case& c : cases) EXPECT_EQ(listOf(c), c.upper ? 0 : 1) << c.src << " -> " << c.dst;
  EXPECT_EQ(window->ModelNetworkActivity->Count(), 2);
}

// The window keeps its width whatever it shows (it used to grow at every showing and tab change),
// can be made larger with its lists, and its address columns hold a whole IPv6 address.
// Every page is grabbed to PNG in the build folder to be looked at
// (ui-detail-<page>-<screen>.png).
TEST_F(DetailWindow, KeepsItsWidthAndShowsWholeAddresses) {
  const QString own = "2001:db8:aaaa:bbbb:cccc:dddd:eeee:2";
  const QString v6 = "2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff";
  auto six = [](const QString& text) {
    vlm::platform::Ipv6Address a{};
    inet_pton(AF_INET6, text.toLatin1().constData(), a.data());
    return a;
  };
  fake().with([&](auto& f) {
    for (auto& a : f.adapters)
      if (a.index == 2) a.ipv6AddressList = {{six(own), 64, "global"}};
    using namespace vlm::platform;
    f.tcp6Rows = {
        {kTcpEstablished, six(own), "", htons(40100), six(v6), "", htons(443), 100},
        {kTcpListen, six(own), "", htons(8443), six("::"), "", 0, 300},
    };
  });
  adapter->ReInitSelfAdapterInfo();
  window->SetAdapterIndex(2);
  QApplication::processEvents();
  const int width = window->width();
  EXPECT_EQ(width, F::kClientWidth);
  const std::vector<TQVRecPacket> packets = {
      packet("TCP", own.toStdString(), 40100, v6.toStdString(), 443, 4000000000u, true),
      packet("UDP", own.toStdString(), 5353, "ff02::1:ff00:ffff", 5353, 90, true),
      packet("TCP", "10.9.0.2", 40000, "93.184.216.34", 443, 1500, true)};
  for (int round = 0; round < 3; ++round) {
    for (int page = F::pgProcessNetActivity; page <= F::pgListeningPorts; ++page) {
      window->PcgMain->setCurrentIndex(page);
      Cycle(adapter, packets);
      QApplication::processEvents();
      if (round == 2) {
        const QSize screen = window->screen()->size();
        window->grab().save(QStringLiteral(VLM_BUILD_DIR "/ui-detail-%1-%2x%3.png")
                                .arg(page)
                                .arg(screen.width())
                                .arg(screen.height()));
      }
    }
    window->hide();
    window->SetAdapterIndex(2);
    window->show();
    QApplication::processEvents();
    EXPECT_EQ(window->width(), width) << "round " << round;
  }
  for (QTableView* view : {window->LvwNetworkActivity, window->LvwForwNetworkActivity})
    for (int c : {F::acLocal, F::acRemote})
      EXPECT_GE(view->columnWidth(c), view->fontMetrics().horizontalAdvance(v6) + 8);
  for (int c : {F::tcLocal, F::tcRemote})
    EXPECT_GE(window->LvwTCP->columnWidth(c),
              window->LvwTCP->fontMetrics().horizontalAdvance(v6) + 8);
  const QSize list = window->LvwListening->size();
  window->resize(width + 300, window->height() + 100);
  QApplication::processEvents();
  EXPECT_EQ(window->width(), width + 300);
  EXPECT_EQ(window->LvwListening->size(), list + QSize(300, 100)) << "the lists grow with it";
}

// The packet view of a captured TCP segment with 1,400 payload bytes: the whole frame (1,454
// bytes: Ethernet, IPv4 and TCP headers, payload), the headers marked and named; the ruler counts
// the columns in hexadecimal; the property names are not cut.
TEST_F(DetailWindow, PacketViewShowsTheWholeFrameWithItsHeadersMarked) {
  vlm::test::Bytes payload(1400);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
  const vlm::test::Bytes ip = vlm::test::ipv4({10, 9, 0, 2}, {93, 184, 216, 34}, 6,
                                              vlm::test::tcp(40000, 443, 0x18, payload));
  vlm::test::Bytes frame = vlm::test::ether({2, 0, 0, 0, 0, 9}, {2, 0, 0, 0, 0, 2}, 0x0800);
  frame.insert(frame.end(), ip.begin(), ip.end());
  ASSERT_EQ(frame.size(), 1454u);
  TQVFrameDecoder decoder(DLT_EN10MB);
  decoder.SetKeepFrames(true);
  TQVRecPacket record;
  ASSERT_TRUE(decoder.ProcessCapturedFrame({frame.data(), static_cast<uint32_t>(frame.size()),
                                            static_cast<uint32_t>(frame.size()), 0, 0},
                                           record));

  window->SetAdapterIndex(2);
  TVLMFormSniffingAdapter sniffing(*system, window.get());
  sniffing.SetAdapterIndex(2);
  sniffing.show();
  EXPECT_TRUE(adapter->WholePackets()) << "the open window asks for whole packets";
  adapter->DoPacketReceived(record);
  sniffing.TimMainTimer();
  const QByteArray shown = sniffing.MPHMain->Data();
  EXPECT_EQ(shown.size(), 1454);
  EXPECT_EQ(shown, QByteArray(reinterpret_cast<const char*>(frame.data()), 1454));
  EXPECT_EQ(sniffing.MPHMain->RowCount(), 91);
  QStringList marked;
  for (const auto& region : sniffing.MPHMain->Regions())
    marked << QStringLiteral("%1 %2-%3").arg(region.Name).arg(region.Start).arg(region.End);
  EXPECT_EQ(marked, (QStringList{"Link Header 0-14", "IPv4 Header 14-34", "TCP Header 34-54",
                                 "Payload 54-1454"}));
  QTreeWidget* properties = sniffing.lvwPacketProperties;
  ASSERT_EQ(properties->topLevelItemCount(), 14);
  EXPECT_EQ(properties->topLevelItem(13)->text(0), "Payload");
  EXPECT_TRUE(properties->topLevelItem(13)->text(1).startsWith("bytes 54-1453"));
  EXPECT_EQ(properties->topLevelItem(4)->text(1), "02-00-00-00-00-02") << "the CLI's case";
  EXPECT_EQ(properties->topLevelItem(7)->text(1), "02-00-00-00-00-09");
  QApplication::processEvents();
  const QFontMetrics fm = properties->fontMetrics();
  for (int i = 0; i < properties->topLevelItemCount(); ++i)
    EXPECT_GE(properties->columnWidth(0),
              fm.horizontalAdvance(properties->topLevelItem(i)->text(0)))
        << properties->topLevelItem(i)->text(0).toStdString();
  EXPECT_TRUE(vlm::ui::HexView::RulerText().endsWith("9  A  B  C  D  E  F"));
  const QSize screen = sniffing.screen()->size();
  sniffing.grab().save(QStringLiteral(VLM_BUILD_DIR "/ui-sniffing-%1x%2.png")
                           .arg(screen.width())
                           .arg(screen.height()));
  sniffing.done(QDialog::Accepted);
  EXPECT_FALSE(adapter->WholePackets()) << "closed: the short snapshot alone";
}

namespace {

// Stand-ins for the capture helper: one that starts its stream (a pcapng section and an Ethernet
// interface) and waits to be killed, one that refuses as the helper refuses an outsider.
constexpr const char* kStreamingHelper =
    "#!/bin/sh\n"
    "printf "
    "'\\n\\r\\r\\n\\034\\0\\0\\0M<+\\032\\001\\0\\0\\0\\377\\377\\377\\377\\377\\377\\377\\377"
    "\\034\\0\\0\\0\\001\\0\\0\\0\\024\\0\\0\\0\\001\\0\\0\\0D\\0\\0\\0\\024\\0\\0\\0'\n"
    "exec /bin/sleep 60\n";
constexpr const char* kRefusingHelper =
    "#!/bin/sh\n"
    "echo 'velmora-capture: you are not a member of the group \"velmora-capture\"; ask an "
    "administrator to run: adduser USER velmora-capture (then log in again)' >&2\n"
    "exit 3\n";

}  // namespace

TEST_F(DetailWindow, ACaptureHelperThatStopsOrRefusesIsShownOnceAndTheWindowGoesOn) {
  TempDir dir;
  for (const auto& [script, killed] :
       {std::pair{kStreamingHelper, true}, std::pair{kRefusingHelper, false}}) {
    const std::string helper = dir.write("helper", script);
    std::filesystem::permissions(helper, std::filesystem::perms(0755));
    window.reset();
    system.reset();
    TVLMSystemOptions options;
    options.Configurator = ConfiguratorOptions();
    options.Timing = {std::chrono::hours(1), std::chrono::hours(1), std::chrono::hours(1),
                      std::chrono::hours(1)};
    options.SnifferFactory = [helper](TVLMSystemNetAdapter& a, const TVLMRecAddressString& address,
                                      TVLMSnifferMode) {
      auto s = std::make_unique<TQVNetSnifferHelper>(a.Os(), helper, &a);
      s->SetHost(address.IpAddress);
      s->SetNPFName(a.NPFName());
      return std::unique_ptr<TQVNetBaseSniffer>(std::move(s));
    };
    system = std::make_unique<TVLMSystem>(fake(), std::move(options));
    while (system->NetMonitor()->TimerDetailTraffic()->HandOvers() < 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    adapter = system->NetMonitor()->GetNetAdapter(2);
    ASSERT_NE(adapter, nullptr);
    auto* sniffer = dynamic_cast<TQVNetSnifferHelper*>(adapter->ListSniffer().at(0).get());
    ASSERT_NE(sniffer, nullptr);
    window = std::make_unique<TVLMFormDetailAdapter>(*system);
    window->show();
    window->SetAdapterIndex(2);
    window->PcgMain->setCurrentIndex(F::pgNetworkActivity);

    QString expected;
    if (killed) {
      ASSERT_TRUE(sniffer->Initialized()) << sniffer->LastError();
      EXPECT_FALSE(window->LblCapture->isVisible());
      ASSERT_EQ(kill(sniffer->HelperPid(), SIGKILL), 0);
      for (int i = 0; i < 50 && sniffer->Initialized(); ++i) adapter->UpdateSniffer();
      expected =
          "Packets cannot be captured on this adapter: the capture helper stopped (killed "
          "by signal 9)";
    } else {
      EXPECT_FALSE(sniffer->Initialized());
      const QString user = qEnvironmentVariable("USER").isEmpty() ? QStringLiteral("USER")
                                                                  : qEnvironmentVariable("USER");
      expected =
          "Packets cannot be captured on this adapter: you are not a member of the group "
          "\"velmora-capture\"; ask an administrator to run: adduser USER velmora-capture (then "
          "log in again)\nMembers of the group velmora-capture may capture. Ask an administrator "
          "to run (as root), then log in again:\nadduser " +
          user + " velmora-capture";
    }
    // Said in the banner from the next cycle on, once, while the lists keep filling.
    for (int cycle = 0; cycle < 3; ++cycle) {
      Cycle(adapter, {packet("TCP", "10.9.0.2", 40000, "93.184.216.34", 443, 100, true)});
      EXPECT_TRUE(window->LblCapture->isVisible()) << killed;
      EXPECT_EQ(window->LblCapture->text(), expected);
      EXPECT_EQ(window->ModelNetworkActivity->Count(), 1) << killed;
    }
  }
}

// Return on a chosen row opens the packet window, as a double-click does, and leaves the detail
// window open; with no row chosen Return is the OK button's.
TEST_F(DetailWindow, ReturnOnARowOpensItsPacketsNotTheOkButton) {
  window->SetAdapterIndex(2);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  window->PcgMain->setCurrentIndex(F::pgNetworkActivity);
  Cycle(adapter, {packet("TCP", "10.9.0.2", 40000, "93.184.216.34", 443, 100, true)});
  ASSERT_EQ(window->ModelNetworkActivity->Count(), 1);
  struct Case {
    int page;
    QTableView* view;
    bool modal;
  } cases[] = {{F::pgNetworkActivity, window->LvwNetworkActivity, true},
               {F::pgNetworkConnection, window->LvwTCP, false}};
  for (const Case& c : cases) {
    window->PcgMain->setCurrentIndex(c.page);
    if (c.page == F::pgNetworkConnection) Cycle(adapter);  // the TCP page fills when shown
    QApplication::processEvents();
    ASSERT_GT(c.view->model()->rowCount(), 0) << c.page;
    c.view->setFocus();
    // The first row, chosen by the keyboard: to it, and Space to select it.
    QTest::keyClick(c.view, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(c.view, Qt::Key_Space);
    ASSERT_TRUE(c.view->selectionModel()->hasSelection());
    QTest::keyClick(c.view, Qt::Key_Return);
    TVLMFormSniffingAdapter* sniffing = window->SniffingForm();
    ASSERT_NE(sniffing, nullptr) << c.page;
    EXPECT_TRUE(sniffing->isVisible()) << c.page;
    EXPECT_EQ(sniffing->isModal(), c.modal) << c.page;
    EXPECT_TRUE(window->isVisible()) << "Return closed the detail window";
    sniffing->done(QDialog::Accepted);
  }
  // Nothing chosen: Return is OK, and the window closes.
  window->LvwTCP->clearSelection();
  window->LvwTCP->setFocus();
  QTest::keyClick(window->LvwTCP, Qt::Key_Return);
  EXPECT_FALSE(window->isVisible());
}
