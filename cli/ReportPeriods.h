// `velmora report` by period: --five, --hours, --days, --weeks, --months, --years and --top N,
// for one adapter, a sum of adapters ("--adapter eth0+eth1") or "All Connections" (the
// default), over a span (--begin/--end, --year, --all, else the latest periods).
#pragma once

#include <ostream>

#include "cli/ArgumentParser.h"
#include "database/VLMDatabaseSystem.h"
#include "platform/Platform.h"

namespace vlm::cli {

// The options that ask for a report by period; any one of them given selects it.
inline constexpr const char* kPeriodOptions[] = {"--five",   "--hours", "--days", "--weeks",
                                                 "--months", "--years", "--top"};
bool WantsPeriodReport(const ParsedArguments& Args);

// Writes the report to `Out`; raises UsageError for a value the database has no
// answer for (an unknown adapter, a span that ends before it begins).
int RunPeriodReport(vlm::platform::Platform& Os, TVLMDatabaseSystem& Database,
                    const ParsedArguments& Args, std::ostream& Out);

}  // namespace vlm::cli
