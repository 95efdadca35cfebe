// The service's database object: a read-write connection and the recording of traffic.
//
// The service registers its processes and adapters once at start-up and then, once per
// sampling pass, adds one sample of every adapter to the adapter's row of the current month.
// All samples of one pass go into one transaction (BeginPass ... EndPass), so the file is
// committed once a second rather than once per adapter, and a reader sees whole passes.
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

#include "database/VLMDatabaseObject.h"
#include "database/VLMRecordingStatements.h"

class TVLMSystemNetBaseAdapter;
class TVLMSystemNetBaseTraffic;

class TVLMServiceDatabase : public TVLMDatabaseObject {
 public:
  TVLMServiceDatabase(vlm::platform::Platform& Os, void* ObjParent);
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
  void UpdateNetTraffic(std::string_view AdapterName, uint32_t DataOutPerSec,
                        uint32_t DataInPerSec);

  // One transaction per sampling pass. BeginPass takes the write lock (waiting out another
  // writer within the busy time-out); EndPass commits. A commit that finds the file busy
  // keeps the transaction open, so the pass's samples go out with the next pass instead of
  // being lost; any other failure rolls the pass back. Both raise on failure.
  void BeginPass();
  void EndPass();
  bool InPass() const;

  // The recording statements of this connection, prepared on first use (the connection must be
  // open). Valid until the connection is closed or reopened.
  TVLMRecordingStatements& Statements();
  // Runs `Body` in one write transaction and commits. Any failure rolls the whole transaction
  // back and is raised: nothing of it stays half written.
  void WriteTransaction(const std::function<void(TVLMRecordingStatements&)>& Body);
  // Copies what the write-ahead log holds into the database file, so that the log starts
  // over small with the next write. Raises on failure.
  void Checkpoint();
  // Closes the connection and opens it again, first copying the core file into place when
  // there is no database file. `ForgetLogs` removes the log files left at the path by the
  // connection to a file that is gone, so that they cannot be played into the new one.
  void Reopen(bool ForgetLogs);

  // The local calendar month of a moment.
  static void LocalMonth(std::chrono::system_clock::time_point When, int64_t& Year, int64_t& Month);

 private:
  // The service's connection settings: a small page cache (the service writes one row per
  // adapter per second and never reads much).
  void Tune();

  std::unique_ptr<TVLMRecordingStatements> FStatements;
};
