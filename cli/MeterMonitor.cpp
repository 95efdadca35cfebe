/*
 * Opens the meter monitor for a subcommand, turning any std::exception thrown while building it
 * into one line on standard error and a null result.
 */
#include "cli/MeterMonitor.h"

#include <exception>
#include <iostream>

namespace vlm::cli {

std::unique_ptr<MeterMonitor> OpenMeterMonitor(vlm::platform::Platform& Os,
                                               const std::string& command) {
  try {
    return std::make_unique<MeterMonitor>(Os);
  } catch (const std::exception& e) {
    std::cerr << "velmora " << command << ": " << e.what() << "\n";
    return nullptr;
  }
}

}  // namespace vlm::cli
