// An adapter as the service knows it: the shared adapter model plus a traffic object that
// records every sample. No history, no capture, no active flag: every adapter is sampled in
// every pass.
//
// Calling order (set by the service's root object): construct, SetDatabase, register the
// adapter in the database, InitTraffic; then UpdateTraffic once per pass, from the worker only.
#pragma once

#include <memory>
#include <string>

#include "core/VLMSystemNetBaseAdapter.h"
#include "core/VLMTrafficSampler.h"
#include "service/VLMServiceTraffic.h"

class TVLMServiceDatabase;
class TVLMTrafficWriter;

class TVLMServiceAdapter : public TVLMSystemNetBaseAdapter {
 public:
  TVLMServiceAdapter(vlm::platform::Platform& Os, TVLMSystemNetBaseMonitor* AParent,
                     std::string IfName, int32_t IfIndex);
  ~TVLMServiceAdapter() override;

  // Creates the traffic object once; it takes the database set at this moment.
  void InitTraffic();
  // Takes one sample and hands it to the traffic object, which records it. Raises the
  // platform's error when the interface cannot be read (the sampler's state is kept), and the
  // database's error when recording fails.
  void UpdateTraffic();

  TVLMServiceTraffic* Traffic() const { return FTraffic.get(); }
  TVLMServiceDatabase* Database() const { return FDatabase; }
  void SetDatabase(TVLMServiceDatabase* Value) { FDatabase = Value; }
  // The writer that records the samples, and this adapter's key there; set before InitTraffic.
  void SetRecording(TVLMTrafficWriter* Writer, uint32_t Key) {
    FWriter = Writer;
    FRecordKey = Key;
  }
  uint32_t RecordKey() const { return FRecordKey; }

 private:
  TVLMTrafficWriter* FWriter = nullptr;  // not owned
  uint32_t FRecordKey = 0;
  std::unique_ptr<TVLMServiceTraffic> FTraffic;
  TVLMServiceDatabase* FDatabase = nullptr;  // not owned
  TVLMTrafficSampler FSampler;
};
