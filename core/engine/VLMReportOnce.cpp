/*
 * Prints each key's failure once: Failed reports only when the key enters the failing set, and
 * Succeeded erases it so the next failure prints again.
 */
#include "core/engine/VLMReportOnce.h"

TVLMReportOnce::TVLMReportOnce(std::ostream& Out, std::string Prefix)
    : FOut(Out), FPrefix(std::move(Prefix)) {}

bool TVLMReportOnce::Failed(const std::string& Key, const std::string& Message) {
  if (!FFailing.insert(Key).second) return false;
  FOut << FPrefix << Key << ": " << Message << '\n' << std::flush;
  return true;
}

void TVLMReportOnce::Succeeded(const std::string& Key) {
  FFailing.erase(Key);
}
