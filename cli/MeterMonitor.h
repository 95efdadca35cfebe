// The measuring monitor as the subcommands open it.
#pragma once

#include <memory>
#include <string>

#include "core/VLMMeterMonitor.h"

namespace vlm::cli {

using vlm::MeterAdapter;
using vlm::MeterMonitor;

// The monitor for the subcommand `command`, or null after telling why on standard error
// ("velmora <command>: <reason>").
std::unique_ptr<MeterMonitor> OpenMeterMonitor(const std::string& command);

}  // namespace vlm::cli
