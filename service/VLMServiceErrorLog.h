// Reports the service's run-time errors on standard error (the journal under systemd), once per
// source: an adapter that has gone fails every second, and the journal should say so once, not
// 86,400 times a day. When the source works again that is reported once too, and a later
// failure is reported afresh.
#pragma once

#include <map>
#include <mutex>
#include <ostream>
#include <string>

class TVLMServiceErrorLog {
 public:
  explicit TVLMServiceErrorLog(std::ostream& Out) : FOut(Out) {}

  // Reports `Message` for `Source` unless that source has already been reported as failing.
  void Failed(const std::string& Source, const std::string& Message);
  // Marks `Source` as working; reports it when it had been failing.
  void Succeeded(const std::string& Source);
  // Whether `Source` is currently failing.
  bool IsFailing(const std::string& Source) const;

 private:
  std::ostream& FOut;
  mutable std::mutex FLock;
  std::map<std::string, std::string> FFailing;  // source -> message reported
};
