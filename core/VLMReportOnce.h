// Reports a recurring failure once instead of once per pass.
//
// A worker that samples every second would otherwise print the same complaint every second for
// as long as, say, an unplugged adapter stays listed (86,400 lines a day in the journal). A key
// is reported when it starts failing, stays quiet while it keeps failing with any message, and
// is reported again only after it has succeeded in between. With `ReportRecovery` the success
// that ends a failure is reported too ("<key>: working again"). Safe to use from several
// threads.
#pragma once

#include <mutex>
#include <ostream>
#include <set>
#include <string>

class TVLMReportOnce {
 public:
  // `Out` is borrowed for the object's life (std::cerr in the programs, a stream in tests).
  TVLMReportOnce(std::ostream& Out, std::string Prefix, bool ReportRecovery = false);

  // `Key` failed with `Message`; true when this call printed it.
  bool Failed(const std::string& Key, const std::string& Message);
  // An event that is over once it is told (a file moved aside): printed every time, without
  // making `Key` a failing one.
  void Told(const std::string& Key, const std::string& Message);
  // `Key` worked again: its next failure is reported.
  void Succeeded(const std::string& Key);
  bool IsFailing(const std::string& Key) const;

 private:
  std::ostream& FOut;
  const std::string FPrefix;
  const bool FReportRecovery;
  mutable std::mutex FLock;
  std::set<std::string> FFailing;  // guarded by FLock
};
