// The measuring monitor as the subcommands open it.
#pragma once

#include <memory>
#include <string>

#include "core/VLMMeterMonitor.h"

namespace vlm::cli {

using vlm::MeterAdapter;
using vlm::MeterMonitor;

// The adapter's name as the command line shows it. The pseudo adapter keeps its stored name
// "{ ALL CONNECTIONS }" (the database and the settings know it by that) but a person reads
// "All Connections".
inline std::string ShownName(const TVLMSystemNetBaseAdapter& Adapter) {
  return Adapter.Name() == TVLMSystemNetBaseAdapter::kAllConnectionsName
             ? std::string(TVLMSystemNetBaseAdapter::kAllConnectionsDescription)
             : Adapter.Name();
}

// The monitor of `Os` for the subcommand `command`, or null after telling why on standard error
// ("velmora <command>: <reason>").
std::unique_ptr<MeterMonitor> OpenMeterMonitor(vlm::platform::Platform& Os,
                                               const std::string& command);

}  // namespace vlm::cli
