// The web report's static files (web/assets/), compiled into the program by the build, and the
// one file read from the disk: Debian's Chart.js, which the package depends on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlm::web {

struct EmbeddedAsset {
  std::string_view Name;  // the file name in web/assets/ ("app.js")
  std::string_view Bytes;
};

// Every embedded file, by name (sorted).
const std::vector<EmbeddedAsset>& EmbeddedAssets();

// The embedded file `Name`; nothing for any other name. Only names of the table are found:
// there is no path to walk, so no ".." or encoded form can reach another file.
std::optional<std::string_view> FindAsset(std::string_view Name);

// The Content-Type for a file name, by its extension.
std::string_view ContentTypeOf(std::string_view Name);

// Where Debian's libjs-chart.js keeps the library: the minified file, else the full one.
inline constexpr std::string_view kChartJsMin = "/usr/share/javascript/chart.js/chart.min.js";
inline constexpr std::string_view kChartJsFull = "/usr/share/javascript/chart.js/chart.js";

// The bytes of the first of `Candidates` that can be read; nothing when none can.
std::optional<std::string> ReadFirstFile(const std::vector<std::string>& Candidates);

}  // namespace vlm::web
