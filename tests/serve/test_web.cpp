// The web library on its own: the metrics text, the routes and their refusals, the listen
// address and the token file. No socket and no database: the routes take callbacks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/TempDir.h"
#include "web/Assets.h"
#include "web/OpenMetrics.h"
#include "web/TokenFile.h"
#include "web/WebRoutes.h"

using namespace vlm::web;
using vlm::test::TempDir;

namespace {

// The figures cover a fleet with two adapters, one application and two plans. The second adapter's
// names hold a quote and a backslash, and the application path holds a newline, so the expected
// text below also checks escaping.
MetricsFigures SmallFleet() {
  MetricsFigures f;
  f.Up = true;
  f.Fleet = true;
  f.LastPassUtc = 1786000000;
  // Field order, as the expected text shows: machine, adapter, received, sent, created, cycle
  // received, cycle sent; for web1 that is 5000, 700, 1767225600, 50 and 7.
  f.Adapters = {{"web1", "eth0", 5000, 700, 1767225600, 50, 7},
                {"db \"2\"", "wg\\0", 1, 2, 1767225600, 1, 2}};
  // Machine, adapter, executable path, received 10, sent 20, then the created time that the two
  // _created samples print.
  f.Applications = {{"web1", "eth0", "/usr/bin/curl\nx", 10, 20, 1767225600}};
  // Name, used, quota, cycle start and cycle end; the free plan's empty quota leaves it out of
  // velmora_plan_quota_bytes while it still appears in the other three plan families.
  f.Plans = {{"ISP", 123, 1000, 1785000000, 1787600000}, {"free", 5, std::nullopt, 1, 2}};
  return f;
}

TEST(OpenMetricsText, WholeExpositionInBothFormats) {
  // The whole string is compared, so the order of families is fixed: up, last pass, adapter
  // counters, adapter cycle gauges, application counters, then plan gauges, each family's samples
  // in vector order.
  const std::string open = WriteMetrics(SmallFleet(), MetricsFormat::OpenMetrics);
  EXPECT_EQ(
      open,
      "# HELP velmora_up 1 when the traffic database could be read, else 0.\n"
      "# TYPE velmora_up gauge\n"
      "velmora_up 1\n"
      "# HELP velmora_last_pass_timestamp_seconds When the service last wrote a sampling "
      "pass, Unix seconds.\n"
      "# TYPE velmora_last_pass_timestamp_seconds gauge\n"
      "velmora_last_pass_timestamp_seconds 1786000000\n"
      "# HELP velmora_adapter_received_bytes Bytes the adapter received, every recorded "
      "month summed.\n"
      "# TYPE velmora_adapter_received_bytes counter\n"
      "velmora_adapter_received_bytes_total{machine=\"web1\",adapter=\"eth0\"} 5000\n"
      "velmora_adapter_received_bytes_created{machine=\"web1\",adapter=\"eth0\"} 1767225600\n"
      "velmora_adapter_received_bytes_total{machine=\"db \\\"2\\\"\",adapter=\"wg\\\\0\"} 1\n"
      "velmora_adapter_received_bytes_created{machine=\"db \\\"2\\\"\",adapter=\"wg\\\\0\"} "
      "1767225600\n"
      "# HELP velmora_adapter_sent_bytes Bytes the adapter sent, every recorded month summed.\n"
      "# TYPE velmora_adapter_sent_bytes counter\n"
      "velmora_adapter_sent_bytes_total{machine=\"web1\",adapter=\"eth0\"} 700\n"
      "velmora_adapter_sent_bytes_created{machine=\"web1\",adapter=\"eth0\"} 1767225600\n"
      "velmora_adapter_sent_bytes_total{machine=\"db \\\"2\\\"\",adapter=\"wg\\\\0\"} 2\n"
      "velmora_adapter_sent_bytes_created{machine=\"db \\\"2\\\"\",adapter=\"wg\\\\0\"} "
      "1767225600\n"
      "# HELP velmora_adapter_cycle_received_bytes Bytes the adapter received in the "
      "current calendar month.\n"
      "# TYPE velmora_adapter_cycle_received_bytes gauge\n"
      "velmora_adapter_cycle_received_bytes{machine=\"web1\",adapter=\"eth0\"} 50\n"
      "velmora_adapter_cycle_received_bytes{machine=\"db \\\"2\\\"\",adapter=\"wg\\\\0\"} 1\n"
      "# HELP velmora_adapter_cycle_sent_bytes Bytes the adapter sent in the current "
      "calendar month.\n"
      "# TYPE velmora_adapter_cycle_sent_bytes gauge\n"
      "velmora_adapter_cycle_sent_bytes{machine=\"web1\",adapter=\"eth0\"} 7\n"
      "velmora_adapter_cycle_sent_bytes{machine=\"db \\\"2\\\"\",adapter=\"wg\\\\0\"} 2\n"
      "# HELP velmora_application_received_bytes Bytes the application received on the "
      "adapter since the counter was created.\n"
      "# TYPE velmora_application_received_bytes counter\n"
      "velmora_application_received_bytes_total{machine=\"web1\",adapter=\"eth0\","
      "application=\"/usr/bin/curl\\nx\"} 10\n"
      "velmora_application_received_bytes_created{machine=\"web1\",adapter=\"eth0\","
      "application=\"/usr/bin/curl\\nx\"} 1767225600\n"
      "# HELP velmora_application_sent_bytes Bytes the application sent on the adapter "
      "since the counter was created.\n"
      "# TYPE velmora_application_sent_bytes counter\n"
      "velmora_application_sent_bytes_total{machine=\"web1\",adapter=\"eth0\","
      "application=\"/usr/bin/curl\\nx\"} 20\n"
      "velmora_application_sent_bytes_created{machine=\"web1\",adapter=\"eth0\","
      "application=\"/usr/bin/curl\\nx\"} 1767225600\n"
      "# HELP velmora_plan_used_bytes Bytes the plan counts in its current cycle.\n"
      "# TYPE velmora_plan_used_bytes gauge\n"
      "velmora_plan_used_bytes{plan=\"ISP\"} 123\n"
      "velmora_plan_used_bytes{plan=\"free\"} 5\n"
      "# HELP velmora_plan_quota_bytes The plan's quota per cycle in bytes.\n"
      "# TYPE velmora_plan_quota_bytes gauge\n"
      "velmora_plan_quota_bytes{plan=\"ISP\"} 1000\n"
      "# HELP velmora_plan_cycle_start_timestamp_seconds Start of the plan's current "
      "cycle, Unix seconds.\n"
      "# TYPE velmora_plan_cycle_start_timestamp_seconds gauge\n"
      "velmora_plan_cycle_start_timestamp_seconds{plan=\"ISP\"} 1785000000\n"
      "velmora_plan_cycle_start_timestamp_seconds{plan=\"free\"} 1\n"
      "# HELP velmora_plan_cycle_end_timestamp_seconds End of the plan's current cycle "
      "(the next one's start), Unix seconds.\n"
      "# TYPE velmora_plan_cycle_end_timestamp_seconds gauge\n"
      "velmora_plan_cycle_end_timestamp_seconds{plan=\"ISP\"} 1787600000\n"
      "velmora_plan_cycle_end_timestamp_seconds{plan=\"free\"} 2\n"
      "# EOF\n");

  // The 0.0.4 text: the counter's family is named by its sample, there is no _created and no
  // EOF line; everything else is the same.
  const std::string old = WriteMetrics(SmallFleet(), MetricsFormat::Prometheus004);
  // In 0.0.4 the TYPE line carries the _total name, directly followed by its sample.
  EXPECT_NE(old.find("# TYPE velmora_adapter_sent_bytes_total counter\n"
                     "velmora_adapter_sent_bytes_total{machine=\"web1\",adapter=\"eth0\"} 700\n"),
            std::string::npos)
      << old;
  // None of the three OpenMetrics-only forms may leak into the 0.0.4 text.
  EXPECT_EQ(old.find("_created"), std::string::npos);
  EXPECT_EQ(old.find("# EOF"), std::string::npos);
  EXPECT_EQ(old.find("# TYPE velmora_adapter_sent_bytes counter"), std::string::npos);
}

// Default figures give only velmora_up, at 0 because Up is unset; the OpenMetrics text still
// closes with its EOF line.
TEST(OpenMetricsText, DownWithNothingReadIsStillAWholeExposition) {
  MetricsFigures none;
  EXPECT_EQ(WriteMetrics(none, MetricsFormat::OpenMetrics),
            "# HELP velmora_up 1 when the traffic database could be read, else 0.\n"
            "# TYPE velmora_up gauge\nvelmora_up 0\n# EOF\n");
  // Outside a fleet there is no machine label.
  none.Adapters = {{"", "eth0", 1, 2, 3, 4, 5}};
  // Up is still false here, yet the adapter family is written, so the adapter rows are printed
  // whatever Up says.
  EXPECT_NE(WriteMetrics(none, MetricsFormat::Prometheus004)
                .find("velmora_adapter_received_bytes_total{adapter=\"eth0\"} 1\n"),
            std::string::npos);
}

// The three escapes are backslash to \\, quote to \" and newline to \n; the fifth case turns three
// input characters into six, and the empty value stays empty.
TEST(OpenMetricsText, LabelValueEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"eth0", "eth0"},
      {"a\"b", "a\\\"b"},
      {"C:\\x", "C:\\\\x"},
      {"two\nlines", "two\\nlines"},
      {"\\\"\n", "\\\\\\\"\\n"},
      {"tab\tand é", "tab\tand é"},  // only the three are escaped
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(EscapeLabelValue(in), out) << in;
}

TEST(OpenMetricsText, AcceptNegotiation) {
  const std::pair<std::string, MetricsFormat> cases[] = {
      {"", MetricsFormat::Prometheus004},
      {"*/*", MetricsFormat::Prometheus004},
      {"text/plain;version=0.0.4", MetricsFormat::Prometheus004},
      // What Prometheus 2.42 sends.
      {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;"
       "q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
       MetricsFormat::OpenMetrics},
      {"text/plain;q=0.9, Application/OpenMetrics-Text ; version=1.0.0 ; q=0.5",
       MetricsFormat::OpenMetrics},
      {"application/openmetrics-text;q=0", MetricsFormat::Prometheus004},
      {"application/openmetrics-textx", MetricsFormat::Prometheus004},
  };
  for (const auto& [accept, format] : cases)
    EXPECT_EQ(NegotiateMetricsFormat(accept), format) << accept;
}

// A match needs the exact scheme "Bearer" with one space and the whole token with nothing after
// it; the last case has a trailing NUL byte, which is why it is built with an explicit length of
// 14.
TEST(BearerToken, MatchesOnlyTheWholeToken) {
  const std::pair<std::string, bool> cases[] = {
      {"Bearer s3cret", true},   {"", false},
      {"Bearer ", false},        {"Bearer s3cre", false},
      {"Bearer s3cret2", false}, {"bearer s3cret", false},
      {"Basic s3cret", false},   {"Bearer  s3cret", false},
      {"s3cret", false},         {std::string("Bearer s3cret\0", 14), false},
  };
  for (const auto& [header, ok] : cases) EXPECT_EQ(BearerMatches("s3cret", header), ok) << header;
  // An empty configured token matches nothing, not even an empty credential.
  EXPECT_FALSE(BearerMatches("", "Bearer "));
}

TEST(ListenAddressText, ParsesAndKnowsLoopback) {
  struct Case {
    std::string text;
    bool six, loopback;
  };
  const Case good[] = {{"127.0.0.1:8795", false, true},      {"127.9.9.9:1", false, true},
                       {"0.0.0.0:0", false, false},          {"192.0.2.7:65535", false, false},
                       {"[::1]:8795", true, true},           {"[::]:80", true, false},
                       {"[::ffff:127.0.0.1]:80", true, true}};
  for (const Case& c : good) {
    const ListenAddress a = ParseListenAddress(c.text);
    EXPECT_EQ(a.Six, c.six) << c.text;
    EXPECT_EQ(a.Loopback, c.loopback) << c.text;
  }
  // Each of these throws: a missing or empty port, a port above 65535, a host name, a short IPv4
  // form, IPv6 without brackets, and IPv4 inside brackets.
  for (const char* bad :
       {"127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:8x", "localhost:80", "127.1:80",
        "::1:80", "[::1]80", "[::1]", ":80", "[127.0.0.1]:80"})
    EXPECT_THROW(ParseListenAddress(bad), std::invalid_argument) << bad;
}

TEST(TokenFileCheck, ModeOwnerAndContent) {
  TempDir tmp;
  struct Case {
    std::string text;
    mode_t mode;
    std::string token;  // empty: refused
    std::string reason;
  };
  // Accepted modes are 0600, 0640 and 0400; any write bit for group, any bit for others, or owner
  // execute is refused, and the reason names the mode in octal. The token is the first line
  // trimmed of spaces and the CR.
  const Case cases[] = {
      {"s3cret\n", 0600, "s3cret", ""},    {"  s3cret \r\nsecond line\n", 0640, "s3cret", ""},
      {"s3cret", 0400, "s3cret", ""},      {"s3cret\n", 0644, "", "mode 0644"},
      {"s3cret\n", 0660, "", "mode 0660"}, {"s3cret\n", 0604, "", "mode 0604"},
      {"s3cret\n", 0700, "", "mode 0700"}, {"\n\n", 0600, "", "holds no token"},
  };
  // The counter gives each case a file of its own.
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = tmp.write("token" + std::to_string(n++), c.text);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    // An empty expected token marks a case that must be refused.
    if (!c.token.empty()) {
      EXPECT_EQ(ReadTokenFile(path, ::geteuid()), c.token) << c.text;
      continue;
    }
    try {
      ReadTokenFile(path, ::geteuid());
      // Reached only if nothing was thrown; the catch below checks that the message holds the
      // expected reason.
      ADD_FAILURE() << "accepted mode " << std::oct << c.mode;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
  // A file of another user (not root) is refused even at 0600; so are a link and a folder.
  const std::string theirs = tmp.write("theirs", "s3cret\n");
  ASSERT_EQ(::chmod(theirs.c_str(), 0600), 0);
  // Only root can hand a file to another uid, so the foreign-owner case runs only as root. The
  // second argument is the owner ReadTokenFile expects.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_THROW(ReadTokenFile(theirs, 0), std::runtime_error);
    // Root's own file is fine for any caller.
    const std::string roots = tmp.write("roots", "s3cret\n");
    ASSERT_EQ(::chmod(roots.c_str(), 0600), 0);
    // A root-owned file passes even though the expected owner is 1000.
    EXPECT_EQ(ReadTokenFile(roots, 1000), "s3cret");
  }
  const std::string good = tmp.write("good", "s3cret\n");
  ASSERT_EQ(::chmod(good.c_str(), 0600), 0);
  // A symlink to an acceptable file is refused, as are the folder itself and a missing path.
  ASSERT_EQ(::symlink(good.c_str(), (tmp / "link").c_str()), 0);
  EXPECT_THROW(ReadTokenFile(tmp / "link", ::geteuid()), std::runtime_error);
  EXPECT_THROW(ReadTokenFile(tmp.path().string(), ::geteuid()), std::runtime_error);
  EXPECT_THROW(ReadTokenFile(tmp / "missing", ::geteuid()), std::runtime_error);
}

// Routes with callbacks that record what they were asked.
class Routes : public ::testing::Test {
 protected:
  // Routes built here record their calls. Metrics counts scrapes and reports Up; Api stores the
  // command and query and echoes the command as JSON. No token means no authorization check, and
  // no chart means no chart.js route.
  WebRoutes Make(std::optional<std::string> token, std::optional<std::string> chart) {
    WebCallbacks callbacks;
    callbacks.Metrics = [this] {
      ++scrapes;
      MetricsFigures f;
      f.Up = true;
      return f;
    };
    callbacks.Api = [this](std::string_view command, const HeaderList& query) {
      asked = std::string(command);
      askedQuery = query;
      return ApiAnswer{200, "{\"from\": \"" + asked + "\"}\n"};
    };
    return WebRoutes(std::move(callbacks), std::move(token), std::move(chart));
  }
  // The two trailing empty strings start the remaining header fields empty; the tests set
  // Authorization and Accept on the request by name afterwards.
  static HttpRequest Request(std::string method, std::string path, HeaderList query = {}) {
    return {std::move(method), std::move(path), std::move(query), "", ""};
  }

  // Counting scrapes shows that refused requests never reach the Metrics callback.
  int scrapes = 0;
  std::string asked;
  HeaderList askedQuery;
};

TEST_F(Routes, PagesAssetsAndChartJs) {
  const WebRoutes routes = Make(std::nullopt, std::string("chart bytes"));
  const std::string_view index = *FindAsset("index.html");
  // All three paths serve the same embedded page.
  for (const char* path : {"/", "/index.html", "/assets/index.html"}) {
    const HttpResponse r = routes(Request("GET", path));
    EXPECT_EQ(r.Status, 200) << path;
    EXPECT_EQ(r.Body, index) << path;
    EXPECT_EQ(r.ContentType, "text/html; charset=utf-8") << path;
  }
  // At this layer HEAD still carries the full body, and every embedded asset is found under
  // /assets/ by its exact name.
  for (const EmbeddedAsset& a : EmbeddedAssets())
    EXPECT_EQ(routes(Request("HEAD", "/assets/" + std::string(a.Name))).Body, a.Bytes) << a.Name;
  const HttpResponse chart = routes(Request("GET", "/assets/chart.js"));
  EXPECT_EQ(chart.Body, "chart bytes");
  EXPECT_EQ(chart.ContentType, "text/javascript; charset=utf-8");
  // Without chart bytes that path is 404 while the embedded assets are still served.
  EXPECT_EQ(Make(std::nullopt, std::nullopt)(Request("GET", "/assets/chart.js")).Status, 404);

  // Nothing outside the table, whatever the path spells (the server hands the path over
  // percent-decoded, so the decoded forms are what arrive here).
  for (const char* path :
       {"/assets/../../etc/passwd", "/assets/..%2f..%2fetc%2fpasswd", "/../etc/passwd",
        "/assets//etc/passwd", "/assets/", "/assets", "/etc/passwd", "/assets/./index.html",
        "/assets/index.html/", "/assets/INDEX.HTML", "/index.html/..", "//"}) {
    // Lookup is by exact name only, so case changes, trailing slashes, dot segments and doubled
    // slashes all miss; no body may hold file contents.
    const HttpResponse r = routes(Request("GET", path));
    EXPECT_EQ(r.Status, 404) << path;
    EXPECT_EQ(r.Body.find("root:"), std::string::npos);
  }
}

TEST_F(Routes, MethodsAndToken) {
  const WebRoutes open = Make(std::nullopt, std::nullopt);
  for (const char* method :
       {"POST", "PUT", "DELETE", "OPTIONS", "PATCH", "TRACE", "CONNECT", "get", ""}) {
    // Only upper-case GET and HEAD pass; any other method, lower-case get or an empty method gets
    // 405 with one Allow header.
    const HttpResponse r = open(Request(method, "/metrics"));
    EXPECT_EQ(r.Status, 405) << method;
    ASSERT_EQ(r.Headers.size(), 1u);
    EXPECT_EQ(r.Headers[0], (std::pair<std::string, std::string>{"Allow", "GET, HEAD"}));
  }
  EXPECT_EQ(scrapes, 0);

  const WebRoutes guarded = Make(std::string("s3cret"), std::nullopt);
  HttpRequest wrong = Request("GET", "/api/v1/report");
  // The copy is taken before Authorization is set, so it carries no credential.
  HttpRequest missing = wrong;
  wrong.Authorization = "Bearer s3creT";
  const HttpResponse a = guarded(wrong), b = guarded(missing);
  EXPECT_EQ(a.Status, 401);
  // Wrong and missing get one and the same answer.
  EXPECT_EQ(a.Body, b.Body);
  EXPECT_EQ(a.Headers, b.Headers);
  EXPECT_EQ(a.Status, b.Status);
  // A 401 never reaches the Api callback.
  EXPECT_EQ(asked, "");
  HttpRequest right = wrong;
  right.Authorization = "Bearer s3cret";
  EXPECT_EQ(guarded(right).Status, 200);
  EXPECT_EQ(asked, "report");
  // The method is refused before the token is looked at.
  EXPECT_EQ(guarded(Request("POST", "/")).Status, 405);
}

TEST_F(Routes, ApiAndMetricsDispatch) {
  const WebRoutes routes = Make(std::nullopt, std::nullopt);
  // The segment after /api/v1/ is the command, and the query list reaches the callback unchanged.
  const HttpResponse r = routes(Request("GET", "/api/v1/apps", {{"month", "2026-12"}}));
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(r.ContentType, "application/json");
  EXPECT_EQ(asked, "apps");
  EXPECT_EQ(askedQuery, (HeaderList{{"month", "2026-12"}}));
  asked.clear();
  // These are refused without calling Api, as the empty asked shows after the loop. A 404 under
  // /api/v1/ is JSON; any other 404 is plain text.
  for (const char* path : {"/api/v1/", "/api/v1/export", "/api/v1/report/", "/api/v1/reports",
                           "/api/v2/report", "/api/v1/live", "/api/v1/config"}) {
    const HttpResponse none = routes(Request("GET", path));
    EXPECT_EQ(none.Status, 404) << path;
    EXPECT_EQ(none.ContentType, std::string_view(path).starts_with("/api/v1/")
                                    ? "application/json"
                                    : "text/plain; charset=utf-8");
  }
  EXPECT_EQ(asked, "");

  HttpRequest scrape = Request("GET", "/metrics");
  // With no Accept header the 0.0.4 type is used.
  EXPECT_EQ(routes(scrape).ContentType, kPrometheusType);
  scrape.Accept = "application/openmetrics-text; version=1.0.0";
  const HttpResponse open = routes(scrape);
  EXPECT_EQ(open.ContentType, kOpenMetricsType);
  EXPECT_TRUE(open.Body.ends_with("# EOF\n"));
  // Each served scrape calls the Metrics callback once.
  EXPECT_EQ(scrapes, 2);
}

TEST(JsonErrorText, EscapesTheMessage) {
  EXPECT_EQ(JsonError("unknown adapter \"a\\b\"\n"),
            "{\"error\": \"unknown adapter \\\"a\\\\b\\\"\\u000a\"}\n");
}

}  // namespace
