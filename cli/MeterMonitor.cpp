#include "cli/MeterMonitor.h"

#include <exception>
#include <iostream>

namespace vlm::cli {

std::unique_ptr<MeterMonitor> OpenMeterMonitor(const std::string& command) {
  try {
    return std::make_unique<MeterMonitor>();
  } catch (const std::exception& e) {
    std::cerr << "velmora " << command << ": " << e.what() << "\n";
    return nullptr;
  }
}

}  // namespace vlm::cli
