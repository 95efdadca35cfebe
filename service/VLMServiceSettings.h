// The service's own settings, from /etc/velmora-meter/service.conf (or the file that
// VLM_SERVICE_CONF names): lines of "key = value", '#' starts a comment.
//
//   applications = on | off      the per-application history (on when absent)
//   application_method = kernel  how programs' bytes are counted: "kernel" (per socket, by BPF
//                                programs; capture where they cannot load) or "capture"
//   application_days = 400       days kept per day; older ones roll up into months
//   keep_five_minutes = 14       days of five-minute rows kept (0 keeps none, -1 keeps all)
//   keep_hours = 365             days of hourly rows kept (likewise)
//   keep_days = 3650             days of daily rows kept (likewise)
//
// A missing file gives the defaults. A line the service does not understand is reported (in
// `Problems`) and otherwise ignored, so that a typing error never stops the recording.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// How long each tier of the finer history is kept, in days: 0 keeps none (the tier is not
// written), -1 keeps every row. Monthly and yearly figures are kept for ever.
struct TVLMTierRetention {
  int FiveMinuteDays = 14;
  int HourDays = 365;
  int DayDays = 3650;
  // By tier number (1 five minutes, 2 hours, 3 days).
  int Days(int Tier) const { return Tier == 1 ? FiveMinuteDays : Tier == 2 ? HourDays : DayDays; }
};

struct TVLMServiceSettings {
  static constexpr const char* kDefaultPath = "/etc/velmora-meter/service.conf";
  static constexpr const char* kPathVariable = "VLM_SERVICE_CONF";

  bool Applications = true;
  std::string ApplicationMethod = "kernel";
  int ApplicationDays = 400;
  TVLMTierRetention Tiers;
  std::vector<std::string> Problems;

  // Adapters only: what a service object records unless it is given the file's settings.
  static TVLMServiceSettings AdaptersOnly() {
    TVLMServiceSettings settings;
    settings.Applications = false;
    return settings;
  }
  static TVLMServiceSettings Parse(std::string_view Text);
  // The file named by VLM_SERVICE_CONF, else the default path.
  static std::string Path();
  static TVLMServiceSettings Load();
};
