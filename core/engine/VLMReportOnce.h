// Reports a recurring failure once on standard error instead of once per pass.
//
// A worker that samples every second would otherwise print the same complaint every second for
// as long as, say, an unplugged adapter stays listed. A key is reported when it starts failing,
// stays quiet while it keeps failing with any message, and is reported again only after it has
// succeeded in between. Used by one thread at a time.
#pragma once

#include <ostream>
#include <set>
#include <string>

class TVLMReportOnce {
 public:
  // `Out` is borrowed for the object's life (std::cerr in the programs, a stream in tests).
  TVLMReportOnce(std::ostream& Out, std::string Prefix);

  // `Key` failed with `Message`; true when this call printed it.
  bool Failed(const std::string& Key, const std::string& Message);
  // `Key` worked again: its next failure is reported.
  void Succeeded(const std::string& Key);
  bool IsFailing(const std::string& Key) const { return FFailing.count(Key) != 0; }

 private:
  std::ostream& FOut;
  std::string FPrefix;
  std::set<std::string> FFailing;
};
