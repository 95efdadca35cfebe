// The measuring monitor as the subcommands open it.
#pragma once

#include <memory>
#include <string>

#include "core/VLMMeterMonitor.h"

namespace vlm::cli {

using vlm::MeterAdapter;
using vlm::MeterMonitor;

// The monitor of `Os` for the subcommand `command`, or null after telling why on standard error
// ("velmora <command>: <reason>").
std::unique_ptr<MeterMonitor> OpenMeterMonitor(vlm::platform::Platform& Os,
                                               const std::string& command);

}  // namespace vlm::cli
