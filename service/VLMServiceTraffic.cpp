/*
 * Passes each adapter's freshly computed traffic rates to the pass writer, or else straight to the
 * database.
 */
#include "service/VLMServiceTraffic.h"

#include "database/VLMServiceDatabase.h"
#include "service/VLMTrafficWriter.h"

void TVLMServiceTraffic::TrafficIncoming(TVLMRecSummaryTraffic& ARecData) {
  TVLMSystemNetBaseTraffic::TrafficIncoming(ARecData);
  // With neither a writer nor a database set, the sample is not recorded.
  if (FWriter)
    FWriter->AddSample(FRecordKey, DataOutPerSec(), DataInPerSec());
  else if (FDatabase)
    FDatabase->DBProcessUpdateNetTraffic(*this);
}
