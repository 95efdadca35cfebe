// Scratch folders, environment overrides and a hand-driven clock for the Linux backend tests.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/support/TempDir.h"

namespace vlm::platform::test {

using vlm::test::TempDir;

// Sets (or unsets, with nullopt) an environment variable and puts the old value back.
class EnvOverride {
 public:
  EnvOverride(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = getenv(name_.c_str())) old_ = old;
    if (value)
      setenv(name_.c_str(), value->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ~EnvOverride() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A steady clock that moves only when told to.
struct ManualClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  auto function() {
    return [this] { return now; };
  }
};

}  // namespace vlm::platform::test
