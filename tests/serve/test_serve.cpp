// `velmora serve` as a program, on the report tests' database (written by the sqlite3 command
// line): the API answers the commands' own bytes, /metrics passes promtool and agrees with
// `velmora report`, and the security table over real sockets: each refusal is clean and the
// server keeps serving after it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "tests/report/ReportFixture.h"
#include "tests/sampling/JsonValue.h"
#include "tests/serve/ServeClient.h"
#include "tests/support/TempDir.h"

using namespace vlm::test;

namespace {

// Each test gets a fresh TempDir holding the report tests' database; Env() and Cli() point both
// the server process and the command line at that same folder, so the two answer from the same
// data.
class Serve : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveSqliteCli()) GTEST_SKIP() << "the sqlite3 command line is not installed";
    // A nonzero status means the database was not written, and every later comparison would be
    // against nothing, so the test stops here instead.
    ASSERT_EQ(WriteReportFixture(tmp.path()), 0);
  }
  std::vector<std::string> Env() const {
    // VLM_PLANS_CONF names plans.conf in the temp folder even when no test has written it; only
    // the metrics test writes one before starting the server.
    return {"VLM_COMMON_APPDATA=" + tmp.path().string(), "VLM_PLANS_CONF=" + (tmp / "plans.conf")};
  }
  // What `velmora ARGS` prints on standard output, and its exit status.
  std::string Cli(const std::string& args, int* status) const {
    // The shell form of the same two variables, single-quoted so the path stays one word; stderr
    // goes to /dev/null, so the captured text is standard output alone, the exact bytes the API
    // must return.
    return Capture("VLM_COMMON_APPDATA='" + tmp.path().string() + "' VLM_PLANS_CONF='" +
                       (tmp / "plans.conf") + "' '" VLM_BIN_DIR "/velmora' " + args +
                       " 2>/dev/null",
                   status);
  }

  TempDir tmp;
};

TEST_F(Serve, ApiAnswersWhatTheCommandPrints) {
  // Port 0 lets the system choose; ServeProcess learns the chosen port from the "listening on"
  // line the server writes to stderr.
  ServeProcess serve(tmp.path().string(), {"--listen", "127.0.0.1:0"}, Env());
  // Port() stays 0 when that line never appeared within 200 polls of 50 ms (about 10 s) or the
  // process exited first; stderr then says why.
  ASSERT_NE(serve.Port(), 0) << serve.Stderr();
  // Each pair is an API target and the command arguments whose output it must match; a query flag
  // given as =1 stands for the bare option, e.g. all=1 for --all and months=1 for --months.
  const std::pair<std::string, std::string> cases[] = {
      {"/api/v1/report", "report --json"},
      {"/api/v1/report?year=2025", "report --json --year 2025"},
      {"/api/v1/report?adapter=vfake1&all=1", "report --json --adapter vfake1 --all"},
      {"/api/v1/report?adapter=usb0&year=2025", "report --json --adapter usb0 --year 2025"},
      {"/api/v1/report?months=1&all=1", "report --json --months --all"},
      {"/api/v1/report?days=1&begin=2025-03-01&end=2025-03-31",
       "report --json --days --begin 2025-03-01 --end 2025-03-31"},
      {"/api/v1/report?json=1&all=1", "report --json --all"},
      {"/api/v1/plans", "plans --json"},
  };
  for (const auto& [target, args] : cases) {
    int status = -1;
    // The expected bytes are taken fresh for each case, so the comparison holds whatever the
    // fixture's data is.
    const std::string expected = Cli(args, &status);
    ASSERT_EQ(status, 0) << args;
    const HttpReply r = Get(serve.Port(), target);
    EXPECT_EQ(r.Status, 200) << target << ": " << r.Body;
    EXPECT_EQ(r.Header("Content-Type"), "application/json") << target;
    // Whole bodies are compared, so any difference in spacing, field order or trailing newline
    // fails the case.
    EXPECT_EQ(r.Body, expected) << target;
  }
}

TEST_F(Serve, ApiRefusalsCarryTheCommandsMessage) {
  ServeProcess serve(tmp.path().string(), {"--listen", "127.0.0.1:0"}, Env());
  ASSERT_NE(serve.Port(), 0) << serve.Stderr();
  struct Case {
    std::string target;
    int status;
    std::string message;  // part of the "error" text
  };
  // Messages carry backslash-escaped quotes because they are matched inside a JSON string; an
  // empty message matches any body, since find("") returns 0.
  const Case cases[] = {
      {"/api/v1/report?yea=2025", 400, "unknown option \\\"--yea\\\""},
      {"/api/v1/report?year=1999", 400, "no traffic recorded in 1999"},
      {"/api/v1/report?year=26", 400, "--year"},
      {"/api/v1/report?adapter=nope", 400, "unknown adapter \\\"nope\\\""},
      {"/api/v1/report?all=yes", 400, "--all is a flag"},
      {"/api/v1/report?help=1", 400, "unknown option"},
      {"/api/v1/report?days=1&months=1", 400, ""},
      {"/api/v1/apps?month=2026-13", 400, ""},
      {"/api/v1/hosts", 404, "needs a fleet store"},
      {"/api/v1/apps", 404, "per-application history"},
      {"/api/v1/export", 404, "no such API"},
      {"/api/v1/report/2025", 404, "no such API"},
  };
  for (const Case& c : cases) {
    const HttpReply r = Get(serve.Port(), c.target);
    EXPECT_EQ(r.Status, c.status) << c.target << ": " << r.Body;
    EXPECT_EQ(r.Header("Content-Type"), "application/json") << c.target;
    // rfind at position 0 tests only that the body starts with the error object.
    EXPECT_EQ(r.Body.rfind("{\"error\": \"", 0), 0u) << c.target << ": " << r.Body;
    EXPECT_NE(r.Body.find(c.message), std::string::npos) << c.target << ": " << r.Body;
  }
}

TEST_F(Serve, MetricsPassPromtoolAndAgreeWithTheReport) {
  // One plan on vfake1; the gauge checked below, 50000000000, means a quota of 50 GB is counted as
  // 50 times 10^9 bytes.
  tmp.write("plans.conf", "[plan ISP]\nadapters = vfake1\ncycle = 1\nquota = 50 GB\n");
  ServeProcess serve(tmp.path().string(), {"--listen", "127.0.0.1:0"}, Env());
  ASSERT_NE(serve.Port(), 0) << serve.Stderr();
  // No Accept header, so the reply is the classic text format, version 0.0.4.
  const HttpReply text = Get(serve.Port(), "/metrics");
  ASSERT_EQ(text.Status, 200);
  EXPECT_EQ(text.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const std::string file = tmp.write("metrics.txt", text.Body);
  int status = -1;
  // promtool reads the scraped text on its standard input; 2>&1 puts its complaints into the
  // failure message.
  const std::string lint = Capture("promtool check metrics < '" + file + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << lint << text.Body;
  EXPECT_NE(text.Body.find("velmora_up 1\n"), std::string::npos);
  EXPECT_NE(text.Body.find("velmora_plan_quota_bytes{plan=\"ISP\"} 50000000000\n"),
            std::string::npos)
      << text.Body;

  // OpenMetrics 1.0.0 is preferred and anything else is weighted q=0.1, so the server is expected
  // to choose OpenMetrics, whose exposition ends with "# EOF".
  const HttpReply open = Get(serve.Port(), "/metrics",
                             "Accept: application/openmetrics-text;version=1.0.0,*/*;q=0.1\r\n");
  EXPECT_EQ(open.Header("Content-Type"),
            "application/openmetrics-text; version=1.0.0; charset=utf-8");
  EXPECT_TRUE(open.Body.ends_with("# EOF\n"));

  // Each adapter's counter is every year of `velmora report --adapter NAME --all` summed.
  for (const std::string adapter : {"vfake0", "vfake1", "usb0"}) {
    const JsonValue annual =
        JsonValue::Parse(Cli("report --json --all --adapter " + adapter, &status));
    uint64_t received = 0, sent = 0;
    // The counter is every year summed: e.g. years with 300 and 400 received bytes must give a
    // received counter of 700.
    for (const JsonValue& y : annual["annual"].array()) {
      received += y["received"].u64();
      sent += y["sent"].u64();
    }
    // The trailing newline is part of the pattern, so a counter of 7000 cannot pass for an
    // expected 700.
    EXPECT_NE(open.Body.find("velmora_adapter_received_bytes_total{adapter=\"" + adapter + "\"} " +
                             std::to_string(received) + "\n"),
              std::string::npos)
        << adapter << "\n"
        << open.Body;
    EXPECT_NE(open.Body.find("velmora_adapter_sent_bytes_total{adapter=\"" + adapter + "\"} " +
                             std::to_string(sent) + "\n"),
              std::string::npos)
        << adapter;
  }
  // The pseudo adapter, in any spelling the body might carry in capitals, must not show up as a
  // series.
  EXPECT_EQ(open.Body.find("ALL CONNECTIONS"), std::string::npos);
}

// Before the service has made its database the server answers, but makes nothing itself.
TEST_F(Serve, MakesNoDatabaseWhereThereIsNone) {
  TempDir empty;
  ServeProcess serve(empty.path().string(), {"--listen", "127.0.0.1:0"},
                     {"VLM_COMMON_APPDATA=" + (empty / "common")});
  ASSERT_NE(serve.Port(), 0) << serve.Stderr();
  const HttpReply metrics = Get(serve.Port(), "/metrics");
  EXPECT_EQ(metrics.Status, 200);
  // Without a database /metrics still answers 200, with velmora_up 0 rather than an error.
  EXPECT_NE(metrics.Body.find("velmora_up 0\n"), std::string::npos) << metrics.Body;
  for (const char* target : {"/api/v1/report", "/api/v1/apps", "/api/v1/plans"}) {
    const HttpReply r = Get(serve.Port(), target);
    EXPECT_EQ(r.Status, 404) << target;
    EXPECT_NE(r.Body.find("no traffic has been recorded yet"), std::string::npos) << r.Body;
  }
  // Proves serving read nothing into being: the folder named above is still absent.
  EXPECT_FALSE(std::filesystem::exists(empty / "common"));
}

// Off loopback the server needs a token file fit to hold a secret; each refusal says why.
TEST_F(Serve, RefusesToStartWithoutAFitTokenFile) {
  // The same secret in two files; only the mode differs, 0600 against 0644 for the one that must
  // be refused.
  const std::string good = tmp.write("token", "s3cret\n");
  ASSERT_EQ(::chmod(good.c_str(), 0600), 0);
  const std::string open = tmp.write("open-token", "s3cret\n");
  ASSERT_EQ(::chmod(open.c_str(), 0644), 0);
  struct Case {
    std::vector<std::string> args;
    int exit;  // -1: it starts
    std::string reason;
  };
  // Exit 1 for a refused token setup, 2 for a listen address that is a host name; the last case is
  // the one that starts.
  const Case cases[] = {
      {{"--listen", "0.0.0.0:0"}, 1, "needs --token-file"},
      {{"--listen", "[::]:0"}, 1, "needs --token-file"},
      {{"--listen", "0.0.0.0:0", "--token-file", open}, 1, "mode 0644"},
      {{"--listen", "0.0.0.0:0", "--token-file", tmp / "none"}, 1, "cannot open the token file"},
      {{"--listen", "localhost:0"}, 2, "not an IPv4 address"},
      {{"--listen", "0.0.0.0:0", "--token-file", good}, -1, ""},
  };
  for (const Case& c : cases) {
    ServeProcess serve(tmp.path().string(), c.args, Env());
    if (c.exit < 0) {
      EXPECT_NE(serve.Port(), 0) << serve.Stderr();
      // Without an Authorization header /metrics is 401; with the token (the file's trailing
      // newline not part of it) it is 200.
      EXPECT_EQ(Get(serve.Port(), "/metrics").Status, 401);
      EXPECT_EQ(Get(serve.Port(), "/metrics", "Authorization: Bearer s3cret\r\n").Status, 200);
      continue;
    }
    // Each case builds a new ServeProcess; a refused one exits by itself, so Port() stays 0 and
    // ExitStatus() holds its code.
    EXPECT_EQ(serve.Port(), 0) << c.args[1];
    EXPECT_EQ(serve.ExitStatus(), c.exit) << c.args[1] << serve.Stderr();
    EXPECT_NE(serve.Stderr().find(c.reason), std::string::npos) << serve.Stderr();
  }
}

// Each hostile request is refused cleanly, and the server then still answers a plain one.
TEST_F(Serve, SecurityTable) {
  const std::string token = tmp.write("token", "s3cret\n");
  ASSERT_EQ(::chmod(token.c_str(), 0600), 0);
  ServeProcess serve(tmp.path().string(), {"--listen", "127.0.0.1:0", "--token-file", token},
                     Env());
  ASSERT_NE(serve.Port(), 0) << serve.Stderr();
  const uint16_t port = serve.Port();
  const std::string auth = "Authorization: Bearer s3cret\r\n";
  // Run after each group of hostile requests: an authenticated /metrics must still be 200 with
  // velmora_up 1.
  auto stillServing = [&](const std::string& after) {
    const HttpReply r = Get(port, "/metrics", auth);
    EXPECT_EQ(r.Status, 200) << "after " << after;
    EXPECT_NE(r.Body.find("velmora_up 1"), std::string::npos) << "after " << after;
  };

  // Missing and wrong tokens: the same 401.
  const HttpReply missing = Get(port, "/api/v1/report");
  const HttpReply wrong = Get(port, "/api/v1/report", "Authorization: Bearer s3cre7\r\n");
  EXPECT_EQ(missing.Status, 401);
  EXPECT_EQ(wrong.Status, 401);
  // Missing and wrong tokens must get identical bodies and challenge headers, so the reply does
  // not tell the two apart.
  EXPECT_EQ(missing.Body, wrong.Body);
  EXPECT_EQ(missing.Header("WWW-Authenticate"), wrong.Header("WWW-Authenticate"));
  stillServing("a wrong token");

  // Traversal, plain and encoded: nothing of the disk comes back.
  for (const char* target :
       {"/assets/../../../../etc/passwd", "/assets/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
        "/assets/..%2f..%2f..%2fetc%2fpasswd", "/assets/%252e%252e/etc/passwd", "/../../etc/passwd",
        "/assets/%2fetc%2fpasswd", "/assets/..\\..\\etc\\passwd", "/%2e%2e/%2e%2e/etc/passwd",
        "/assets/index.html%00.png"}) {
    const HttpReply r = Get(port, target, auth);
    EXPECT_TRUE(r.Status == 404 || r.Status == 400) << target << ": " << r.Status;
    // A body containing "root:" would mean /etc/passwd came back, whatever the status.
    EXPECT_EQ(r.Body.find("root:"), std::string::npos) << target;
  }
  stillServing("traversal");

  // Other methods, with and without a body.
  for (const std::string method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    // A 5-byte body with its Content-Length, so the server must handle a request that carries
    // data; 405 must list the allowed methods.
    const HttpReply r = RawRequest(port, method + " /api/v1/report HTTP/1.1\r\nHost: x\r\n" + auth +
                                             "Content-Length: 5\r\nConnection: close\r\n\r\nhello");
    EXPECT_EQ(r.Status, 405) << method;
    EXPECT_EQ(r.Header("Allow"), "GET, HEAD") << method;
  }
  stillServing("POST");

  // A 1 MB header: refused (431) or cut off, never answered 200.
  const HttpReply huge =
      Get(port, "/metrics", auth + "X-Filler: " + std::string(1024 * 1024, 'a') + "\r\n");
  EXPECT_NE(huge.Status, 200);
  EXPECT_TRUE(huge.Status == 0 || huge.Status == 431 || huge.Status == 413) << huge.Status;
  stillServing("a 1 MB header");

  // 2,000 idle connections (half of them with half a request line): the server still answers
  // at once, and closes the idle ones after its time-out.
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  // The soft limit is raised to 2200 only when the hard limit allows it: 2000 idle sockets plus
  // room for the rest.
  if (files.rlim_cur < 2200 && files.rlim_max >= 2200) {
    files.rlim_cur = 2200;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  }
  // Skipping here still keeps the results of every check above.
  if (files.rlim_cur < 2200) GTEST_SKIP() << "fewer than 2,200 descriptors allowed";
  std::vector<int> idle;
  for (int i = 0; i < 2000; ++i) {
    const int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0) << "connection " << i;
    // Odd i send half a request line, so 1000 connections are silent and 1000 are partial.
    if (i % 2) ::send(fd, "GET /met", 8, MSG_NOSIGNAL);
    idle.push_back(fd);
  }
  const auto start = std::chrono::steady_clock::now();
  stillServing("2,000 idle connections");
  // Timed from after every idle connection is open, so only the answer to stillServing is
  // measured.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Closed by the server within its 10 s time-out (and some slack for a busy machine).
  int closed = 0;
  for (const int fd : idle) {
    // Each socket gets its own 30 s wait; a byte arriving would mean the server answered half a
    // request, and a recv of 0 or less is counted as closed.
    timeval wait{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char c;
    if (::recv(fd, &c, 1, 0) <= 0) ++closed;
    ::close(fd);
  }
  EXPECT_EQ(closed, 2000);
  stillServing("the idle connections closed");
  // Stop sends SIGTERM and returns the exit status; 0 means the server shut down cleanly after
  // everything above.
  EXPECT_EQ(serve.Stop(), 0) << serve.Stderr();
}

}  // namespace
