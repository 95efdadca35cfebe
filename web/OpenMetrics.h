// The metrics text of `/metrics`: a pure function from figures read out of the database to the
// exposition text, in OpenMetrics 1.0.0 or in the Prometheus text format 0.0.4 (which older
// scrapers ask for). Nothing here reads the database or the clock; the serve command gathers
// the figures.
//
// Counters are the recorded monthly rows summed since an adapter's first row, so a restart of
// the service (or of this server) never resets them and PromQL's increase() stays flat across
// one. Gauges hold what PromQL cannot look back for: the current calendar month and the plans'
// cycles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlm::web {

struct AdapterFigures {
  std::string Machine;  // fleet only; empty for this machine's own file
  std::string Adapter;  // interface name
  uint64_t ReceivedTotal = 0, SentTotal = 0;
  int64_t CreatedUtc = 0;                     // start of the adapter's first recorded month
  uint64_t CycleReceived = 0, CycleSent = 0;  // the current calendar month
};

struct ApplicationFigures {
  std::string Machine;
  std::string Adapter;
  std::string Application;  // executable path
  uint64_t Received = 0, Sent = 0;
  int64_t CreatedUtc = 0;  // start of the period the totals cover
};

struct PlanFigures {
  std::string Plan;
  uint64_t Used = 0;
  std::optional<uint64_t> Quota;
  int64_t CycleStartUtc = 0, CycleEndUtc = 0;
};

struct MetricsFigures {
  bool Up = false;     // the database could be read
  bool Fleet = false;  // adds the `machine` label
  std::vector<AdapterFigures> Adapters;
  std::vector<ApplicationFigures> Applications;
  std::vector<PlanFigures> Plans;
  std::optional<int64_t> LastPassUtc;
};

enum class MetricsFormat { OpenMetrics, Prometheus004 };

inline constexpr std::string_view kOpenMetricsType =
    "application/openmetrics-text; version=1.0.0; charset=utf-8";
inline constexpr std::string_view kPrometheusType = "text/plain; version=0.0.4; charset=utf-8";

// The format a scraper asks for in its Accept header: OpenMetrics when it names
// application/openmetrics-text with a q above 0, else the 0.0.4 text.
MetricsFormat NegotiateMetricsFormat(std::string_view Accept);

// A label value with backslash, double quote and line feed escaped (the same in both formats).
std::string EscapeLabelValue(std::string_view Value);

// The whole exposition, "# EOF" last in OpenMetrics.
std::string WriteMetrics(const MetricsFigures& Figures, MetricsFormat Format);

}  // namespace vlm::web
