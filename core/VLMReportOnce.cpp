/*
 * Keeps the set of currently failing keys under one mutex. Failed prints only when it adds the
 * key, Succeeded removes the key so the next failure prints again, and Told prints without
 * touching the set.
 */
#include "core/VLMReportOnce.h"

TVLMReportOnce::TVLMReportOnce(std::ostream& Out, std::string Prefix, bool ReportRecovery)
    : FOut(Out), FPrefix(std::move(Prefix)), FReportRecovery(ReportRecovery) {}

bool TVLMReportOnce::Failed(const std::string& Key, const std::string& Message) {
  std::lock_guard lock(FLock);
  // insert's second is false when the key is already present, so a repeated failure returns false
  // and prints nothing, whatever its message.
  if (!FFailing.insert(Key).second) return false;
  FOut << FPrefix << Key << ": " << Message << '\n' << std::flush;
  return true;
}

void TVLMReportOnce::Told(const std::string& Key, const std::string& Message) {
  std::lock_guard lock(FLock);
  FOut << FPrefix << Key << ": " << Message << '\n' << std::flush;
}

void TVLMReportOnce::Succeeded(const std::string& Key) {
  std::lock_guard lock(FLock);
  // Cheap on the common path: nothing fails, the set is empty.
  if (FFailing.empty() || FFailing.erase(Key) == 0) return;
  if (FReportRecovery) FOut << FPrefix << Key << ": working again\n" << std::flush;
}

bool TVLMReportOnce::IsFailing(const std::string& Key) const {
  std::lock_guard lock(FLock);
  return FFailing.count(Key) != 0;
}
