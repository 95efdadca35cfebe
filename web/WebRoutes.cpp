/*
 * Turns an HttpRequest into an HttpResponse. operator() refuses other methods with 405, then
 * checks the bearer token if one was given. Route then dispatches by path to compiled-in assets,
 * the Chart.js bytes handed in, the metrics text built from the Metrics callback, or the Api
 * callback for a listed command. Text, Json and Asset build the responses, and Asset adds the
 * cache and content-security headers. Nothing here keeps state beyond what the constructor stores.
 */
#include "web/WebRoutes.h"

#include <cstdio>

#include "web/Assets.h"

namespace vlm::web {
namespace {

constexpr std::string_view kJsonType = "application/json";

HttpResponse Text(int Status, std::string Body) {
  return {Status, "text/plain; charset=utf-8", std::move(Body), {}};
}

HttpResponse Json(int Status, std::string Body) {
  return {Status, std::string(kJsonType), std::move(Body), {}};
}

HttpResponse Asset(std::string_view Name, std::string_view Bytes) {
  HttpResponse r{200, std::string(ContentTypeOf(Name)), std::string(Bytes), {}};
  // The pages change only with the program: a browser may keep them for a short while.
  r.Headers.emplace_back("Cache-Control", "max-age=300");
  // The pages run no inline script or style and fetch nothing from elsewhere; saying so lets a
  // browser refuse anything injected through the data they show.
  r.Headers.emplace_back("Content-Security-Policy",
                         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' "
                         "data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
                         "frame-ancestors 'none'");
  return r;
}

}  // namespace

bool BearerMatches(std::string_view Expected, std::string_view Authorization) {
  constexpr std::string_view kScheme = "Bearer ";
  // Walk the whole expected text whatever was sent, so a short, wrong or missing header costs
  // the same as a nearly right one.
  unsigned char diff = Authorization.size() == kScheme.size() + Expected.size() ? 0 : 1;
  for (size_t i = 0; i < kScheme.size() + Expected.size(); ++i) {
    const char want = i < kScheme.size() ? kScheme[i] : Expected[i - kScheme.size()];
    // Past the end of the header, each expected byte is compared with '\0', which keeps the loop
    // count fixed by Expected alone.
    const char got = i < Authorization.size() ? Authorization[i] : '\0';
    // OR-ing keeps any differing bit set to the end.
    diff |= static_cast<unsigned char>(want ^ got);
  }
  // With an empty Expected, the bare header "Bearer " would otherwise match; instead every header
  // is refused.
  return diff == 0 && !Expected.empty();
}

std::string JsonError(std::string_view Message) {
  std::string out = "{\"error\": \"";
  for (const char c : Message) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned char>(c));
      out += buffer;
    } else {
      out += c;
    }
  }
  return out + "\"}\n";
}

WebRoutes::WebRoutes(WebCallbacks Callbacks, std::optional<std::string> Token,
                     std::optional<std::string> ChartJs)
    : FCallbacks(std::move(Callbacks)), FToken(std::move(Token)), FChartJs(std::move(ChartJs)) {}

HttpResponse WebRoutes::operator()(const HttpRequest& Request) const {
  if (Request.Method != "GET" && Request.Method != "HEAD") {
    HttpResponse r = Text(405, "only GET and HEAD are answered\n");
    r.Headers.emplace_back("Allow", "GET, HEAD");
    return r;
  }
  // The method is checked first, so a POST without a token gets 405, not 401.
  if (FToken && !BearerMatches(*FToken, Request.Authorization)) {
    HttpResponse r = Text(401, "a bearer token is needed\n");
    r.Headers.emplace_back("WWW-Authenticate", "Bearer realm=\"velmora\"");
    return r;
  }
  return Route(Request);
}

HttpResponse WebRoutes::Route(const HttpRequest& Request) const {
  const std::string_view path = Request.Path;
  if (path == "/" || path == "/index.html") {
    if (const auto page = FindAsset("index.html")) return Asset("index.html", *page);
    return Text(404, "not found\n");
  }
  constexpr std::string_view kAssets = "/assets/";
  if (path.starts_with(kAssets)) {
    const std::string_view name = path.substr(kAssets.size());
    // chart.js is served only from the bytes given to the constructor, never looked up with
    // FindAsset.
    if (name == "chart.js") {
      if (FChartJs) return Asset(name, *FChartJs);
      return Text(404, "Chart.js is not installed (Debian package libjs-chart.js)\n");
    }
    if (const auto bytes = FindAsset(name)) return Asset(name, *bytes);
    return Text(404, "not found\n");
  }
  if (path == "/metrics") {
    // The figures are gathered afresh on every scrape, and the Content-Type follows the format
    // that was chosen.
    const MetricsFormat format = NegotiateMetricsFormat(Request.Accept);
    return {200,
            std::string(format == MetricsFormat::OpenMetrics ? kOpenMetricsType : kPrometheusType),
            WriteMetrics(FCallbacks.Metrics(), format),
            {}};
  }
  constexpr std::string_view kApi = "/api/v1/";
  if (path.starts_with(kApi)) {
    const std::string_view command = path.substr(kApi.size());
    // Only an exact name matches, so "/api/v1/report/x" or "/api/v1/" fall through to the 404.
    for (const std::string_view known : kApiCommands) {
      if (command != known) continue;
      // The callback's status is passed through unchanged.
      ApiAnswer answer = FCallbacks.Api(command, Request.Query);
      return Json(answer.Status, std::move(answer.Json));
    }
    // The requested path goes through JsonError, so quotes or control bytes in it cannot break the
    // JSON.
    return Json(404, JsonError("no such API: " + std::string(path)));
  }
  return Text(404, "not found\n");
}

}  // namespace vlm::web
