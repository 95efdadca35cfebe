// The service end to end on the fake machine: root object, passes over scripted counters, the
// rows they leave, and the failures that must not end the recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "database/VLMServiceDatabase.h"
#include "service/VLMServiceAdapter.h"
#include "service/VLMServiceSystem.h"
#include "service/VLMServiceThread.h"
#include "service/VLMServiceUnit.h"
#include "service/VLMTrafficWriter.h"
#include "tests/database/FakeMachineSupport.h"
#include "tests/support/FakeMachine.h"

using namespace vlm::testing;
using vlm::platform::fake::FakePlatform;

namespace {

constexpr const char* kAll = "{ ALL CONNECTIONS }";

class ServiceSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    PointFakeAt(common);
    AddAdapter(2, "eth0", "Intel NIC");
    AddAdapter(3, "wlan0", "Wireless");
    vlm::platform::IfRow lo;  // in the interface table, never an adapter
    lo.name = "\\DEVICE\\TCPIP_lo";
    lo.index = 1;
    lo.type = 24;
    fake().rows.push_back(lo);
    fake().processes[1] = {"/sbin/init", "init"};
  }

  static FakePlatform& fake() { return vlm::test::fake(); }

  void AddAdapter(uint32_t index, const std::string& name, const std::string& description) {
    vlm::platform::AdapterInfo a;
    a.index = index;
    a.adapterName = name;
    a.description = description;
    a.type = 6;
    fake().adapters.push_back(a);
    vlm::platform::IfRow row;
    row.name = "\\DEVICE\\TCPIP_" + name;
    row.index = index;
    row.type = 6;
    fake().rows.push_back(row);
  }

  // Sets an interface row's counters (32-bit fields, and the 64-bit ones when asked).
  void Counters(uint32_t index, uint32_t in, uint32_t out, bool with64 = false) {
    fake().with([&](FakePlatform& f) {
      vlm::platform::IfRow* row = f.row(index);
      ASSERT_NE(row, nullptr);
      row->inOctets = in;
      row->outOctets = out;
      row->hasOctets64 = with64;
      row->inOctets64 = in;
      row->outOctets64 = out;
    });
  }

  int64_t Month(const std::string& adapter, const std::string& column) {
    return RawDb(DatabaseFile(common)).month(adapter, column);
  }

  TempDir common;
  std::ostringstream errors;
};

TEST_F(ServiceSystem, PassesRecordEveryAdapterAndTheirSum) {
  TVLMServiceSystem service(fake(), errors);
  ASSERT_TRUE(service.Database()->Connected()) << service.Database()->ConnectError();

  // Registered in list order: the pseudo adapter first, then the listing's order.
  RawDb raw(DatabaseFile(common));
  EXPECT_EQ(raw.text("SELECT interface_name FROM vlm_dinterface WHERE id_dinterface=1"), kAll);
  EXPECT_EQ(raw.text("SELECT description FROM vlm_dinterface WHERE id_dinterface=1"),
            "All Connections");
  EXPECT_EQ(raw.integer("SELECT interface_index FROM vlm_dinterface WHERE id_dinterface=1"), 0);
  EXPECT_EQ(raw.text("SELECT interface_name FROM vlm_dinterface WHERE id_dinterface=3"), "wlan0");
  EXPECT_EQ(raw.text("SELECT description FROM vlm_dinterface WHERE id_dinterface=2"), "Intel NIC");
  // The process snapshot in its own file; the table everybody may read stays empty.
  EXPECT_EQ(RawDb(vlm::processes::PathBeside(DatabaseFile(common)))
                .integer("SELECT count(*) FROM vlm_dprocesslist"),
            1);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM vlm_dprocesslist"), 0);

  struct Pass {
    uint32_t ethIn, ethOut, wlanIn, wlanOut, loIn;
  } passes[] = {
      {1000, 5000, 4294967000u, 0, 1},  // the first samples record zeros
      {4000, 5000, 200, 50, 999999},    // wlan0's received counter wraps: 496
      {4000, 6000, 1200, 80, 5},
  };
  for (const auto& p : passes) {
    Counters(2, p.ethIn, p.ethOut);
    Counters(3, p.wlanIn, p.wlanOut);
    Counters(1, p.loIn, p.loIn);
    const int readsBefore = fake().ifTableCalls + fake().ifEntryCalls;
    const int inPassBefore = fake().readsInCounterPass;
    service.RunPass();
    // Every read of a pass (the interfaces' follow-up and every adapter's sample) is made
    // inside its counter pass, and the pass is closed again.
    const int reads = fake().ifTableCalls + fake().ifEntryCalls - readsBefore;
    EXPECT_GE(reads, 3);
    EXPECT_EQ(fake().readsInCounterPass - inPassBefore, reads);
    EXPECT_EQ(fake().openCounterPasses, 0);
  }
  EXPECT_EQ(errors.str(), "");
  // One sample per adapter and pass, the pseudo adapter's first: its row got the first key.
  EXPECT_EQ(raw.integer("SELECT id_dinterface FROM vlm_dreport WHERE id_dreport=1"), 1);
  EXPECT_EQ(raw.integer("SELECT id_dinterface FROM vlm_dreport WHERE id_dreport=3"), 3);

  struct Expect {
    const char* adapter;
    int64_t received, sent, receiveMax, receiveAvg;
  } expected[] = {
      {"eth0", 3000, 1000, 3000, 1000},
      {"wlan0", 1496, 80, 1000, 498},
      {kAll, 4496, 1080, 3496, 1498},  // the two adapters, not the loopback
  };
  for (const auto& e : expected) {
    EXPECT_EQ(Month(e.adapter, "bandwidth_receive"), e.received) << e.adapter;
    EXPECT_EQ(Month(e.adapter, "bandwidth_send"), e.sent) << e.adapter;
    EXPECT_EQ(Month(e.adapter, "rate_receive_max"), e.receiveMax) << e.adapter;
    EXPECT_EQ(Month(e.adapter, "rate_receive_avg"), e.receiveAvg) << e.adapter;
    EXPECT_EQ(Month(e.adapter, "count_receive_avg"), 3) << e.adapter;
  }
}

TEST_F(ServiceSystem, AVanishedAdapterIsReportedOnceAndTheOthersKeepRecording) {
  TVLMServiceSystem service(fake(), errors);
  uint32_t eth = 1000, wlan = 1000;
  auto pass = [&](bool ethPresent) {
    wlan += 100;
    Counters(3, wlan, wlan, true);
    if (ethPresent) {
      eth += 10;
      Counters(2, eth, eth, true);
    }
    service.RunPass();
  };
  for (int i = 0; i < 3; ++i) pass(true);

  // The veth goes away: its interface row is gone.
  auto removed = *fake().row(2);
  fake().with([](FakePlatform& f) { std::erase_if(f.rows, [](auto& r) { return r.index == 2; }); });
  for (int i = 0; i < 4; ++i) pass(false);
  const std::string report = errors.str();
  EXPECT_NE(report.find("adapter eth0"), std::string::npos) << report;
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
  EXPECT_EQ(Month("eth0", "count_send_avg"), 3);
  EXPECT_EQ(Month("wlan0", "count_send_avg"), 7);
  EXPECT_EQ(Month(kAll, "count_send_avg"), 7);

  // It comes back with the counters it left with: said once, and recorded again.
  fake().with([&](FakePlatform& f) { f.rows.push_back(removed); });
  pass(false);
  pass(true);
  EXPECT_NE(errors.str().find("eth0: working again"), std::string::npos) << errors.str();
  EXPECT_EQ(Month("eth0", "count_send_avg"), 5);
  // "All Connections" counted eth0 only while it was there, without a jump for its leaving
  // or return.
  EXPECT_EQ(Month(kAll, "bandwidth_receive"),
            Month("eth0", "bandwidth_receive") + Month("wlan0", "bandwidth_receive"));
  EXPECT_EQ(Month(kAll, "count_send_avg"), 9);
}

TEST_F(ServiceSystem, ADatabaseErrorIsReportedOnceAndTheRecordingGoesOn) {
  TVLMServiceSystem service(fake(), errors);
  service.RunPass();
  RawDb raw(DatabaseFile(common));
  raw.exec(
      "CREATE TRIGGER refuse BEFORE UPDATE ON vlm_dreport WHEN NEW.id_dinterface = 3 "
      "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  for (int i = 0; i < 3; ++i) service.RunPass();
  const std::string report = errors.str();
  EXPECT_NE(report.find("recording wlan0"), std::string::npos) << report;
  EXPECT_NE(report.find("disk says no"), std::string::npos) << report;
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
  EXPECT_EQ(Month("eth0", "count_send_avg"), 4);
  EXPECT_EQ(Month("wlan0", "count_send_avg"), 1);

  raw.exec("DROP TRIGGER refuse");
  service.RunPass();
  EXPECT_EQ(Month("wlan0", "count_send_avg"), 2);
  EXPECT_NE(errors.str().find("recording wlan0: working again"), std::string::npos);
}

TEST_F(ServiceSystem, WithoutTheProviderTheServiceRunsAndRecordsNothing) {
  TempDir emptyProgramDir;  // no provider beside the program
  PointFakeAt(common, emptyProgramDir.path().string());
  AddAdapter(2, "eth0", "NIC");
  TVLMServiceSystem service(fake(), errors);
  EXPECT_FALSE(service.Database()->Connected());
  EXPECT_EQ(service.AdapterCount(), 2u);
  service.RunPass();
  service.RunPass();
  EXPECT_EQ(errors.str(), "");
  EXPECT_FALSE(std::filesystem::exists(DatabaseFile(common)));
  auto* eth0 = static_cast<TVLMServiceAdapter*>(service.Adapter(1));
  ASSERT_NE(eth0->Traffic(), nullptr);
  EXPECT_FALSE(eth0->Traffic()->FirstTake());  // sampled all the same
}

TEST_F(ServiceSystem, ARestartContinuesTheMonthAndRefillsTheProcessList) {
  {
    TVLMServiceSystem first(fake(), errors);
    first.RunPass();
    first.RunPass();
  }
  fake().processes.clear();
  fake().processes[77] = {"/usr/bin/other", "other"};
  fake().processes[78] = {"/usr/bin/more", "more"};
  TVLMServiceSystem second(fake(), errors);
  second.RunPass();
  RawDb raw(DatabaseFile(common));
  EXPECT_EQ(raw.integer("SELECT count(*) FROM vlm_dinterface"), 3);
  EXPECT_EQ(raw.integer("SELECT id_dinterface FROM vlm_dinterface WHERE interface_name='eth0'"), 2);
  EXPECT_EQ(Month("eth0", "count_send_avg"), 3);
  RawDb processes(vlm::processes::PathBeside(DatabaseFile(common)));
  EXPECT_EQ(processes.integer("SELECT id_dprocesslist FROM vlm_dprocesslist WHERE pid=77"), 1);
  EXPECT_EQ(processes.integer("SELECT count(*) FROM vlm_dprocesslist"), 2);
}

TEST_F(ServiceSystem, AFailedStartRaises) {
  fake().adaptersStatus = {vlm::platform::kErrorNoData, 0};
  EXPECT_THROW(TVLMServiceSystem service(fake(), errors), EIpHlpError);
}

// The worker records pass after pass and a stop request ends its wait at once: with a period
// of an hour, a stop that did not wake it would hang this test.
TEST_F(ServiceSystem, TheWorkerRecordsUntilAskedToStop) {
  TVLMServiceSystem service(fake(), errors, std::chrono::hours(1));
  service.Run();
  ASSERT_TRUE(service.ServiceThread()->WaitForPasses(1, std::chrono::seconds(30)));
  // The writer writes the pass on its own thread.
  ASSERT_TRUE(service.Writer()->WaitForPassesWritten(1, std::chrono::seconds(30)));
  EXPECT_EQ(Month("eth0", "count_send_avg"), 1);
  service.Stop();
  EXPECT_TRUE(service.ServiceThread()->Terminated());
  // Destroying the root object waits for the worker; it must not wait out the period.
}

TEST(ServiceUnit, TextAndExecStartQuoting) {
  const std::string text = TVLMServiceUnit::UnitText("/opt/velmora/bin/VelmoraMeterSvc");
  for (const char* line :
       {"Description=Velmora Meter Monitoring Service\n",
        "# This service perform monitoring network flow and managing data report\n",
        "ExecStart=/opt/velmora/bin/VelmoraMeterSvc\n", "Restart=on-failure\n",
        "EnvironmentFile=-/etc/velmora-meter/service.env\n", "WantedBy=multi-user.target\n",
        // The box: only the data folder writable, the history's group without CAP_CHOWN.
        "ProtectSystem=strict\n", "StateDirectory=QuorvelDigital\n", "Group=velmora\n",
        "NoNewPrivileges=yes\n",
        // The kernel ledger's rights, and the capture's for the fallback; nothing else.
        "CapabilityBoundingSet=CAP_BPF CAP_PERFMON CAP_NET_ADMIN CAP_NET_RAW CAP_DAC_READ_SEARCH "
        "CAP_SYS_PTRACE\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // bpf(2) is in @privileged: allowed again only by a line after the one that takes that away.
  const size_t denied = text.find("SystemCallFilter=~@privileged");
  ASSERT_NE(denied, std::string::npos);
  EXPECT_NE(text.find("SystemCallFilter=bpf\n", denied), std::string::npos) << text;

  struct Case {
    const char* path;
    const char* word;
  } cases[] = {
      {"/usr/bin/VelmoraMeterSvc", "/usr/bin/VelmoraMeterSvc"},
      {"/opt/my apps/Svc", "\"/opt/my apps/Svc\""},
      {"/opt/100%/Svc", "/opt/100%%/Svc"},
      {"/opt/$HOME/Svc", "/opt/$$HOME/Svc"},
      {"/opt/a\"b\\c", "\"/opt/a\\\"b\\\\c\""},
  };
  for (const auto& c : cases) EXPECT_EQ(TVLMServiceUnit::ExecWord(c.path), c.word) << c.path;

  EXPECT_EQ(TVLMServiceUnit().UnitPath(), "/etc/systemd/system/VLMServiceMain.service");
  EXPECT_EQ(TVLMServiceUnit("/tmp/root").UnitPath(),
            "/tmp/root/etc/systemd/system/VLMServiceMain.service");
}

}  // namespace
