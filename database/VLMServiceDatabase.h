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

#include <cstdint>
#include <string>
#include <string_view>

#include "database/VLMDatabaseObject.h"

class TVLMSystemNetBaseAdapter;
class TVLMSystemNetBaseTraffic;

class TVLMServiceDatabase : public TVLMDatabaseObject {
 public:
  explicit TVLMServiceDatabase(void* ObjParent) : TVLMDatabaseObject(ObjParent, false) {}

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
};
