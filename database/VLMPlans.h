// Data plans: the plans file (/etc/velmora-meter/plans.conf, or the file VLM_PLANS_CONF names)
// and what it defines. Both `velmora plans` and the service read it.
//
//     [plan mobile]
//     adapters = wwan0, usb0         # one or several interface names, summed
//     cycle = 15 06:00 Europe/Berlin # day of month 1-31 [HH:MM] [zone | local]
//     quota = 50 GB                  # B, kB, MB, GB, TB (powers of 1000), KiB .. TiB (of 1024)
//     count = total                  # total | received | sent
//     warn = 80%, 95%                # thresholds of the quota, default 80% and 100%
//
// A cycle day past a month's end means that month's last day (31 -> February 28 or 29). The
// parser never throws for the file's content: every line it cannot take yields one error naming
// the line, and a plan with an error is left out, so that a typo in one plan neither hides the
// others nor stops the service that reads the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class TVLMPlanCount { Total, Received, Sent };

struct TVLMPlan {
  std::string Name;
  std::vector<std::string> Adapters;
  int CycleDay = 1;  // 1-31
  int CycleHour = 0, CycleMinute = 0;
  std::string Zone;  // a zone name ("Europe/Berlin"); empty: the machine's local zone
  std::optional<uint64_t> QuotaBytes;
  std::string QuotaText;  // the quota as written ("50 GB"), for messages
  TVLMPlanCount Count = TVLMPlanCount::Total;
  std::vector<int> WarnPercents{80, 100};  // ascending
  int Line = 0;                            // the line of the plan's header
};

struct TVLMPlanFileError {
  int Line = 0;  // 0: the file as a whole
  std::string Message;
};

struct TVLMPlanFile {
  std::vector<TVLMPlan> Plans;
  std::vector<TVLMPlanFileError> Errors;
};

// The plans in `Text`. `ZoneExists` says whether a zone name can be loaded (a seam, so the
// parser stays free of the file system).
TVLMPlanFile VLMParsePlans(std::string_view Text, bool (*ZoneExists)(const std::string&));

// The plans file's path: `EnvValue` (VLM_PLANS_CONF) when set and not empty, else the default.
std::string VLMPlansPath(const char* EnvValue);
inline constexpr std::string_view kVLMPlansDefaultPath = "/etc/velmora-meter/plans.conf";

// Reads and parses the file at `Path`. A missing file is no plans and no error; an unreadable
// one is one error with line 0.
TVLMPlanFile VLMReadPlans(const std::string& Path);

// "50 GB" -> 50,000,000,000; nothing for a text that is not a size.
std::optional<uint64_t> VLMParseQuota(std::string_view Text);

// "path:line: message" (or "path: message" for line 0).
std::string VLMPlanErrorText(const std::string& Path, const TVLMPlanFileError& Error);
