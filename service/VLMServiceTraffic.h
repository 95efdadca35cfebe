// The service adapter's traffic object: the shared rate computation, then the sample goes to
// the database.
#pragma once

#include "core/VLMSystemNetBaseTraffic.h"

class TVLMServiceDatabase;

class TVLMServiceTraffic : public TVLMSystemNetBaseTraffic {
 public:
  explicit TVLMServiceTraffic(TVLMSystemNetBaseAdapter* AParent)
      : TVLMSystemNetBaseTraffic(AParent) {}

  // Computes the period values, then records them in the adapter's row of the current month
  // (when a database is set). Database errors pass to the caller.
  void TrafficIncoming(TVLMRecSummaryTraffic& ARecData) override;

  TVLMServiceDatabase* Database() const { return FDatabase; }
  void SetDatabase(TVLMServiceDatabase* Value) { FDatabase = Value; }

 private:
  TVLMServiceDatabase* FDatabase = nullptr;  // not owned
};
