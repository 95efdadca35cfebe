// The scripted machine of a unit-test program: one FakePlatform, made on first use, that the
// tests script and hand to the objects they build. Nothing under test reaches it any other way.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/fake/FakePlatform.h"

namespace vlm::test {

inline platform::fake::FakePlatform& fake() {
  static platform::fake::FakePlatform machine;
  return machine;
}

// An Ethernet adapter on the scripted machine, as the Linux backend lists it: its counters carry
// 64-bit values, starting at 0.
inline void AddFakeAdapter(uint32_t index, const std::string& name) {
  fake().with([&](platform::fake::FakePlatform& f) {
    platform::AdapterInfo a;
    a.index = index;
    a.adapterName = name;
    a.description = "veth (" + name + ")";
    a.type = 6;
    f.adapters.push_back(a);
    platform::IfRow row;
    row.name = "\\DEVICE\\TCPIP_" + name;
    row.index = index;
    row.type = 6;
    row.hasOctets64 = true;
    f.rows.push_back(row);
  });
}

// Moves an interface's counters on by `in` and `out` bytes: the 64-bit values and, as the kernel
// gives them, their low halves.
inline void MoveFakeCounters(uint32_t index, uint64_t in, uint64_t out) {
  fake().with([&](platform::fake::FakePlatform& f) {
    platform::IfRow* row = f.row(index);
    ASSERT_NE(row, nullptr) << "no interface " << index;
    row->inOctets64 += in;
    row->outOctets64 += out;
    row->inOctets = static_cast<uint32_t>(row->inOctets64);
    row->outOctets = static_cast<uint32_t>(row->outOctets64);
  });
}

}  // namespace vlm::test
