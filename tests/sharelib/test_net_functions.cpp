// The listing wrappers against the fake platform: what they hand out, and how each failure
// code of the platform surfaces.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "platform/fake/FakePlatform.h"
#include "tests/support/FakeMachine.h"

using namespace vlm::platform;

namespace {

// Each test starts from a reset fake, the single machine returned by vlm::test::fake(), so rows,
// adapters and statuses scripted by one test never reach the next.
class NetWrappers : public ::testing::Test {
 protected:
  void SetUp() override { fake().reset(); }
  static fake::FakePlatform& fake() { return vlm::test::fake(); }

  // Builds a row whose name carries the same "\\DEVICE\\TCPIP_" prefix that AddFakeAdapter gives
  // its rows, so the expected names below are that prefix plus the short name.
  static IfRow Row(uint32_t index, const std::string& name) {
    IfRow row;
    row.index = index;
    row.name = "\\DEVICE\\TCPIP_" + name;
    return row;
  }
};

TEST_F(NetWrappers, IfTableIsNullWhenThePlatformHasNoRows) {
  // A non-null table goes in so the test sees the wrapper replace it with nullptr rather than just
  // leave it alone; size starts at 99 for the same reason.
  auto table = std::make_unique<MIB_IFTABLE>();  // a stale table must not survive the call
  uint32_t size = 99;
  ReadIfTable(fake(), table, size, true);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(size, 0u);
}

TEST_F(NetWrappers, IfTableHandsOutEveryRowSortedByIndex) {
  // Rows are scripted out of order (3, 1, 2); the checks below expect index 1 first and index 3
  // last, and exactly one request to the platform.
  fake().rows = {Row(3, "eth1"), Row(1, "lo"), Row(2, "eth0")};
  std::unique_ptr<MIB_IFTABLE> table;
  uint32_t size = 0;
  ReadIfTable(fake(), table, size, true);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(table->dwNumEntries, 3u);
  ASSERT_EQ(table->table.size(), 3u);
  EXPECT_EQ(table->table[0].name, "\\DEVICE\\TCPIP_lo");
  EXPECT_EQ(table->table[2].name, "\\DEVICE\\TCPIP_eth1");
  EXPECT_EQ(fake().ifTableCalls, 1);
}

TEST_F(NetWrappers, IfEntryFillsTheRowOfTheGivenIndex) {
  auto row = Row(2, "eth0");
  row.inOctets = 1234;
  fake().rows = {Row(1, "lo"), row};
  // Only the index is set on the way in; ReadIfEntry looks the row up by it and overwrites the
  // other fields, here the name and the 1234 octets.
  MIB_IFROW wanted;
  wanted.index = 2;
  ReadIfEntry(fake(), wanted);
  EXPECT_EQ(wanted.name, "\\DEVICE\\TCPIP_eth0");
  EXPECT_EQ(wanted.inOctets, 1234u);
}

TEST_F(NetWrappers, AdaptersInfoListsTheEntriesInOrder) {
  AdapterInfo a, b;
  a.index = 2;
  a.adapterName = "eth0";
  b.index = 5;
  b.adapterName = "wlan0";
  fake().adapters = {a, b};
  std::unique_ptr<IP_ADAPTER_INFO_LIST> info;
  uint32_t size = 0;
  // Unlike the interface table, adapters keep the scripted order (index 2, then 5), and size
  // counts the entries.
  ReadAdaptersInfo(fake(), info, size);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(info->entries[0].adapterName, "eth0");
  EXPECT_EQ(info->entries[1].adapterName, "wlan0");
}

TEST_F(NetWrappers, PerAdapterInfoIsNullWhenThePlatformHasNone) {
  PerAdapterInfo per;
  per.autoconfigActive = true;
  fake().perAdapter[2] = per;

  std::unique_ptr<IP_PER_ADAPTER_INFO> info;
  uint32_t size = 0;
  // The scripted entry for index 2 comes back with size 1; the second call, for an index with no
  // entry, must clear both the pointer left by the first call and the size.
  ReadPerAdapterInfo(fake(), 2, info, size);
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->autoconfigActive);
  EXPECT_EQ(size, 1u);

  ReadPerAdapterInfo(fake(), 7, info, size);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(size, 0u);
}

// Each wrapper puts its own function name into the message; the three known codes have
// fixed messages.
TEST_F(NetWrappers, KnownCodesRaiseEIpHlpErrorWithTheirMessage) {
  // One row per failure: a trace label, the code the fake returns, the wrapper call that meets it,
  // and the exact message the EIpHlpError must carry.
  struct Case {
    const char* what;
    uint32_t code;
    std::function<void()> call;
    std::string message;
  };
  std::unique_ptr<MIB_IFTABLE> table;
  std::unique_ptr<IP_ADAPTER_INFO_LIST> info;
  std::unique_ptr<IP_PER_ADAPTER_INFO> per;
  uint32_t size = 0;
  const std::vector<Case> cases = {
      {"if table, not supported", kErrorNotSupported,
       [&] { ReadIfTable(fake(), table, size, true); },
       "Function GetIfTable is not supported by the operating system."},
      {"if table, invalid parameter", kErrorInvalidParameter,
       [&] { ReadIfTable(fake(), table, size, true); }, "Function GetIfTable. Invalid parameter"},
      {"adapters, no data", kErrorNoData, [&] { ReadAdaptersInfo(fake(), info, size); },
       "Function GetAdapaterInfo. No adapter information exists for the local computer."},
      {"per adapter, invalid parameter", kErrorInvalidParameter,
       [&] { ReadPerAdapterInfo(fake(), 1, per, size); },
       "Function GetPerAdapterInfo. Invalid parameter"},
      {"per adapter, not supported", kErrorNotSupported,
       [&] { ReadPerAdapterInfo(fake(), 1, per, size); },
       "Function GetPerAdapterInfo is not supported by the operating system."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fake is reset for each case so no status from an earlier case leaks in; one adapter is
    // added so that an empty adapter list, which raises on its own, is not what makes the call
    // fail.
    fake().reset();
    fake().adapters.push_back(AdapterInfo{});
    // Status holds the platform code and the errno behind it; all three statuses are set so
    // whichever wrapper the case calls meets the code.
    fake().ifTableStatus = fake().adaptersStatus = fake().perAdapterStatus = Status{c.code, 0};
    try {
      c.call();
      // Reached only when the call returned; any exception other than EIpHlpError escapes the loop
      // and fails the test.
      ADD_FAILURE() << "no exception";
    } catch (const EIpHlpError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST_F(NetWrappers, MachineWithoutAdaptersRaisesNoData) {
  std::unique_ptr<IP_ADAPTER_INFO_LIST> info;
  uint32_t size = 0;
  // With no adapters scripted and a success status, the wrapper still raises, and the output
  // pointer stays null.
  EXPECT_THROW(ReadAdaptersInfo(fake(), info, size), EIpHlpError);
  EXPECT_EQ(info, nullptr);
}

// Codes without a message of their own surface as the OS error behind them, not as the code.
TEST_F(NetWrappers, OtherCodesRaiseEOSErrorForTheErrnoBehindThem) {
  // Code 5 has no message of its own, so the EACCES paired with it becomes the error code, and the
  // text is the system's description of EACCES.
  fake().ifTableStatus = Status{5, EACCES};
  std::unique_ptr<MIB_IFTABLE> table;
  uint32_t size = 0;
  try {
    ReadIfTable(fake(), table, size, true);
    FAIL() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.code().value(), EACCES);
    EXPECT_NE(std::string(e.what()).find("Permission denied"), std::string::npos) << e.what();
  }

  // A missing interface: the fake answers "not found" with ENODEV.
  MIB_IFROW row;
  row.index = 42;
  try {
    ReadIfEntry(fake(), row);
    FAIL() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.code().value(), ENODEV);
  }

  // With errno 0 there is no OS error to report: the exception carries code 0 and a generic text.
  fake().adaptersStatus = Status{1, 0};
  std::unique_ptr<IP_ADAPTER_INFO_LIST> info;
  try {
    ReadAdaptersInfo(fake(), info, size);
    FAIL() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.code().value(), 0);
    EXPECT_STREQ(e.what(), "A call to an OS function failed");
  }
}

// RaiseIpHlpError takes a function name, a code and an errno and never returns normally: three
// codes raise EIpHlpError, while 122 with ENOMEM, and even code 0, raise EOSError.
TEST(RaiseIpHlpError, ThrowsForEveryCode) {
  EXPECT_THROW(RaiseIpHlpError("X", 50, 0), EIpHlpError);
  EXPECT_THROW(RaiseIpHlpError("X", 87, 0), EIpHlpError);
  EXPECT_THROW(RaiseIpHlpError("X", 232, 0), EIpHlpError);
  EXPECT_THROW(RaiseIpHlpError("X", 122, ENOMEM), EOSError);
  EXPECT_THROW(RaiseIpHlpError("X", 0, 0), EOSError);
}

}  // namespace

namespace {

class ProcessFunctions : public ::testing::Test {
 protected:
  // Processes 1, 4711 and 4712 exist in every test here; the process table is written while the
  // fake's mutex is held.
  void SetUp() override {
    fake().reset();
    std::lock_guard lock(fake().mutex);
    fake().processes[1] = {"/usr/lib/systemd/systemd", "systemd"};
    fake().processes[4711] = {"/usr/bin/ssh", "ssh"};
    fake().processes[4712] = {"", "kworker/0:1"};  // a kernel thread: no image path
  }
  static fake::FakePlatform& fake() { return vlm::test::fake(); }
};

TEST_F(ProcessFunctions, ImageNameIsTheFullPathOrEmpty) {
  EXPECT_EQ(GetProcessImageName(fake(), 4711), "/usr/bin/ssh");
  EXPECT_EQ(GetProcessImageName(fake(), 4712), "");
  // An unknown pid and a process with no image path both give the empty string, so a caller cannot
  // tell them apart by the result.
  EXPECT_EQ(GetProcessImageName(fake(), 99999), "");
}

// Linux has no pseudo processes: id 0 has no name (even when the fake lets one exist), and 4 is
// an ordinary process.
TEST_F(ProcessFunctions, NoPseudoProcesses) {
  fake().processes[0] = {"/sbin/swapper", "swapper"};
  fake().processes[4] = {"/usr/bin/other", "other"};
  EXPECT_EQ(GetProcessImageName(fake(), 4), "/usr/bin/other");
  EXPECT_EQ(GetProcessImageName(fake(), 0), "");
}

TEST_F(ProcessFunctions, ProcessIdListReportsTheErrnoOfAFailure) {
  TPIDList list;
  // Success returns 0 and fills the list in ascending pid order.
  EXPECT_EQ(ReadProcessIdList(fake(), list), 0u);
  EXPECT_EQ(list, (TPIDList{1, 4711, 4712}));

  fake().processIdsStatus = Status{5, EPERM};
  // On failure the errno is the result, and the list keeps what it held before, here the single 7.
  TPIDList untouched{7};
  EXPECT_EQ(ReadProcessIdList(fake(), untouched), static_cast<uint32_t>(EPERM));
  EXPECT_EQ(untouched, TPIDList{7});
}

TEST_F(ProcessFunctions, BaseNameEndsAtTheFirstNulAndFailsWithTheErrno) {
  // The name is built with an explicit length so the NUL and "junk" really are part of it; only
  // "name" may come back.
  fake().processes[50] = {"/bin/x", std::string("name\0junk", 9)};
  std::string name = "untouched";
  EXPECT_EQ(ReadProcessBaseName(fake(), 50, name), 0u);
  EXPECT_EQ(name, "name");
  EXPECT_EQ(ReadProcessBaseName(fake(), 4711, name), 0u);
  EXPECT_EQ(name, "ssh");

  name = "untouched";
  // An unknown pid returns ESRCH and leaves the name as it was.
  EXPECT_EQ(ReadProcessBaseName(fake(), 99999, name), static_cast<uint32_t>(ESRCH));
  EXPECT_EQ(name, "untouched");
}

TEST_F(ProcessFunctions, OSVersionComesFromThePlatform) {
  OsVersion version;
  // After reset, the fake reports sysname Linux with major version 6.
  ASSERT_TRUE(ReadOSVersion(fake(), version));
  EXPECT_EQ(version.sysname, "Linux");
  EXPECT_EQ(version.major, 6u);
}

}  // namespace
