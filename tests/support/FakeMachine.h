// The scripted machine of a unit-test program: one FakePlatform, made on first use, that the
// tests script and hand to the objects they build. Nothing under test reaches it any other way.
#pragma once

#include "platform/fake/FakePlatform.h"

namespace vlm::test {

inline platform::fake::FakePlatform& fake() {
  static platform::fake::FakePlatform machine;
  return machine;
}

}  // namespace vlm::test
