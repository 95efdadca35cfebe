// Shared set-up of the core tests: a scripted machine on the fake platform and the smallest
// monitor that makes plain base adapters.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/VLMSystemNetBaseAdapter.h"
#include "core/VLMSystemNetBaseMonitor.h"
#include "platform/fake/FakePlatform.h"
#include "tests/support/FakeMachine.h"

namespace vlm::test {

inline platform::AdapterInfo Entry(uint32_t index, const std::string& name,
                                   const std::string& ip = "", uint32_t type = 6) {
  platform::AdapterInfo info;
  info.index = index;
  info.adapterName = name;
  info.description = "veth (" + name + ")";
  info.address = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, static_cast<uint8_t>(index)};
  info.type = type;
  if (!ip.empty()) info.ipAddressList = {{ip, "255.255.255.0"}};
  return info;
}

inline platform::IfRow Row(uint32_t index, const std::string& name, uint32_t in, uint32_t out) {
  platform::IfRow row;
  row.index = index;
  row.name = "\\DEVICE\\TCPIP_" + name;
  row.type = 6;
  row.mtu = 1500;
  row.speed = 1000000000u;
  row.physAddr = {0x02, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(index)};
  row.inOctets = in;
  row.outOctets = out;
  return row;
}

// A row as the Linux backend gives it: the 32-bit fields are the low halves of the 64-bit ones.
inline platform::IfRow Row64(uint32_t index, const std::string& name, uint64_t in, uint64_t out) {
  platform::IfRow row = Row(index, name, static_cast<uint32_t>(in), static_cast<uint32_t>(out));
  row.hasOctets64 = true;
  row.inOctets64 = in;
  row.outOctets64 = out;
  return row;
}

class BaseMonitor : public TVLMSystemNetBaseMonitor {
 public:
  BaseMonitor() : TVLMSystemNetBaseMonitor(fake()) { InitAdapterList(); }
  std::unique_ptr<TVLMSystemNetBaseAdapter> CreateAdapter(int32_t IfIndex,
                                                          const std::string& IfName) override {
    return std::make_unique<TVLMSystemNetBaseAdapter>(Os(), this, IfIndex, IfName);
  }
};

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override { fake().reset(); }
  void TearDown() override { fake().reset(); }
};

}  // namespace vlm::test
