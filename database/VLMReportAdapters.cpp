/*
 * Builds the adapter list for a report and aligns descriptions. VLMReportAdapters keeps the
 * present adapters first, in their order. It then appends each recorded interface not yet listed,
 * skipping the aggregate row and nameless rows. VLMNameLikePresent overwrites a recorded row's
 * description with the description of the present adapter that has the same interface name.
 */
#include "database/VLMReportAdapters.h"

#include <algorithm>

namespace {

bool Listed(const std::vector<TVLMReportAdapter>& Adapters, const std::string& InterfaceName) {
  return std::any_of(Adapters.begin(), Adapters.end(),
                     [&](const TVLMReportAdapter& a) { return a.InterfaceName == InterfaceName; });
}

}  // namespace

std::vector<TVLMReportAdapter> VLMReportAdapters(const std::vector<TVLMReportAdapter>& Present,
                                                 const std::vector<TVLMInterfaceTotal>& Recorded) {
  std::vector<TVLMReportAdapter> adapters = Present;
  for (const TVLMInterfaceTotal& row : Recorded) {
    // Index 0 is "All Connections", and so reads a group whose interface row is missing.
    if (row.InterfaceIndex == 0 || row.InterfaceName.empty() ||
        row.InterfaceName == kVLMAllConnectionsName)
      continue;
    // The check runs against the growing list, so a name recorded twice is added once, with its
    // first row's description.
    if (!Listed(adapters, row.InterfaceName))
      adapters.push_back({row.Description, row.InterfaceName});
  }
  return adapters;
}

void VLMNameLikePresent(std::vector<TVLMInterfaceTotal>& Rows,
                        const std::vector<TVLMReportAdapter>& Present) {
  for (TVLMInterfaceTotal& row : Rows) {
    if (row.InterfaceName.empty()) continue;
    // The first present adapter with the name gives the description. Rows with no present match
    // keep their own.
    for (const TVLMReportAdapter& adapter : Present)
      if (adapter.InterfaceName == row.InterfaceName) {
        row.Description = adapter.Description;
        break;
      }
  }
}
