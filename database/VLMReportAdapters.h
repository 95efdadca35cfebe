// Which adapters a report lists, and under which names.
//
// The desktop's choosers and the export start from the adapters present now, but a report is
// about what was recorded: an adapter that has since gone (a Wi-Fi card replaced, a container's
// veth removed) keeps its rows and must stay reachable in the years it has them. The stored
// description of a present adapter may also be older than the one the machine gives now; a
// report names each adapter once, by its present description where it has one.
//
// Adapters are told apart by interface name, as the report queries find their rows.
#pragma once

#include <vector>

#include "database/VLMReportData.h"

// `Present` in its order, then every adapter of `Recorded` (a year's totals, or several years'
// one after another) that is not among them, in the order first met. "All Connections" and
// rows without an interface row are left out.
std::vector<TVLMReportAdapter> VLMReportAdapters(const std::vector<TVLMReportAdapter>& Present,
                                                 const std::vector<TVLMInterfaceTotal>& Recorded);

// `Rows` with the description of each adapter that `Present` names by the same interface name.
void VLMNameLikePresent(std::vector<TVLMInterfaceTotal>& Rows,
                        const std::vector<TVLMReportAdapter>& Present);
