// velmora config [--json]               every field of the desktop meter's settings
// velmora config set FIELD VALUE [--json]  changes one field and saves the settings file
#include <iomanip>
#include <iostream>
#include <memory>
#include <string>

#include "cli/Command.h"
#include "config/VLMConfigFields.h"
#include "config/VLMSystemConfigurator.h"

namespace {

using vlm::cli::Args;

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

int Set(vlm::platform::Platform& Os, const std::string& field, const std::string& value,
        bool json) {
  // Check the field and the value before anything is read or written.
  try {
    TVLMRecVelmoraConfig probe;
    TVLMConfigFields::Set(probe, field, value);
  } catch (const EVLMConfigFieldError& e) {
    std::cerr << "velmora config set: " << e.what() << "\n";
    return 2;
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

int Run(vlm::platform::Platform& Os, const Args& all) {
  const bool json = vlm::cli::hasFlag(all, "--json");
  Args args;
  for (const auto& a : all)
    if (a != "--json") args.push_back(a);
  if (args.empty()) return Show(Os, json);
  if (args[0] == "set" && args.size() == 3) return Set(Os, args[1], args[2], json);
  std::cerr << "usage: velmora config [--json]\n"
               "       velmora config set FIELD VALUE [--json]\n";
  return 2;
}

const vlm::cli::Registration registration{
    {"config", "config [--json] | config set FIELD VALUE   show or change the meter's settings",
     Run}};

}  // namespace
