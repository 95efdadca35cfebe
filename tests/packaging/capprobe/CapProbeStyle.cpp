// A Qt style plugin as a local user could plant one: once loaded, it appends the capability sets
// of the process it runs in to the file VLM_CAP_PROBE_OUT names ("<program> <CapEff> <CapPrm>")
// and lets Qt fall back to its own style.
#include <QStyle>
#include <QStylePlugin>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Field(const std::string& status, const std::string& name) {
  std::istringstream in(status);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + ":", 0) == 0) {
      const auto at = line.find_first_not_of(" \t", name.size() + 1);
      return at == std::string::npos ? std::string() : line.substr(at);
    }
  return "?";
}

}  // namespace

class CapProbeStylePlugin : public QStylePlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "capprobe.json")

 public:
  QStyle* create(const QString&) override {
    const char* out = std::getenv("VLM_CAP_PROBE_OUT");
    if (!out) return nullptr;
    std::ifstream in("/proc/self/status");
    std::stringstream status;
    status << in.rdbuf();
    std::ofstream(out, std::ios::app)
        << Field(status.str(), "Name") << " " << Field(status.str(), "CapEff") << " "
        << Field(status.str(), "CapPrm") << "\n";
    return nullptr;
  }
};

#include "CapProbeStyle.moc"
