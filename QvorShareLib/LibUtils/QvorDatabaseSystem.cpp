/*
 * Creates both connections with the object and, on destruction, disconnects each one before it is
 * freed.
 */
#include "QvorShareLib/LibUtils/QvorDatabaseSystem.h"

TQVDatabaseSystem::TQVDatabaseSystem(void* ObjParent)
    : FParent(ObjParent),
      FDBConnector(std::make_unique<TQVDBConnection>()),
      FSDBConnector(std::make_unique<TQVDBConnection>()) {}

TQVDatabaseSystem::~TQVDatabaseSystem() {
  if (FDBConnector) FDBConnector->Disconnect();
  if (FSDBConnector) FSDBConnector->Disconnect();
  FParent = nullptr;
}
