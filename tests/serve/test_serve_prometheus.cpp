// A real Prometheus (Debian's) scrapes `velmora serve` once a second while the service records a
// veth pair in a namespace of the test's own: the PromQL value of the sent-bytes counter equals
// the database's sum of the adapter's monthly rows, and a restart of the service shows as no
// counter reset (so increase() does not jump). Needs root for the namespaces.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "tests/report/ReportFixture.h"
#include "tests/sampling/JsonValue.h"
#include "tests/serve/ServeClient.h"
#include "tests/support/NetNamespaces.h"
#include "tests/support/TempDir.h"

using namespace vlm::test;

namespace {

std::string UrlEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A child process ended with SIGTERM when the object goes.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env,
        const std::string& log)
      : FPid(Spawn(args, env, log, log)) {}
  ~Child() { Stop(); }
  bool Started() const { return FPid > 0; }
  void Stop() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    ::waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

 private:
  pid_t FPid;
};

template <class Ready>
bool Within(std::chrono::seconds limit, Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return ready();
}

class PrometheusScrape : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "needs root to create network namespaces and veth pairs";
    if (Quiet("command -v prometheus") != 0 || !HaveSqliteCli())
      GTEST_SKIP() << "needs Debian's prometheus and the sqlite3 command line";
  }

  // One instant value of `Query`; nothing when Prometheus has none (yet).
  std::optional<double> Instant(uint16_t Port, const std::string& Query) {
    const HttpReply r = Get(Port, "/api/v1/query?query=" + UrlEncode(Query));
    if (r.Status != 200) return std::nullopt;
    const JsonValue answer = JsonValue::Parse(r.Body);
    const auto& result = answer["data"]["result"].array();
    if (result.size() != 1) return std::nullopt;
    return std::strtod(result[0]["value"].array()[1].str().c_str(), nullptr);
  }

  // The database's figure: every monthly row of the adapter summed (`Column` bandwidth_send),
  // or its passes (count_send_avg); -1 before the first row.
  int64_t DatabaseSum(const std::string& Adapter, const std::string& Column = "bandwidth_send") {
    int status = -1;
    const std::string out =
        Capture("sqlite3 -readonly '" + ReportDatabasePath(common.path()) +
                    "' \"SELECT COALESCE(SUM(r." + Column +
                    "), -1) FROM vlm_dreport r JOIN "
                    "vlm_dinterface i ON i.id_dinterface = r.id_dinterface WHERE "
                    "i.interface_name = '" +
                    Adapter + "'\" 2>/dev/null",
                &status);
    return status == 0 && !out.empty() ? std::stoll(out) : -1;
  }
  // Waits until the service has written two more passes than now: it is sampling, and
  // traffic from then on is counted.
  bool TwoMorePasses() {
    const int64_t passes = DatabaseSum("vpa", "count_send_avg");
    return Within(std::chrono::seconds(30),
                  [&] { return DatabaseSum("vpa", "count_send_avg") >= passes + 2; });
  }

  TempDir common, logs;
};

TEST_F(PrometheusScrape, PromQlAgreesWithTheDatabaseAcrossAServiceRestart) {
  VethNamespaces net({.prefixA = "vlmprom-a",
                      .prefixB = "vlmprom-b",
                      .ipv6 = false,
                      .loopbackUpA = false,
                      .links = {{.nameA = "vpa",
                                 .nameB = "vpb",
                                 .macA = "02:00:00:00:07:01",
                                 .macB = "02:00:00:00:07:02",
                                 .addressesA = {"10.217.0.1/24"},
                                 .addressesB = {"10.217.0.2/24"},
                                 .permanentNeighbours = true}}});
  ASSERT_TRUE(net.ok()) << net.error();
  const std::vector<std::string> env = {"VLM_COMMON_APPDATA=" + common.path().string(), "TZ=UTC"};
  const std::string service = VLM_BIN_DIR "/VelmoraMeterSvc";
  auto recorder = std::make_unique<Child>(
      std::vector<std::string>{"ip", "netns", "exec", net.a(), service}, env, logs / "svc1.log");
  ASSERT_TRUE(recorder->Started());
  ASSERT_TRUE(Within(std::chrono::seconds(30), [&] { return DatabaseSum("vpa") >= 0; }))
      << "the service recorded nothing";
  ASSERT_TRUE(TwoMorePasses());

  ServeProcess serve(logs.path().string(), {"--listen", "127.0.0.1:0"}, env);
  ASSERT_NE(serve.Port(), 0) << serve.Stderr();
  const uint16_t promPort = vlm::test::FreeLoopbackPort();
  const std::string config =
      logs.write("prometheus.yml",
                 "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                 "scrape_configs:\n  - job_name: velmora\n    static_configs:\n"
                 "      - targets: ['127.0.0.1:" +
                     std::to_string(serve.Port()) + "']\n");
  Child prometheus(
      {"prometheus", "--config.file=" + config, "--storage.tsdb.path=" + (logs / "tsdb"),
       "--web.listen-address=127.0.0.1:" + std::to_string(promPort)},
      {}, logs / "prometheus.log");
  ASSERT_TRUE(prometheus.Started());
  const std::string series = "velmora_adapter_sent_bytes_total{adapter=\"vpa\"}";

  // Traffic, then the scraped value settles on the database's figure.
  auto send = [&](int count, int size) {
    ASSERT_EQ(Quiet("ip netns exec " + net.a() + " ping -q -c " + std::to_string(count) +
                    " -i 0.05 -s " + std::to_string(size) + " 10.217.0.2"),
              0);
  };
  // (`least`: the database must hold at least this much first, so an agreement on the figure
  // before the traffic is not taken.)
  auto agrees = [&](int64_t& figure, int64_t least) {
    return Within(std::chrono::seconds(40), [&] {
      figure = DatabaseSum("vpa");
      const auto value = Instant(promPort, series);
      return value && figure >= least && *value == static_cast<double>(figure);
    });
  };
  send(20, 1000);
  int64_t before = 0;
  ASSERT_TRUE(agrees(before, 20 * 1000))
      << "database " << before << ", Prometheus " << Instant(promPort, series).value_or(-1) << "\n"
      << Capture("tail -5 '" + (logs / "prometheus.log") + "'");
  // Its _created made it into Prometheus as well (OpenMetrics was negotiated).
  EXPECT_TRUE(Instant(promPort, "velmora_adapter_sent_bytes_created{adapter=\"vpa\"}").has_value());

  // The service stops and starts again; more traffic goes over the link meanwhile and after.
  recorder->Stop();
  send(10, 500);
  recorder = std::make_unique<Child>(
      std::vector<std::string>{"ip", "netns", "exec", net.a(), service}, env, logs / "svc2.log");
  ASSERT_TRUE(recorder->Started());
  ASSERT_TRUE(TwoMorePasses());
  send(20, 1000);
  int64_t after = 0;
  ASSERT_TRUE(agrees(after, before + 20 * 1000))
      << "database " << after << ", Prometheus " << Instant(promPort, series).value_or(-1);
  // No reset across the restart, and increase() over the whole run stays within what the
  // counter moved (extrapolated to the window's edges at most by its own slope, never by a
  // jump to the whole total).
  EXPECT_EQ(Instant(promPort, "resets(" + series + "[10m])"), std::optional<double>(0));
  const auto increase = Instant(promPort, "increase(" + series + "[10m])");
  ASSERT_TRUE(increase.has_value());
  EXPECT_LE(*increase, 1.5 * static_cast<double>(after));
  EXPECT_EQ(Instant(promPort, "velmora_up"), std::optional<double>(1));
}

}  // namespace
