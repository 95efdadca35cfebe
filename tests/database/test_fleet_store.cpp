// The fleet store: database.conf as the provider reads it, and recording into a machine's
// schema on a real PostgreSQL server that the test starts and removes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "database/VLMFleetReports.h"
#include "database/VLMPgLibrary.h"
#include "database/VLMPgRecorder.h"
#include "database/VLMServiceDatabase.h"
#include "provider/VLMDatabaseConf.h"
#include "tests/database/FakeMachineSupport.h"
#include "tests/support/PgCluster.h"

using namespace vlm::testing;
using vlm::provider::TVLMDatabaseConf;
using vlm::provider::VLMParseDatabaseConf;

namespace {

// --- database.conf ------------------------------------------------------------------------------

TEST(DatabaseConf, ParsesKeysCommentsAndDefaults) {
  const TVLMDatabaseConf none = VLMParseDatabaseConf("", true);
  EXPECT_EQ(none.Protocol, "sqlite");
  EXPECT_FALSE(none.Fleet());

  const TVLMDatabaseConf conf = VLMParseDatabaseConf(
      "# the fleet\n\n protocol = postgresql \nhost=/run/pg # the socket folder\nport = 6543\n"
      "database = traffic\nuser = m1\nsslmode = verify-full\npassfile = /etc/velmora-meter/pgpass\n"
      "machine = lab-07\n",
      false);
  ASSERT_TRUE(conf.Error.empty()) << conf.Error;
  EXPECT_TRUE(conf.Fleet());
  EXPECT_EQ(conf.Host, "/run/pg");
  EXPECT_EQ(conf.Port, "6543");
  EXPECT_EQ(conf.Database, "traffic");
  EXPECT_EQ(conf.User, "m1");
  EXPECT_EQ(conf.SslMode, "verify-full");
  EXPECT_EQ(conf.PassFile, "/etc/velmora-meter/pgpass");
  EXPECT_EQ(conf.Machine, "lab-07");

  // The settings beyond host, user and database survive the trip through the provider.
  TVLMDatabaseConf back;
  vlm::provider::VLMApplyConnectionProperties(vlm::provider::VLMConnectionProperties(conf), back);
  EXPECT_EQ(back.Port, "6543");
  EXPECT_EQ(back.SslMode, "verify-full");
  EXPECT_EQ(back.PassFile, "/etc/velmora-meter/pgpass");
}

TEST(DatabaseConf, RefusesWhatMustNotBeUsed) {
  struct Case {
    const char* text;
    bool privateFile;
    const char* why;  // a part of the error
  };
  const Case cases[] = {
      {"protocol = postgresql\npassword = secret\n", false, "other users can read it"},
      {"protocol = postgresql\npasword = secret\n", true, "unknown key \"pasword\""},
      {"protocol = postgresql\nhost\n", true, "line 2: expected key = value"},
      {"protocol = mysql\n", true, "protocol must be sqlite or postgresql"},
      {"protocol = postgresql\nmachine = lab 7\n", true, "machine \"lab 7\""},
      {"protocol = postgresql\nmachine = "
       "a123456789a123456789a123456789a123456789a123456789a12345678"
       "9\n",
       true, "must be 1 to 58"},
  };
  for (const Case& c : cases) {
    const TVLMDatabaseConf conf = VLMParseDatabaseConf(c.text, c.privateFile);
    EXPECT_NE(conf.Error.find(c.why), std::string::npos) << c.text << " -> " << conf.Error;
    EXPECT_FALSE(conf.Fleet()) << c.text;
    EXPECT_TRUE(conf.Password.empty()) << c.text;
  }
  // A password in a file only its owner can read is taken.
  const TVLMDatabaseConf owner = VLMParseDatabaseConf("password = secret\n", true);
  EXPECT_TRUE(owner.Error.empty()) << owner.Error;
  EXPECT_EQ(owner.Password, "secret");
}

// The programs get the file through the provider library: a readable file with a password makes
// the service's database object refuse to connect, and says why.
TEST(DatabaseConf, TheProgramsRefuseAPasswordOthersCanRead) {
  TempDir common;
  PointFakeAt(common);
  const std::string path = common.write("database.conf",
                                        "protocol = postgresql\nhost = /nowhere\n"
                                        "password = secret\nmachine = m1\n");
  chmod(path.c_str(), 0644);
  setenv(vlm::provider::kDatabaseConfEnv, path.c_str(), 1);
  {
    TVLMServiceDatabase db(vlm::test::fake(), nullptr);
    EXPECT_FALSE(db.Connected());
    EXPECT_NE(db.ConfigError().find("other users can read it"), std::string::npos)
        << db.ConfigError();
    EXPECT_NE(db.ConfigError().find(path), std::string::npos) << db.ConfigError();
    EXPECT_TRUE(db.DatabaseConfig.StrPassword.empty());
  }
  unsetenv(vlm::provider::kDatabaseConfEnv);
}

// Through the provider library, a value the settings record could not hold (user 60 bytes, host
// and password 80, the port, sslmode and passfile lines 255 together) reaches the connection
// whole; a role or database name the server would cut is refused, and the message names its key.
TEST(DatabaseConf, TheProviderCarriesValuesWholeOrRefusesThemByName) {
  const std::string longFolder = "/nowhere/" + std::string(200, 'h');
  const std::string password = "p\xC3\xA9" + std::string(150, 'w');  // UTF-8, 153 bytes
  const std::string passfile = "/etc/velmora-meter/" + std::string(300, 'f');
  struct Case {
    std::string key, value;
    std::string TVLMPgSettings::*field;  // where it must arrive whole; null: refused
  };
  const Case cases[] = {
      {"user", "vlm_" + std::string(58, 'm'), &TVLMPgSettings::User},
      {"user", std::string(63, 'u'), &TVLMPgSettings::User},
      {"user", std::string(64, 'u'), nullptr},
      {"database", std::string(63, 'd'), &TVLMPgSettings::Database},
      {"database", std::string(64, 'd'), nullptr},
      {"host", longFolder, &TVLMPgSettings::Host},
      {"password", password, &TVLMPgSettings::Password},
      {"passfile", passfile, &TVLMPgSettings::PassFile},
      {"sslmode", std::string(300, 's'), &TVLMPgSettings::SslMode},
      {"port", std::string(300, '5'), &TVLMPgSettings::Port},
  };
  TempDir common;
  PointFakeAt(common);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " of " + std::to_string(c.value.size()) + " bytes");
    // A private file (it may hold a password); the server is a folder that is not there.
    std::string text = "protocol = postgresql\nmachine = m1\n";
    if (c.key != "host") text += "host = /nowhere\n";
    text += c.key + " = " + c.value + "\n";
    const std::string path = common.write("database.conf", text);
    chmod(path.c_str(), 0600);
    setenv(vlm::provider::kDatabaseConfEnv, path.c_str(), 1);
    TVLMServiceDatabase db(vlm::test::fake(), nullptr);
    EXPECT_FALSE(db.Connected());
    if (c.field) {
      EXPECT_EQ(db.ConfigError(), "");
      EXPECT_EQ(db.FleetSettings().*c.field, c.value);
    } else {
      EXPECT_FALSE(db.Fleet());
      EXPECT_NE(db.ConfigError().find(path + ": " + c.key + " is 64 bytes long"), std::string::npos)
          << db.ConfigError();
    }
  }
  unsetenv(vlm::provider::kDatabaseConfEnv);
}

// --- libpq, loaded at run time -------------------------------------------------------------------

TEST(PgLibrary, LoadsLibpqAndSaysWhyALibraryIsNotUsable) {
  struct Case {
    const char* file;
    const char* why;  // a part of the error; null when the file must load
  };
  const Case cases[] = {
      {TVLMPgLibrary::FileName, nullptr},
      {"libvlm-absent.so.5",
       "the PostgreSQL client library libvlm-absent.so.5 is not installed or does not load "
       "(libvlm-absent.so.5: cannot open shared object file"},
      // A library that loads but is not libpq.
      {"libsqlite3.so.0", "the PostgreSQL client library libsqlite3.so.0 lacks the function PQ"},
  };
  for (const Case& c : cases) {
    std::string error = "not cleared";
    const std::unique_ptr<TVLMPgLibrary> library = TVLMPgLibrary::Load(c.file, error);
    if (!c.why) {
      ASSERT_TRUE(library) << c.file << ": " << error;
      EXPECT_TRUE(error.empty()) << error;
      EXPECT_NE(library->PQexecPrepared, nullptr);
      continue;
    }
    EXPECT_FALSE(library) << c.file;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
  // The process's own copy, as the driver uses it.
  EXPECT_EQ(TVLMPgLibrary::Unavailable(), "");
  EXPECT_NE(TVLMPgLibrary::Get().PQconnectdbParams, nullptr);
}

// --- recording into PostgreSQL -------------------------------------------------------------------

class FleetStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!vlm::test::PgCluster::Unavailable().empty()) return;
    cluster = new vlm::test::PgCluster();
    if (cluster->ok()) cluster->psql("CREATE DATABASE fleet");
  }
  static void TearDownTestSuite() {
    delete cluster;
    cluster = nullptr;
  }
  void SetUp() override {
    if (const std::string why = vlm::test::PgCluster::Unavailable(); !why.empty())
      GTEST_SKIP() << "no PostgreSQL: " << why;
    ASSERT_TRUE(cluster->ok()) << cluster->error();
    PointFakeAt(common);
  }
  void TearDown() override { unsetenv(vlm::provider::kDatabaseConfEnv); }

  // A service database object recording as `machine` (as `user` into `database`).
  std::unique_ptr<TVLMServiceDatabase> Service(const std::string& machine,
                                               const std::string& user = "postgres",
                                               const std::string& database = "fleet") {
    const std::string conf =
        cluster->writeConf(common / ("database-" + machine + ".conf"), database, user, machine);
    setenv(vlm::provider::kDatabaseConfEnv, conf.c_str(), 1);
    return std::make_unique<TVLMServiceDatabase>(vlm::test::fake(), nullptr);
  }
  std::string Sql(const std::string& sql, const std::string& database = "fleet") const {
    return cluster->psql(sql, "postgres", database);
  }
  // A session of `user` on `database`, as any program with that role could open.
  std::unique_ptr<TVLMPgConnection> Session(const std::string& user, const std::string& database) {
    TVLMPgSettings settings;
    settings.Host = cluster->socketDir();
    settings.Port = std::to_string(cluster->port());
    settings.Database = database;
    settings.User = user;
    auto session = std::make_unique<TVLMPgConnection>();
    session->Connect(settings);
    return session;
  }
  // Databases and roles as the fleet set-up makes them; "" on success, else what it said.
  std::string FleetSetup(const std::string& database, const std::string& machines) const {
    const std::string command = std::string(VLM_FIXTURES_DIR) + "/../../scripts/fleet-setup -h " +
                                cluster->socketDir() + " -p " + std::to_string(cluster->port()) +
                                " -d " + database + " " + machines + " 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char block[512];
      while (const size_t got = fread(block, 1, sizeof block, pipe)) out.append(block, got);
      if (pclose(pipe) == 0) return "";
    }
    return out.empty() ? "fleet-setup did not run" : out;
  }

  static vlm::test::PgCluster* cluster;
  TempDir common;
};

vlm::test::PgCluster* FleetStore::cluster = nullptr;

TEST_F(FleetStore, MakesTheMachineSchemaOnFirstUseAndRecordsMonthRows) {
  // A name that needs quoting as an identifier: capitals, '-' and '.'.
  auto db = Service("Lab-1.a");
  ASSERT_TRUE(db->Connected()) << db->ConnectError();
  EXPECT_TRUE(db->Fleet());
  // The three tables of the file, and the row that names the machine's one writer.
  EXPECT_EQ(Sql("SELECT string_agg(tablename, ' ' ORDER BY tablename) FROM pg_tables WHERE "
                "schemaname = 'host_Lab-1.a'"),
            "vlm_dinterface vlm_dprocesslist vlm_dreport vlm_dtier vlm_writer");
  // The process snapshot, keys from 1, names with quotes as they are.
  auto& fake = vlm::test::fake();
  fake.processes[42].baseName = "it's \"x\"";
  fake.processes[7].baseName = "sshd";
  db->DBProcessFetchOSProcess();
  EXPECT_EQ(Sql("SELECT string_agg(id_dprocesslist || ':' || pid || ':' || process_name, ' ' "
                "ORDER BY id_dprocesslist) FROM \"host_Lab-1.a\".vlm_dprocesslist"),
            "1:7:sshd 2:42:it's \"x\"");

  const TVLMMonthKey march{0, 2026, 3};
  db->WriteTransaction([&](TVLMRecorder& r) {
    TVLMMonthKey row = march;
    row.InterfaceId = r.RegisterInterface("eth0", 2, "Intel \"NIC\" 'x'", true);
    EXPECT_EQ(row.InterfaceId, 1);
    EXPECT_EQ(r.RegisterInterface("{ ALL CONNECTIONS }", 0, "All Connections", true), 2);
    r.AddSample(row, 0, 0);  // the first sample: zeros, counted
  });
  // 10 000 bytes sent in 4 samples, then a sample of 500: 10 500 in 5, average 2 100.
  db->WriteTransaction([&](TVLMRecorder& r) {
    r.AddFold({1, 2026, 3}, 10000, 40, 3);
    r.AddSample({1, 2026, 3}, 500, 7);
    r.AddSample({1, 2026, 3}, 300, 9);  // two samples of one row in one pass: max 500
  });
  EXPECT_EQ(
      Sql("SELECT bandwidth_send, count_send_avg, rate_send_avg, rate_send_max, "
          "bandwidth_receive, rate_receive_max, bandwidth_total FROM \"host_Lab-1.a\".vlm_dreport"),
      "10800|6|1800|500|56|9|10856");
  // The description went in as written, quotes and all.
  EXPECT_EQ(Sql("SELECT description FROM \"host_Lab-1.a\".vlm_dinterface WHERE id_dinterface=1"),
            "Intel \"NIC\" 'x'");
  // A new month is a new row with the next key; the old one stays.
  db->WriteTransaction([&](TVLMRecorder& r) { r.AddSample({1, 2026, 4}, 5, 6); });
  EXPECT_EQ(
      Sql("SELECT string_agg(id_dreport || ':' || report_month || ':' || bandwidth_total, ' ' "
          "ORDER BY id_dreport) FROM \"host_Lab-1.a\".vlm_dreport"),
      "1:3:10856 2:4:11");

  // A pass that fails leaves nothing behind.
  EXPECT_THROW(db->WriteTransaction([&](TVLMRecorder& r) {
    r.AddSample({1, 2026, 4}, 1000, 1000);
    throw EQVDatabaseError(-1, "the pass fails");
  }),
               EQVDatabaseError);
  EXPECT_EQ(Sql("SELECT bandwidth_total FROM \"host_Lab-1.a\".vlm_dreport WHERE report_month=4"),
            "11");

  // Registered again (a restart): the key and description stay, index and presence change.
  db->WriteTransaction([&](TVLMRecorder& r) {
    EXPECT_EQ(r.RegisterInterface("eth0", 7, "other", false), 1);
    EXPECT_EQ(r.RenameInterface(1, "lan0", 8), 1);
  });
  EXPECT_EQ(Sql("SELECT interface_name || '|' || interface_index || '|' || status_install || '|' "
                "|| description FROM \"host_Lab-1.a\".vlm_dinterface WHERE id_dinterface=1"),
            "lan0|8|Y|Intel \"NIC\" 'x'");
}

// A pass sends BEGIN only once it writes an adapter row; otherwise its one statement is its
// whole transaction. Either way a pass that fails leaves nothing behind, no pass stays open,
// and the next pass writes only its own samples.
// A schema made before the finer history gets its table when its writer next opens it; until
// then the reader finds no rows. Rows come back in the order of the adapters asked for.
TEST_F(FleetStore, TierRowsOfAnOlderSchemaAndOfAnUpgradedOne) {
  {
    auto db = Service("tiers");
    ASSERT_TRUE(db->Connected()) << db->ConnectError();
    db->WriteTransaction([&](TVLMRecorder& r) {
      EXPECT_EQ(r.RegisterInterface("eth0", 2, "", true), 1);
      EXPECT_EQ(r.RegisterInterface("tun\"0", 3, "", true), 2);
    });
  }
  Sql("DROP TABLE host_tiers.vlm_dtier");
  auto session = Session("postgres", "fleet");
  const TVLMFleetReports reports(*session, "tiers");
  EXPECT_TRUE(reports.TierRows(TVLMTier::Hour, {"eth0"}, 0, 1LL << 40).empty());

  auto db = Service("tiers");
  ASSERT_TRUE(db->Connected()) << db->ConnectError();
  EXPECT_TRUE(db->HasTiers());
  Sql("INSERT INTO host_tiers.vlm_dtier VALUES (1, 2, 7200, 3600, 5, 6, 7, 8), "
      "(1, 2, 3600, 3600, 9007199254740993, 4294967296, 1, 2), (1, 1, 3600, 3600, 1, 1, 1, 1), "
      "(2, 2, 3600, -18000, 10, 20, 30, 40), (1, 2, 10800, 3600, 1, 1, 1, 1)");
  const auto rows = reports.TierRows(TVLMTier::Hour, {"tun\"0", "eth0"}, 3600, 10800);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Adapter, "tun\"0");
  EXPECT_EQ(rows[0].UtcOffset, -18000);
  EXPECT_EQ(rows[0].SentPeak, 40u);
  EXPECT_EQ(rows[1].Adapter, "eth0");
  EXPECT_EQ(rows[1].StartUtc, 3600);
  EXPECT_EQ(rows[1].Received, 9007199254740993u);
  EXPECT_EQ(rows[1].Sent, 4294967296u);
  EXPECT_EQ(rows[2].StartUtc, 7200);
  EXPECT_EQ(rows[2].ReceivedPeak, 7u);

  // Written by the recorder: two writes to one row in one pass add up (the peaks rise), with
  // the month row in the same transaction; thinning removes what starts before its moment.
  TVLMTierDelta d;
  d.InterfaceId = 2;
  d.Tier = 1;
  d.StartUtc = 600;
  d.UtcOffset = 3600;
  d.Received = 5'000'000'000;
  d.Sent = 1;
  d.ReceivedPeak = 4'300'000'000;
  db->WriteTransaction([&](TVLMRecorder& r) {
    r.AddSample({2, 2026, 3}, 1, 5'000'000'000);
    r.AddTier(d);
    d.ReceivedPeak = 10;
    d.SentPeak = 1;
    r.AddTier(d);
    d.StartUtc = 0;
    r.AddTier(d);
  });
  EXPECT_EQ(
      Sql("SELECT string_agg(start_utc || ':' || utc_offset || ':' || bytes_receive || ':' || "
          "bytes_send || ':' || rate_receive_max || ':' || rate_send_max, ' ' ORDER BY "
          "start_utc) FROM host_tiers.vlm_dtier WHERE tier = 1 AND id_dinterface = 2"),
      "0:3600:5000000000:1:10:1 600:3600:10000000000:2:4300000000:1");
  db->WriteTransaction([&](TVLMRecorder& r) { r.ThinTier(1, 600); });
  EXPECT_EQ(Sql("SELECT string_agg(start_utc::text, ' ' ORDER BY start_utc) FROM "
                "host_tiers.vlm_dtier WHERE tier = 1"),
            "600 3600");
}

TEST_F(FleetStore, APassIsWholeOrNothingWhetherOrNotItWritesAnAdapterRow) {
  auto db = Service("passes");
  ASSERT_TRUE(db->Connected()) << db->ConnectError();
  int32_t eth0 = -1;
  db->WriteTransaction([&](TVLMRecorder& r) {
    eth0 = r.RegisterInterface("eth0", 2, "x", true);
    r.AddSample({eth0, 2026, 5}, 1, 1);
  });
  // A row's total is sent + received: two of these overflow the server's bigint.
  constexpr int64_t kHuge = std::numeric_limits<int64_t>::max() / 2 + 1;
  enum class Ends { Commits, BodyThrows, ServerRefuses };
  struct Case {
    const char* newAdapter;  // registered in the pass, with a sample in a month with no row yet
    Ends ends;
    bool passAtATime;  // BeginPass ... EndPass instead of WriteTransaction
  };
  const Case cases[] = {
      {nullptr, Ends::ServerRefuses, false}, {nullptr, Ends::ServerRefuses, true},
      {"wlan1", Ends::BodyThrows, false},    {"wlan2", Ends::ServerRefuses, false},
      {"wlan3", Ends::ServerRefuses, true},  {"wlan4", Ends::Commits, true},
      {"wlan5", Ends::Commits, false},
  };
  int committed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.newAdapter ? c.newAdapter : "no new adapter") +
                 (c.passAtATime ? ", pass at a time" : ""));
    auto pass = [&](TVLMRecorder& r) {
      r.AddSample({eth0, 2026, 5}, 10, 10);
      if (c.newAdapter)
        r.AddSample({r.RegisterInterface(c.newAdapter, 9, "new", true), 2026, 6}, 7, 8);
      if (c.ends == Ends::BodyThrows) throw EQVDatabaseError(-1, "the pass fails");
      if (c.ends == Ends::ServerRefuses) r.AddSample({eth0, 2026, 5}, kHuge, kHuge);
    };
    auto run = [&] {
      if (!c.passAtATime) return db->WriteTransaction(pass);
      db->BeginPass();
      EXPECT_TRUE(db->InPass());
      pass(db->Statements());
      db->EndPass();
    };
    if (c.ends == Ends::Commits) {
      run();
      ++committed;
    } else {
      EXPECT_THROW(run(), EQVDatabaseError);
    }
    EXPECT_FALSE(db->InPass());
    EXPECT_EQ(Sql("SELECT count_send_avg || '|' || bandwidth_send FROM host_passes.vlm_dreport "
                  "WHERE report_month = 5"),
              std::to_string(committed) + "|" + std::to_string(1 + 10 * (committed - 1)));
    if (c.newAdapter) {
      EXPECT_EQ(Sql("SELECT count(*) FROM host_passes.vlm_dinterface WHERE interface_name = '" +
                    std::string(c.newAdapter) + "'"),
                c.ends == Ends::Commits ? "1" : "0");
    }
  }
  // The adapters of the passes that committed took the next keys, and so did their new rows.
  EXPECT_EQ(
      Sql("SELECT string_agg(i.interface_name || ':' || i.id_dinterface || ':' || "
          "d.id_dreport || ':' || d.bandwidth_total, ' ' ORDER BY d.id_dreport) FROM "
          "host_passes.vlm_dreport d JOIN host_passes.vlm_dinterface i USING (id_dinterface)"),
      "eth0:1:1:42 wlan4:2:2:15 wlan5:3:3:15");
}

TEST_F(FleetStore, OneWriterPerMachine) {
  auto first = Service("m1");
  ASSERT_TRUE(first->Connected()) << first->ConnectError();
  auto second = Service("m1");
  EXPECT_TRUE(second->MachineTaken());
  EXPECT_FALSE(second->Connected());
  auto other = Service("m2");
  EXPECT_TRUE(other->Connected()) << other->ConnectError();
  EXPECT_FALSE(other->MachineTaken());
  // The lock goes with the holder's session.
  first.reset();
  auto third = Service("m1");
  EXPECT_TRUE(third->Connected()) << third->ConnectError();
}

// Least privilege as the fleet set-up gives it: another machine's role and the report role try
// to hold m2's writer claim the way the recorder takes it. Neither can, so m2 records; a second
// service as m2 is still refused, and the claim goes with the holder's session.
TEST_F(FleetStore, NoOtherRoleCanLockAMachineOut) {
  ASSERT_EQ(FleetSetup("lockout", "m1 m2"), "");
  auto m1 = Session("vlm_m1", "lockout");
  TVLMPgRecorder squatter(*m1, "m2");
  bool squatted = false;
  try {
    squatted = squatter.LockMachine();
  } catch (const EQVDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("permission denied"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(squatted);

  auto first = Service("m2", "vlm_m2", "lockout");
  ASSERT_TRUE(first->Connected()) << first->ConnectError();
  EXPECT_FALSE(first->MachineTaken());
  first->WriteTransaction([&](TVLMRecorder& r) {
    r.AddSample({r.RegisterInterface("eth0", 2, "x", true), 2026, 3}, 5, 7);
  });
  EXPECT_EQ(Sql("SELECT bandwidth_total FROM host_m2.vlm_dreport", "lockout"), "12");

  // The report role may read m2's tables, the writer's row included, but not claim it; its
  // open read does not stand in a claim's way either.
  auto report = Session("vlm_report", "lockout");
  TVLMPgRecorder reader(*report, "m2");
  EXPECT_THROW(reader.LockMachine(), EQVDatabaseError);
  auto reading = Session("vlm_report", "lockout");
  reading->Exec("BEGIN");
  EXPECT_EQ(reading->Exec("SELECT count(*) FROM host_m2.vlm_writer").Int(0, 0), 1);

  EXPECT_TRUE(Service("m2", "vlm_m2", "lockout")->MachineTaken());
  first.reset();
  // The holder's pid, once free, may go to another role's session (pids are reused): that
  // session does not hold m2 either.
  const std::string m1Pid = m1->Exec("SELECT pg_backend_pid()").Text(0, 0);
  Sql("UPDATE host_m2.vlm_writer SET backend_pid = " + m1Pid +
          ", backend_start = now() - interval '1 day'",
      "lockout");
  auto next = Service("m2", "vlm_m2", "lockout");
  EXPECT_TRUE(next->Connected()) << next->ConnectError();
  EXPECT_FALSE(next->MachineTaken());
  // m1 itself is untouched by all this.
  auto own = Service("m1", "vlm_m1", "lockout");
  EXPECT_TRUE(own->Connected()) << own->ConnectError();
}

// The longest machine name: its role "vlm_<name>" is 62 bytes and its schema "host_<name>" 63,
// PostgreSQL's longest name. Through database.conf and the provider, the service logs in as that
// role and records into that schema.
TEST_F(FleetStore, AMachineNameOf58CharactersRecordsUnderItsOwnRole) {
  const std::string name = "lab-" + std::string(50, 'x') + ".a01";
  ASSERT_EQ(name.size(), 58u);
  ASSERT_EQ(FleetSetup("longnames", name), "");
  auto db = Service(name, "vlm_" + name, "longnames");
  ASSERT_TRUE(db->Connected()) << db->ConnectError();
  db->WriteTransaction([&](TVLMRecorder& r) {
    r.AddSample({r.RegisterInterface("eth0", 2, "x", true), 2026, 3}, 1000, 24);
  });
  const std::string schema = "\"host_" + name + "\"";
  EXPECT_EQ(Sql("SELECT bandwidth_total FROM " + schema + ".vlm_dreport", "longnames"), "1024");
  EXPECT_EQ(Sql("SELECT a.usename FROM " + schema +
                    ".vlm_writer w JOIN pg_stat_activity a ON a.pid = w.backend_pid",
                "longnames"),
            "vlm_" + name);
}

TEST_F(FleetStore, ARestartedServerIsWrittenAgainAfterReopen) {
  auto db = Service("restart");
  ASSERT_TRUE(db->Connected()) << db->ConnectError();
  db->WriteTransaction([&](TVLMRecorder& r) {
    r.AddSample({r.RegisterInterface("eth0", 2, "x", true), 2026, 3}, 1, 2);
  });
  ASSERT_TRUE(cluster->stop());
  EXPECT_THROW(db->WriteTransaction([&](TVLMRecorder& r) {
    r.AddSample({1, 2026, 3}, 10, 20);
  }),
               EQVDatabaseError);
  EXPECT_FALSE(db->Connected());
  db->Reopen(false);
  EXPECT_FALSE(db->Connected());
  ASSERT_TRUE(cluster->start());
  db->Reopen(false);
  ASSERT_TRUE(db->Connected()) << db->ConnectError();
  db->WriteTransaction([&](TVLMRecorder& r) { r.AddSample({1, 2026, 3}, 10, 20); });
  EXPECT_EQ(Sql("SELECT bandwidth_total || '|' || count_send_avg FROM host_restart.vlm_dreport"),
            "33|2");
}

}  // namespace
