/*
 * Finds the compiled-in web files by exact name, picks a Content-Type from a file name's
 * extension, and reads the first readable file of a list of paths.
 */
#include "web/Assets.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vlm::web {

// Whole names are compared, so "/app.js" or "APP.JS" do not match "app.js".
std::optional<std::string_view> FindAsset(std::string_view Name) {
  const auto& assets = EmbeddedAssets();
  const auto found = std::find_if(assets.begin(), assets.end(),
                                  [&](const EmbeddedAsset& a) { return a.Name == Name; });
  if (found == assets.end()) return std::nullopt;
  return found->Bytes;
}

std::string_view ContentTypeOf(std::string_view Name) {
  const auto dot = Name.rfind('.');
  // Case-sensitive, after the last dot: "chart.min.js" gives "js"; "logo.PNG" or a name with no
  // dot ends as application/octet-stream.
  const std::string_view ext = dot == std::string_view::npos ? "" : Name.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  if (ext == "txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::optional<std::string> ReadFirstFile(const std::vector<std::string>& Candidates) {
  for (const std::string& path : Candidates) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // A read error tries the next path; an empty but readable file still ends the search, with an
    // empty string.
    if (in.bad()) continue;
    return bytes.str();
  }
  return std::nullopt;
}

}  // namespace vlm::web
