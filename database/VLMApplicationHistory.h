// The per-application history: bytes received and sent and the per-second peak of every
// application (an executable path) on every adapter, per day, kept in a file of its own beside
// the traffic database.
//
// Why a file of its own: program names tell what a user does, so this history is readable only
// by root and the members of the group "velmora", while the traffic database stays readable by
// every user of the machine (the desktop meter reads it). SQLite has no per-table rights: the
// file's mode (0640, owner root, group velmora) is the right. The service attaches the file to
// its connection as "apps", so a pass's application rows commit in the same transaction as its
// adapter rows; readers attach it read-only to theirs and join it to vlm_dinterface.
//
// Traffic that has no owning program goes to fixed buckets (capture/VLMApplicationCapture.h),
// named where a path would stand (a path always begins with '/', so a bucket never meets a
// program):
//   "Unknown Process"  a socket whose owner has closed or cannot be read
//   "Forwarded"        packets neither from nor for this machine
//   "Kernel"           ICMP and other traffic that no socket holds
//   "Not captured"     what the capture had to drop, estimated from the kernel's drop count
//
// Beside each application's row, where the kernel ledger named the unit or container its
// sockets' owner ran in ("nginx.service", "docker 0123456789ab", capture/kernel/VLMCgroupNames.h),
// the same bytes per group: a program may run in several groups on one day (a curl in a backup
// service and another in a container), so the group rows are a finer split of the application
// row, never more. Bytes of an application that no group row holds belong to no group.
//
// Traffic between two local programs (over loopback or a bridge of this machine's containers)
// crossed no adapter: it is kept per application apart (vlm_dlocal), never in an adapter's row.
//
// Days older than a setting (400 by default) roll up into one row per month (report_day 0);
// nothing is ever dropped.
//
// The file carries its own schema version (user_version). A file of an older version is
// upgraded in place by the service when it attaches it, after a copy of it is kept beside it
// ("VelmoraMeterApps.sqlite.version2"); a file of a newer one is refused. Each version only adds
// tables, so a reader of an older release goes on reading an upgraded file.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QvorShareLib/LibUtils/QvorDatabaseConnection.h"

namespace vlm::apps {

inline constexpr const char* kFileName = "VelmoraMeterApps.sqlite";
inline constexpr const char* kGroup = "velmora";
inline constexpr const char* kSchema = "apps";  // the name it is attached under
inline constexpr int kSchemaVersion = 3;
inline constexpr int kDefaultKeepDays = 400;

// The history file that goes with the traffic database at `DatabasePath` (same folder).
std::string PathBeside(const std::string& DatabasePath);

// Gives the open file `Fd` (named `Path` in messages) mode 0640 and, where the group exists and
// the caller is root, the group "velmora". Raises std::runtime_error when it cannot.
void RestrictToGroup(int Fd, const std::string& Path);

// Creates the file when it is missing and gives it mode 0640 and, where the group exists and
// the caller may, the group "velmora"; then attaches it to `Connection` read-write and creates
// or upgrades its table. Raises EQVDatabaseError (or std::runtime_error for the file itself).
void AttachForWriting(TQVDBConnection& Connection, const std::string& Path);
// Whether the history is attached to `Connection`.
bool IsAttached(TQVDBConnection& Connection);
// Attaches an existing file to a read-only connection (so read-only too); nothing when it is
// attached already. Raises when it cannot be read; `Unreadable` is then
// true when the file is there but its rights keep the caller out.
void AttachForReading(TQVDBConnection& Connection, const std::string& Path, bool& Unreadable);

// A local calendar day.
struct TVLMDay {
  int64_t Year = 0, Month = 0, Day = 0;
  int64_t Number() const { return Year * 10000 + Month * 100 + Day; }
};
TVLMDay LocalDay(std::chrono::system_clock::time_point When);

// The writer's statements on the attached file, prepared once per connection.
class TVLMApplicationStatements {
 public:
  explicit TVLMApplicationStatements(TQVDBConnection& Connection);

  // Adds bytes to an application's row of a day (creating it); `Peak` raises the day's peak.
  // With a `Group`, the same bytes go to the application's row of that group too.
  void AddDay(int32_t InterfaceId, const TVLMDay& Day, std::string_view Path, std::string_view Name,
              int64_t Received, int64_t Sent, int64_t Peak, std::string_view Group = {});
  // Adds bytes an application exchanged with another local program (on no adapter).
  void AddLocal(const TVLMDay& Day, std::string_view Path, std::string_view Name,
                std::string_view Group, int64_t Received, int64_t Sent, int64_t Peak);
  // Folds every day row before `Before` into its month's row (report_day 0) and removes it.
  // Returns the number of day rows folded.
  int RollUpBefore(const TVLMDay& Before);
  // Notes that `Method` ("kernel" or "capture") counted bytes on `Day`.
  void MarkMethod(const TVLMDay& Day, std::string_view Method);

 private:
  TQVDBConnection& FConnection;
  TQVSqliteStatement FAddDay, FAddGroup, FAddLocal, FMarkMethod;
  int64_t FMarkedDay = 0;  // the last one marked, so a pass costs no statement
  std::string FMarkedMethod;
};

// One application's totals over a period.
struct TVLMApplicationTotal {
  std::string Path;   // executable path, or a bucket's name; the group's name for a group
  std::string Name;   // base name for display (the bucket's name for a bucket)
  std::string Group;  // the unit or container (ReadLocal; a grouped row: its own name)
  std::vector<std::string> Programs;  // a grouped row: its programs' names, largest first
  uint64_t Received = 0;
  uint64_t Sent = 0;
  uint64_t Peak = 0;  // highest bytes in one second (received + sent) of any day in the period
  uint64_t Total() const { return Received + Sent; }
};

// A period: a year, a month of it (Month > 0) or a day of that (Day > 0).
struct TVLMApplicationPeriod {
  int64_t Year = 0, Month = 0, Day = 0;
};

// The applications of a period, largest total first; on the adapter named `Adapter` or, when
// empty, on every adapter (an application's rows on several adapters add up). Needs the file
// attached. "All Connections" is not an adapter here: it has no rows of its own.
std::vector<TVLMApplicationTotal> ReadTotals(TQVDBConnection& Connection,
                                             const TVLMApplicationPeriod& Period,
                                             const std::string& Adapter = {});
// The same, one row per unit or container (GroupedName): an application's bytes that belong to
// no group stay the application's own row. A file from before the groups has none.
std::vector<TVLMApplicationTotal> ReadGroupedTotals(TQVDBConnection& Connection,
                                                    const TVLMApplicationPeriod& Period,
                                                    const std::string& Adapter = {});
// The applications' bytes with other local programs over the period (on no adapter), largest
// first: one row per application and group, or with `Grouped` one per GroupedName.
std::vector<TVLMApplicationTotal> ReadLocal(TQVDBConnection& Connection,
                                            const TVLMApplicationPeriod& Period, bool Grouped);

// Where an application's bytes go when programs are grouped: under its unit or container where
// it has one, else under the program itself (keyed by its path). `velmora top --group`,
// `velmora apps --group` and the report window all group through this one rule.
struct TVLMGroupedName {
  std::string Key, Name;
  bool IsGroup = false;
};
TVLMGroupedName GroupedName(std::string_view Path, std::string_view Name, std::string_view Group);
// Folds rows (each with its Group, empty for none) into one row per GroupedName, largest total
// first; a group's peak is the highest of its rows' peaks.
std::vector<TVLMApplicationTotal> GroupRows(const std::vector<TVLMApplicationTotal>& Rows);

// The counting methods of each day of a period that has any, oldest first: "kernel",
// "capture", or both ("capture,kernel") for a day on which the service changed.
struct TVLMDayMethod {
  TVLMDay Day;
  std::string Method;
};
std::vector<TVLMDayMethod> ReadMethods(TQVDBConnection& Connection,
                                       const TVLMApplicationPeriod& Period);
// The years with application rows, newest first.
std::vector<int> ReadYears(TQVDBConnection& Connection);

}  // namespace vlm::apps
