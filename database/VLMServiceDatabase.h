// The service's database object: a read-write connection and the recording of traffic.
//
// The service registers its processes and adapters once at start-up and then, once per
// sampling pass, adds one sample of every adapter to the adapter's row of the current month.
// All samples of one pass go into one transaction (BeginPass ... EndPass), so the file is
// committed once a second rather than once per adapter, and a reader sees whole passes.
//
// In a fleet (Fleet()) the same operations go to this machine's schema on the server
// (TVLMPgRecorder); the connection then also holds the machine's writer lock.
//
// Every operation does nothing while the connection is closed; database errors are raised as
// EQVDatabaseError and leave the other samples of the pass untouched.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "database/VLMApplicationHistory.h"
#include "database/VLMDatabaseObject.h"
#include "database/VLMPassMarks.h"
#include "database/VLMPgRecorder.h"
#include "database/VLMRecordingStatements.h"

class TVLMSystemNetBaseAdapter;
class TVLMSystemNetBaseTraffic;

// A write transaction whose commit reached the traffic database but not the per-application
// history: what the body wrote into the traffic database is in it and must not be written again;
// what it wrote into the history is not.
class EVLMHistoryBehind : public EQVDatabaseError {
 public:
  using EQVDatabaseError::EQVDatabaseError;
};

class TVLMServiceDatabase : public TVLMDatabaseObject {
 public:
  // When the store is opened: at once, or by Open (the service takes its lock file first).
  enum class TOpen { Now, Later };

  TVLMServiceDatabase(vlm::platform::Platform& Os, void* ObjParent, TOpen When = TOpen::Now);
  // The kept statements go before the connection.
  ~TVLMServiceDatabase() override;

  // Replaces the process snapshot with the processes running now (keys from 1).
  void DBProcessFetchOSProcess();
  // Registers an adapter, or refreshes its index and presence when it has a row already.
  void DBProcessUpdateNetInterface(const TVLMSystemNetBaseAdapter& ObjAdapter);
  // Adds the sample the traffic object has just taken to its adapter's row of this month.
  void DBProcessUpdateNetTraffic(const TVLMSystemNetBaseTraffic& ObjTraffic);

  // The same two with the values the objects carry.
  void UpdateNetInterface(std::string_view Name, int32_t AdapterIndex, std::string_view Description,
                          bool Mounted);
  void UpdateNetTraffic(std::string_view AdapterName, uint64_t DataOutPerSec,
                        uint64_t DataInPerSec);

  // One transaction per sampling pass. BeginPass takes the write lock (waiting out another
  // writer within the busy time-out); EndPass commits. A commit that finds the file busy
  // keeps the transaction open, so the pass's samples go out with the next pass instead of
  // being lost; any other failure rolls the pass back. Both raise on failure.
  void BeginPass();
  void EndPass();
  bool InPass() const;

  // The recording statements of this connection, prepared on first use (the connection must be
  // open). Valid until the connection is closed or reopened.
  TVLMRecorder& Statements();
  // Runs `Body` in one write transaction and commits. Any failure rolls the whole transaction
  // back and is raised: nothing of it stays half written. `History`: the body writes into the
  // per-application history too. The two files cannot commit as one (database/VLMPassMarks.h);
  // a commit that went into the traffic database alone raises EVLMHistoryBehind, and one that
  // went into both despite the error returns normally.
  void WriteTransaction(const std::function<void(TVLMRecorder&)>& Body) {
    WriteTransaction(false, Body);
  }
  void WriteTransaction(bool History, const std::function<void(TVLMRecorder&)>& Body);
  // In a fleet: true when another service holds this machine's writer lock (the connection is
  // then closed again and nothing is recorded).
  bool MachineTaken() const { return FMachineTaken; }
  // Copies what the write-ahead log holds into the database file, so that the log starts
  // over small with the next write. Raises on failure.
  void Checkpoint();
  // Closes the connection and opens it again, first copying the core file into place when
  // there is no database file. `ForgetLogs` removes the log files left at the path by the
  // connection to a file that is gone, so that they cannot be played into the new one.
  void Reopen(bool ForgetLogs);
  // The first opening of a store made with TOpen::Later: the core file copied into place when
  // there is no database, then the connection. A failure leaves it closed (ConnectError).
  void Open();
  // Closes the connection (and what it has attached) and lets go of every statement, so the
  // engine really closes the files: a statement left alive keeps the connection, and the
  // file's write-ahead log, open.
  void Close();
  // Closes the connection and moves the database file aside as "<file>.damaged" (never over
  // another file), its write-ahead log with it; the log belongs to that file and to no other.
  // The caller reopens. Returns where the file went, empty when it could not be moved.
  std::string SetAsideDamaged();

  // The per-application history (database/VLMApplicationHistory.h): attached beside the
  // database file. False (with `Error`) when it could not be attached; the adapters are then
  // recorded alone. Once attached it belongs to every write transaction: when it cannot be
  // attached again (after a reopen, under another program's lock) the pass waits.
  bool AttachApplications(std::string& Error);
  // Its statements while it is attached, else null.
  vlm::apps::TVLMApplicationStatements* Applications();
  std::string ApplicationsPath() const { return vlm::apps::PathBeside(DatabasePath()); }
  bool ApplicationsWanted() const { return FApplicationsWanted; }
  // Moves a damaged history aside as "<file>.damaged" (with its journal) and, when the
  // connection is open, reopens it with a new, empty history attached. Returns where the file
  // went, empty when it could not be moved.
  std::string SetAsideApplications();

  // The upgrade of an older file when it was opened (database/VLMTrafficSchema.h): where the
  // copy of the old file was kept (empty when there was nothing to upgrade), or why the upgrade
  // failed. Without the finer history's table only the monthly rows are recorded.
  const std::string& UpgradeCopy() const { return FUpgradeCopy; }
  const std::string& UpgradeError() const { return FUpgradeError; }
  // Whether the store has the finer history's table.
  bool HasTiers() const { return FHasTiers; }

  // The local calendar month of a moment.
  static void LocalMonth(std::chrono::system_clock::time_point When, int64_t& Year, int64_t& Month);

 private:
  // The service's connection settings: a small page cache (the service writes one row per
  // adapter per second and never reads much).
  void Tune();
  // In a fleet: takes the machine's lock and opens its schema on the fresh connection.
  void OpenFleetSchema();
  // Brings a file of an older version up to the current one (never a fleet: its recorder makes
  // what is missing in the machine's schema).
  void Upgrade();

  std::unique_ptr<TVLMRecordingStatements> FStatements;
  std::unique_ptr<vlm::apps::TVLMApplicationStatements> FApplications;
  std::unique_ptr<TVLMPassMarks> FMarks;  // while the history is attached
  bool FApplicationsWanted = false;
  bool FApplicationsAttached = false;
  std::unique_ptr<TVLMPgRecorder> FFleetRecorder;
  bool FMachineTaken = false;
  std::string FUpgradeCopy, FUpgradeError;
  bool FHasTiers = false;
};
