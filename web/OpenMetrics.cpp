/*
 * Renders the meter's figures as a Prometheus scrape, in the OpenMetrics 1.0.0 text or the older
 * 0.0.4 text, chosen from the Accept header by NegotiateMetricsFormat. WriteMetrics emits each
 * family's HELP and TYPE once, then all of its samples, through a Writer whose two formats differ
 * only in counter family names, `_created` samples and the closing `# EOF`. Labels builds each
 * sample's label set, escaping values with EscapeLabelValue; in a fleet each adapter and
 * application sample also carries a machine label.
 */
#include "web/OpenMetrics.h"

#include <cctype>
#include <cstdlib>

namespace vlm::web {
namespace {

// Goes through unsigned char, since std::tolower of a negative char is undefined.
std::string Lower(std::string_view Text) {
  std::string out(Text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only spaces and tabs, the whitespace found around Accept entries and parameters.
std::string_view Trim(std::string_view Text) {
  while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t')) Text.remove_prefix(1);
  while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t')) Text.remove_suffix(1);
  return Text;
}

// `{a="x",b="y"}` from name/value pairs.
class Labels {
 public:
  Labels& Add(std::string_view Name, std::string_view Value) {
    // The first pair opens the brace and each later one adds a comma:
    // Add("machine","m1").Add("adapter","eth0") gives {machine="m1",adapter="eth0"} once Text
    // closes it.
    FText += FText.empty() ? "{" : ",";
    FText.append(Name);
    FText += "=\"";
    FText += EscapeLabelValue(Value);
    FText += '"';
    return *this;
  }
  // No pairs give an empty string, not "{}".
  std::string Text() const { return FText.empty() ? std::string() : FText + "}"; }

 private:
  std::string FText;
};

class Writer {
 public:
  explicit Writer(MetricsFormat Format) : FOpen(Format == MetricsFormat::OpenMetrics) {}

  // A family's HELP and TYPE. In OpenMetrics a counter's family name has no "_total"; the
  // 0.0.4 text names the family by its sample.
  void Family(std::string_view Name, std::string_view Type, std::string_view Help) {
    // A family named "velmora_adapter_sent_bytes" with type counter is written as
    // velmora_adapter_sent_bytes_total in 0.0.4 and as velmora_adapter_sent_bytes in OpenMetrics.
    const std::string name = std::string(Name) + (!FOpen && Type == "counter" ? "_total" : "");
    FOut += "# HELP " + name + " ";
    FOut.append(Help);
    FOut += "\n# TYPE " + name + " ";
    FOut.append(Type);
    FOut += "\n";
  }

  void Sample(std::string_view Name, const std::string& LabelText, std::string_view Value) {
    FOut.append(Name);
    FOut += LabelText;
    FOut += ' ';
    FOut.append(Value);
    FOut += '\n';
  }

  // A counter's sample, and its `_created` where the format has one.
  void Counter(std::string_view Family, const std::string& LabelText, uint64_t Value,
               int64_t CreatedUtc) {
    Sample(std::string(Family) + "_total", LabelText, std::to_string(Value));
    // The _created sample shares the counter's labels, so each series gets its own creation time.
    if (FOpen) Sample(std::string(Family) + "_created", LabelText, std::to_string(CreatedUtc));
  }

  std::string Finish() {
    // OpenMetrics text ends with this line; moving FOut out leaves the Writer empty, so Finish is
    // called once.
    if (FOpen) FOut += "# EOF\n";
    return std::move(FOut);
  }

 private:
  bool FOpen;
  std::string FOut;
};

Labels AdapterLabels(bool Fleet, const std::string& Machine, const std::string& Adapter) {
  Labels l;
  if (Fleet) l.Add("machine", Machine);
  l.Add("adapter", Adapter);
  return l;
}

}  // namespace

MetricsFormat NegotiateMetricsFormat(std::string_view Accept) {
  // "application/openmetrics-text;version=1.0.0;q=0.5,text/plain;version=0.0.4;q=0.4,*/*;q=0.1"
  // is what Prometheus sends: any entry naming OpenMetrics with a q above 0 wins, since we
  // speak the 1.0.0 version whatever version it prefers.
  size_t start = 0;
  // The <= lets an empty Accept, or one ending in a comma, still run once with an empty entry,
  // which matches nothing.
  while (start <= Accept.size()) {
    const size_t comma = Accept.find(',', start);
    const std::string_view entry = Accept.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const size_t semi = entry.find(';');
    // The media type before any ';', trimmed and lower-cased, so case does not matter.
    const std::string type = Lower(Trim(entry.substr(0, semi)));
    if (type == "application/openmetrics-text") {
      double q = 1.0;
      std::string_view params =
          semi == std::string_view::npos ? std::string_view() : entry.substr(semi + 1);
      while (!params.empty()) {
        const size_t next = params.find(';');
        const std::string_view param = Trim(params.substr(0, next));
        // A bare "q=" is skipped (the size must exceed 2), so q stays 1.
        if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=')
          q = std::strtod(std::string(param.substr(2)).c_str(), nullptr);
        if (next == std::string_view::npos) break;
        params.remove_prefix(next + 1);
      }
      // q=0 refuses: "application/openmetrics-text;q=0,text/plain" goes on to the next entry and
      // ends with 0.0.4.
      if (q > 0) return MetricsFormat::OpenMetrics;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // No acceptable OpenMetrics entry, which includes an empty Accept, gives the 0.0.4 text.
  return MetricsFormat::Prometheus004;
}

// Backslash, double quote and newline are escaped (a"b becomes a\"b); every other byte passes
// through unchanged.
std::string EscapeLabelValue(std::string_view Value) {
  std::string out;
  out.reserve(Value.size());
  for (const char c : Value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string WriteMetrics(const MetricsFigures& F, MetricsFormat Format) {
  Writer w(Format);
  w.Family("velmora_up", "gauge", "1 when the traffic database could be read, else 0.");
  // Always written, even when nothing else is, so a scrape can tell an unreadable database from
  // one without data.
  w.Sample("velmora_up", "", F.Up ? "1" : "0");
  // Omitted, family and all, when no pass time is known.
  if (F.LastPassUtc) {
    w.Family("velmora_last_pass_timestamp_seconds", "gauge",
             "When the service last wrote a sampling pass, Unix seconds.");
    w.Sample("velmora_last_pass_timestamp_seconds", "", std::to_string(*F.LastPassUtc));
  }

  // Each family's samples must follow its HELP and TYPE together, so the adapters are walked once
  // per family rather than once overall.
  if (!F.Adapters.empty()) {
    w.Family("velmora_adapter_received_bytes", "counter",
             "Bytes the adapter received, every recorded month summed.");
    for (const AdapterFigures& a : F.Adapters)
      w.Counter("velmora_adapter_received_bytes",
                AdapterLabels(F.Fleet, a.Machine, a.Adapter).Text(), a.ReceivedTotal, a.CreatedUtc);
    w.Family("velmora_adapter_sent_bytes", "counter",
             "Bytes the adapter sent, every recorded month summed.");
    for (const AdapterFigures& a : F.Adapters)
      w.Counter("velmora_adapter_sent_bytes", AdapterLabels(F.Fleet, a.Machine, a.Adapter).Text(),
                a.SentTotal, a.CreatedUtc);
    w.Family("velmora_adapter_cycle_received_bytes", "gauge",
             "Bytes the adapter received in the current calendar month.");
    for (const AdapterFigures& a : F.Adapters)
      w.Sample("velmora_adapter_cycle_received_bytes",
               AdapterLabels(F.Fleet, a.Machine, a.Adapter).Text(),
               std::to_string(a.CycleReceived));
    w.Family("velmora_adapter_cycle_sent_bytes", "gauge",
             "Bytes the adapter sent in the current calendar month.");
    for (const AdapterFigures& a : F.Adapters)
      w.Sample("velmora_adapter_cycle_sent_bytes",
               AdapterLabels(F.Fleet, a.Machine, a.Adapter).Text(), std::to_string(a.CycleSent));
  }

  if (!F.Applications.empty()) {
    // Application samples carry the adapter labels plus the application, so one name on two
    // adapters stays two series.
    auto labels = [&](const ApplicationFigures& a) {
      Labels l = AdapterLabels(F.Fleet, a.Machine, a.Adapter);
      l.Add("application", a.Application);
      return l.Text();
    };
    w.Family("velmora_application_received_bytes", "counter",
             "Bytes the application received on the adapter since the counter was created.");
    for (const ApplicationFigures& a : F.Applications)
      w.Counter("velmora_application_received_bytes", labels(a), a.Received, a.CreatedUtc);
    w.Family("velmora_application_sent_bytes", "counter",
             "Bytes the application sent on the adapter since the counter was created.");
    for (const ApplicationFigures& a : F.Applications)
      w.Counter("velmora_application_sent_bytes", labels(a), a.Sent, a.CreatedUtc);
  }

  if (!F.Plans.empty()) {
    auto labels = [](const PlanFigures& p) { return Labels().Add("plan", p.Plan).Text(); };
    w.Family("velmora_plan_used_bytes", "gauge", "Bytes the plan counts in its current cycle.");
    for (const PlanFigures& p : F.Plans)
      w.Sample("velmora_plan_used_bytes", labels(p), std::to_string(p.Used));
    bool quota = false;
    // The quota family is written only if some plan has a quota; a plan without one gets no quota
    // sample.
    for (const PlanFigures& p : F.Plans) quota = quota || p.Quota.has_value();
    if (quota) {
      w.Family("velmora_plan_quota_bytes", "gauge", "The plan's quota per cycle in bytes.");
      for (const PlanFigures& p : F.Plans)
        if (p.Quota) w.Sample("velmora_plan_quota_bytes", labels(p), std::to_string(*p.Quota));
    }
    w.Family("velmora_plan_cycle_start_timestamp_seconds", "gauge",
             "Start of the plan's current cycle, Unix seconds.");
    for (const PlanFigures& p : F.Plans)
      w.Sample("velmora_plan_cycle_start_timestamp_seconds", labels(p),
               std::to_string(p.CycleStartUtc));
    w.Family("velmora_plan_cycle_end_timestamp_seconds", "gauge",
             "End of the plan's current cycle (the next one's start), Unix seconds.");
    for (const PlanFigures& p : F.Plans)
      w.Sample("velmora_plan_cycle_end_timestamp_seconds", labels(p),
               std::to_string(p.CycleEndUtc));
  }
  return w.Finish();
}

}  // namespace vlm::web
