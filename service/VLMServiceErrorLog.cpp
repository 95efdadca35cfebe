/*
 * Writes each source's failure once and its recovery once, using a mutex-guarded map of the
 * sources that are currently failing.
 */
#include "service/VLMServiceErrorLog.h"

namespace {
constexpr const char* kPrefix = "VLMServiceMain: ";
}

void TVLMServiceErrorLog::Failed(const std::string& Source, const std::string& Message) {
  std::lock_guard lock(FLock);
  // A source already in the map keeps its first message; a repeat, even with new text, prints
  // nothing.
  if (!FFailing.emplace(Source, Message).second) return;
  FOut << kPrefix << Source << ": " << Message << '\n';
  FOut.flush();
}

void TVLMServiceErrorLog::Succeeded(const std::string& Source) {
  std::lock_guard lock(FLock);
  // Cheap on the common path: nothing fails, the map is empty.
  if (FFailing.empty() || FFailing.erase(Source) == 0) return;
  FOut << kPrefix << Source << ": working again\n";
  FOut.flush();
}

bool TVLMServiceErrorLog::IsFailing(const std::string& Source) const {
  std::lock_guard lock(FLock);
  return FFailing.count(Source) != 0;
}
