// A scripted machine for the engine and window tests: two veth-like adapters with interface
// rows (plus a loopback row that no adapter owns), private settings and database folders, the
// program folder of the build tree (so the settings provider and the core database are found),
// and sniffers that open nothing.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "desktop/VLMSystemNetAdapter.h"
#include "platform/fake/FakePlatform.h"
#include "tests/support/FakeMachine.h"

namespace vlm::test {

inline platform::AdapterInfo Entry(uint32_t index, const std::string& name, const std::string& ip) {
  platform::AdapterInfo info;
  info.index = index;
  info.adapterName = name;
  info.description = "veth (" + name + ")";
  info.address = {0x02, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(index)};
  info.type = 6;
  info.ipAddressList = {{ip, "255.255.255.0"}};
  return info;
}

inline platform::IfRow Row(uint32_t index, const std::string& name, uint32_t in, uint32_t out) {
  platform::IfRow row;
  row.index = index;
  row.name = "\\DEVICE\\TCPIP_" + name;
  row.type = name == "lo" ? 24 : 6;
  row.mtu = 1500;
  row.physAddr = {0x02, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(index)};
  row.inOctets = in;
  row.outOctets = out;
  return row;
}

// A sniffer factory that opens nothing: the engine's adapters get no capture.
inline TVLMSnifferFactory NoSniffers() {
  return [](TVLMSystemNetAdapter&, const TVLMRecAddressString&, TVLMSnifferMode) {
    return std::unique_ptr<TQVNetBaseSniffer>();
  };
}

// Sets the counters of one row while the worker threads may be reading the table.
inline void SetCounters(uint32_t index, uint32_t in, uint32_t out) {
  fake().with([&](platform::fake::FakePlatform& f) {
    if (auto* r = f.row(index)) {
      r->inOctets = in;
      r->outOctets = out;
    }
  });
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    root_ = fs::temp_directory_path() /
            ("vlm-engine-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "user");
    fs::create_directories(root_ / "common");
    fake().reset();
    fake().with([&](platform::fake::FakePlatform& f) {
      f.userFolder = (root_ / "user").string();
      f.commonFolder = (root_ / "common").string();
      f.module = std::string(VLM_BIN_DIR) + "/VelmoraMeter";
      f.adapters = {Entry(2, "vfake0", "10.9.0.2"), Entry(3, "vfake1", "10.9.1.2")};
      f.rows = {Row(1, "lo", 0, 0), Row(2, "vfake0", 0, 0), Row(3, "vfake1", 0, 0)};
    });
  }

  void TearDown() override {
    fake().reset();
    std::filesystem::remove_all(root_);
  }

  std::filesystem::path root_;
};

}  // namespace vlm::test
