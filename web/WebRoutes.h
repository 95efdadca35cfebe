// What `velmora serve` answers, by path: the pages, Chart.js, `/metrics` and the JSON API. A
// pure function of the request and of what the serve command hands in (callbacks for the
// database's figures and for running a report command), so it is tested without a socket.
//
//   /                       index.html
//   /assets/<file>          a file of web/assets/, compiled in; /assets/chart.js is Debian's
//   /metrics                OpenMetrics or the 0.0.4 text, by Accept
//   /api/v1/<command>?...   `velmora <command> --json ...` (report, apps, plans, hosts)
//
// Only GET and HEAD are answered (405 with "Allow" otherwise). With a token every request needs
// "Authorization: Bearer <token>" (401 otherwise, compared in constant time, the same work for a
// missing header as for a wrong one). A path is looked up among the embedded names only, so no
// request can reach a file of the disk whatever it holds (".." or its encoded forms).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "web/HttpServer.h"
#include "web/OpenMetrics.h"

namespace vlm::web {

// The answer of a report command run for the API: the status and the JSON body.
struct ApiAnswer {
  int Status = 200;
  std::string Json;
};

// The commands the API runs.
inline constexpr std::string_view kApiCommands[] = {"report", "apps", "plans", "hosts"};

struct WebCallbacks {
  // The figures of /metrics (called per scrape; may be called concurrently).
  std::function<MetricsFigures()> Metrics;
  // Runs `Command` (one of kApiCommands) with the query's options; may be called concurrently.
  std::function<ApiAnswer(std::string_view Command, const HeaderList& Query)> Api;
};

// True when `Authorization` is "Bearer <Expected>". The time taken depends on the length of
// `Expected` only, not on how much of the header matches or whether it is there at all.
bool BearerMatches(std::string_view Expected, std::string_view Authorization);

// `{"error": "<Message>"}` with the message escaped.
std::string JsonError(std::string_view Message);

class WebRoutes {
 public:
  // `Token`: nothing when the server listens on loopback without a token file. `ChartJs`: the
  // bytes of Debian's Chart.js, nothing when it is not installed (then 404 for it).
  WebRoutes(WebCallbacks Callbacks, std::optional<std::string> Token,
            std::optional<std::string> ChartJs);

  HttpResponse operator()(const HttpRequest& Request) const;

 private:
  HttpResponse Route(const HttpRequest& Request) const;

  WebCallbacks FCallbacks;
  std::optional<std::string> FToken;
  std::optional<std::string> FChartJs;
};

}  // namespace vlm::web
