#include "service/VLMServiceTraffic.h"

#include "database/VLMServiceDatabase.h"

void TVLMServiceTraffic::TrafficIncoming(TVLMRecSummaryTraffic& ARecData) {
  TVLMSystemNetBaseTraffic::TrafficIncoming(ARecData);
  if (FDatabase) FDatabase->DBProcessUpdateNetTraffic(*this);
}
