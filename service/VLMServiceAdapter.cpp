/*
 * Sets up the service adapter on the shared base adapter and ties its traffic object to the
 * database and writer.
 */
#include "service/VLMServiceAdapter.h"

TVLMServiceAdapter::TVLMServiceAdapter(vlm::platform::Platform& Os,
                                       TVLMSystemNetBaseMonitor* AParent, std::string IfName,
                                       int32_t IfIndex)
    : TVLMSystemNetBaseAdapter(Os, AParent, IfIndex, std::move(IfName)) {}

TVLMServiceAdapter::~TVLMServiceAdapter() {
  // The traffic object, which was given FDatabase, is destroyed first.
  FTraffic.reset();
  FDatabase = nullptr;
}

void TVLMServiceAdapter::InitTraffic() {
  // A repeat call does nothing, so a database or writer set later never reaches the traffic
  // object.
  if (FTraffic) return;
  FTraffic = std::make_unique<TVLMServiceTraffic>(this);
  FTraffic->SetDatabase(FDatabase);
  FTraffic->SetRecording(FWriter, FRecordKey);
}

void TVLMServiceAdapter::UpdateTraffic() {
  // Before InitTraffic, nothing is sampled.
  if (!FTraffic) return;
  FSampler.SampleInto(*this, *FTraffic);
}
