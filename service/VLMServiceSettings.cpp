/*
 * Parses service.conf text line by line into settings, adding a numbered problem for each line it
 * cannot use while that key keeps its earlier value. Load reads the whole file named by Path and
 * hands it to Parse; a file that cannot be opened yields the defaults with no problems.
 */
#include "service/VLMServiceSettings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

TVLMServiceSettings TVLMServiceSettings::Parse(std::string_view Text) {
  TVLMServiceSettings settings;
  int number = 0;
  while (!Text.empty()) {
    // A last line without a newline still counts: npos takes the rest and empties Text, ending the
    // loop.
    const size_t end = Text.find('\n');
    std::string_view line = Text.substr(0, end);
    Text = end == std::string_view::npos ? std::string_view{} : Text.substr(end + 1);
    // Every line is counted, blank and comment lines too, so the reported numbers match the file.
    ++number;
    // A '#' anywhere cuts the rest of the line, so no value can contain one.
    if (const size_t hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    line = Trim(line);
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    const std::string where = "line " + std::to_string(number) + ": ";
    if (eq == std::string_view::npos) {
      settings.Problems.push_back(where + "not \"key = value\"");
      continue;
    }
    const std::string key = Lower(Trim(line.substr(0, eq)));
    // Values are lowercased too, so "ON" or "Kernel" is accepted, and application_method stores
    // the lowercase form.
    const std::string value = Lower(Trim(line.substr(eq + 1)));
    // A key given twice takes its last valid value; an invalid repeat leaves the earlier one.
    if (key == "applications") {
      if (value == "on" || value == "yes" || value == "true" || value == "1")
        settings.Applications = true;
      else if (value == "off" || value == "no" || value == "false" || value == "0")
        settings.Applications = false;
      else
        settings.Problems.push_back(where + "applications takes on or off");
    } else if (key == "application_method") {
      if (value == "kernel" || value == "capture")
        settings.ApplicationMethod = value;
      else
        settings.Problems.push_back(where + "application_method takes kernel or capture");
    } else if (key == "application_days") {
      int days = 0;
      // The whole value must parse: "7d" stops early and fails the end check, "x" sets an error,
      // and a number beyond int's range gives result_out_of_range.
      const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), days);
      if (ec != std::errc() || p != value.data() + value.size() || days < 1)
        settings.Problems.push_back(where +
                                    "application_days takes a whole number of days, 1 or more");
      else
        settings.ApplicationDays = days;
    } else if (key == "keep_five_minutes" || key == "keep_hours" || key == "keep_days") {
      int days = 0;
      const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), days);
      // "-1" passes this check and "-2" does not.
      if (ec != std::errc() || p != value.data() + value.size() || days < -1)
        settings.Problems.push_back(where + key +
                                    " takes a whole number of days, 0 for none or -1 for all");
      else
        (key == "keep_five_minutes" ? settings.Tiers.FiveMinuteDays
         : key == "keep_hours"      ? settings.Tiers.HourDays
                                    : settings.Tiers.DayDays) = days;
    } else {
      settings.Problems.push_back(where + "unknown key \"" + key + "\"");
    }
  }
  return settings;
}

std::string TVLMServiceSettings::Path() {
  const char* path = std::getenv(kPathVariable);
  // A variable that is set but empty falls back to the default path.
  return path && *path ? path : kDefaultPath;
}

TVLMServiceSettings TVLMServiceSettings::Load() {
  std::ifstream in(Path());
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return Parse(text.str());
}
