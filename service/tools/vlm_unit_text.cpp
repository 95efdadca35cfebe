// Build tool: writes the service's systemd unit for the program at argv[1] to argv[2] (the
// package's unit is the same text the INSTALL switch writes).
#include <fstream>
#include <iostream>

#include "service/VLMServiceUnit.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vlm_unit_text EXEC_PATH OUTPUT\n";
    return 2;
  }
  std::ofstream out(argv[2], std::ios::trunc);
  out << TVLMServiceUnit::UnitText(argv[1]);
  out.close();
  if (!out) {
    std::cerr << "vlm_unit_text: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
