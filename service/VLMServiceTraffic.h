// The service adapter's traffic object: the shared rate computation, then the sample goes to
// the database.
#pragma once

#include <cstdint>

#include "core/VLMSystemNetBaseTraffic.h"

class TVLMServiceDatabase;
class TVLMTrafficWriter;

class TVLMServiceTraffic : public TVLMSystemNetBaseTraffic {
 public:
  explicit TVLMServiceTraffic(TVLMSystemNetBaseAdapter* AParent)
      : TVLMSystemNetBaseTraffic(AParent) {}

  // Computes the period values, then hands them to the writer, which records them in the
  // adapter's row of the pass's month. Without a writer they are written at once into the
  // database (when one is set); database errors then pass to the caller.
  void TrafficIncoming(TVLMRecSummaryTraffic& ARecData) override;

  TVLMServiceDatabase* Database() const { return FDatabase; }
  void SetDatabase(TVLMServiceDatabase* Value) { FDatabase = Value; }
  void SetRecording(TVLMTrafficWriter* Writer, uint32_t Key) {
    FWriter = Writer;
    FRecordKey = Key;
  }

 private:
  TVLMTrafficWriter* FWriter = nullptr;  // not owned
  uint32_t FRecordKey = 0;
  TVLMServiceDatabase* FDatabase = nullptr;  // not owned
};
