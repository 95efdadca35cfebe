// Shared set-up of the database benchmarks: a fake machine with N adapters whose counters
// move, pointed at a temporary per-machine folder and at the build's provider and core file.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/fake/FakePlatform.h"

namespace vlm::bench {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vlm-bench-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::chrono::system_clock::time_point LocalNoon(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

inline std::string AdapterName(int i) {
  return "veth" + std::to_string(i);
}

// A machine with `adapters` Ethernet adapters (ifindex 2, 3, ...) and a loopback row.
inline void FakeMachine(vlm::platform::fake::FakePlatform& fake, const std::string& common,
                        int adapters) {
  fake.reset();
  fake.commonFolder = common;
  fake.module = std::string(VLM_BIN_DIR) + "/VelmoraMeterSvc";
  fake.clock = LocalNoon(2026, 3, 15);
  vlm::platform::IfRow lo;
  lo.name = "\\DEVICE\\TCPIP_lo";
  lo.index = 1;
  lo.type = 24;
  fake.rows.push_back(lo);
  for (int i = 0; i < adapters; ++i) {
    vlm::platform::AdapterInfo a;
    a.index = static_cast<uint32_t>(i + 2);
    a.adapterName = AdapterName(i);
    a.description = "veth (" + a.adapterName + ")";
    a.type = 6;
    a.address = {0x02, 0, 0, 0, 0, static_cast<uint8_t>(i)};
    fake.adapters.push_back(a);
    vlm::platform::IfRow row;
    row.name = "\\DEVICE\\TCPIP_" + a.adapterName;
    row.index = a.index;
    row.type = 6;
    row.mtu = 1500;
    row.speed = 1000000000;
    row.physAddr = a.address;
    fake.rows.push_back(row);
  }
}

// Moves every counter on, as one second of traffic would.
inline void Tick(vlm::platform::fake::FakePlatform& fake) {
  std::lock_guard lock(fake.mutex);
  uint32_t i = 0;
  for (auto& row : fake.rows) {
    row.inOctets += 1000 + 100 * i;
    row.outOctets += 500 + 10 * i;
    ++i;
  }
}

}  // namespace vlm::bench
