// velmora config [--json]               every field of the desktop meter's settings
// velmora config set FIELD VALUE [--json]  changes one field and saves the settings file
#include <iomanip>
#include <iostream>
#include <memory>
#include <set>
#include <string>

#include "cli/Command.h"
#include "cli/MeterMonitor.h"
#include "config/VLMConfigFields.h"
#include "config/VLMSystemConfigurator.h"

namespace {

std::unique_ptr<TVLMSystemConfigurator> OpenSettings(vlm::platform::Platform& Os) {
  // No screen size: there is no desktop to measure here. A settings file made by this command
  // leaves the window position unchosen, and the meter places its window on the screen it finds.
  TVLMConfiguratorOptions options;
  options.OnConfigFileRejected = [](TVLMSystemConfigurator&, const std::string& message) {
    std::cerr << "velmora config: " << message << "\n";
  };
  return std::make_unique<TVLMSystemConfigurator>(Os, nullptr, std::move(options));
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

int Show(vlm::platform::Platform& Os, bool json) {
  auto settings = OpenSettings(Os);
  const auto& config = settings->Configuration;
  if (json) {
    std::cout << "{\"file\": " << JsonString(settings->PathConfigFile());
    for (auto name : TVLMConfigFields::Names())
      std::cout << ", " << JsonString(std::string(name)) << ": "
                << TVLMConfigFields::Json(config, name);
    std::cout << "}\n";
    return 0;
  }
  std::cout << std::left << std::setw(26) << "file" << settings->PathConfigFile() << "\n";
  for (auto name : TVLMConfigFields::Names())
    std::cout << std::setw(26) << name << TVLMConfigFields::Text(config, name) << "\n";
  return 0;
}

// The meter draws one graph per used slot, titled by its adapter: an index that is no adapter of
// this machine gives a graph with no title and no traffic. "All Connections" is index 0. The
// empty string when every index is an adapter, else the message.
std::string UnknownAdapterIndexes(vlm::platform::Platform& Os, const TVLMRecVelmoraConfig& Config) {
  const std::unique_ptr<vlm::cli::MeterMonitor> monitor =
      vlm::cli::OpenMeterMonitor(Os, "config set");
  if (!monitor) return "the adapters of this machine cannot be read; nothing saved";
  std::set<int32_t> present;
  std::string names;
  for (size_t i = 0; i < monitor->AdapterCount(); ++i) {
    const auto& adapter = *monitor->Adapter(i);
    present.insert(adapter.AdapterIndex());
    names += (names.empty() ? "" : ", ") + std::to_string(adapter.AdapterIndex()) + " " +
             vlm::cli::ShownName(adapter);
  }
  std::string unknown;
  for (int32_t index : Config.NetInterfaceIndexes)
    if (index != kVLMEmptySlot && !present.count(index))
      unknown += (unknown.empty() ? "" : ", ") + std::to_string(index);
  if (unknown.empty()) return {};
  return "NetInterfaceIndexes: no adapter has the index " + unknown + " (adapters: " + names + ")";
}

int Set(vlm::platform::Platform& Os, const std::string& field, const std::string& value,
        bool json) {
  // Check the field and the value before anything is read or written.
  TVLMRecVelmoraConfig probe;
  try {
    TVLMConfigFields::Set(probe, field, value);
  } catch (const EVLMConfigFieldError& e) {
    std::cerr << "velmora config set: " << e.what() << "\n";
    return 2;
  }
  if (field == "NetInterfaceIndexes") {
    if (const std::string why = UnknownAdapterIndexes(Os, probe); !why.empty()) {
      std::cerr << "velmora config set: " << why << "\n";
      return 2;
    }
  }
  auto settings = OpenSettings(Os);
  TVLMConfigFields::Set(settings->Configuration, field, value);
  if (!settings->SaveConfiguration()) {
    std::cerr << "velmora config set: cannot create the settings folder below "
              << settings->PathDataApplication() << "; nothing saved\n";
    return 1;
  }
  const auto& config = settings->Configuration;
  if (json)
    std::cout << "{\"file\": " << JsonString(settings->PathConfigFile())
              << ", \"field\": " << JsonString(field)
              << ", \"value\": " << TVLMConfigFields::Json(config, field) << "}\n";
  else
    std::cout << field << " = " << TVLMConfigFields::Text(config, field) << " (saved to "
              << settings->PathConfigFile() << ")\n";
  return 0;
}

int Run(vlm::platform::Platform& Os, const vlm::cli::ParsedArguments& args) {
  const bool json = args.Has("--json");
  const auto& words = args.Operands();
  if (words.empty()) return Show(Os, json);
  if (words[0] != "set") throw vlm::cli::ArgumentError("unknown action \"" + words[0] + "\"");
  if (words.size() < 3)
    throw vlm::cli::ArgumentError(words.size() < 2 ? "FIELD is missing" : "VALUE is missing");
  return Set(Os, words[1], words[2], json);
}

const vlm::cli::Registration registration{
    {"config",
     "show or change the desktop meter's settings",
     {.Options = {vlm::cli::JsonOption()},
      .Operands = {{"set", false, "change one field (the words set FIELD VALUE)"},
                   {"FIELD", false, "a field name, as velmora config lists them"},
                   {"VALUE", false, "its new value, in the form velmora config shows"}},
      .Synopsis = {"config [--json]", "config set FIELD VALUE [--json]"},
      .Notes =
          "A value is checked before anything is saved; a bad one is refused with exit status\n"
          "2. NetInterfaceIndexes takes interface indexes of this machine's adapters (0 is\n"
          "All Connections), separated by commas."},
     Run}};

}  // namespace
