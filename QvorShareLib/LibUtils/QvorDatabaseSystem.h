// The base database object of the maker's programs: the connection every read and write goes
// through, and a second connection that is created with it and left for later use.
#pragma once

#include <memory>

#include "QvorShareLib/LibUtils/QvorDatabaseConnection.h"

class TQVDatabaseSystem {
 public:
  // `ObjParent` is the root object that creates this one; it is kept, not owned.
  explicit TQVDatabaseSystem(void* ObjParent);
  virtual ~TQVDatabaseSystem();
  TQVDatabaseSystem(const TQVDatabaseSystem&) = delete;
  TQVDatabaseSystem& operator=(const TQVDatabaseSystem&) = delete;

  void* Parent() const { return FParent; }
  TQVDBConnection* DBConnector() const { return FDBConnector.get(); }
  TQVDBConnection* SDBConnector() const { return FSDBConnector.get(); }
  // Whether the connection is open: every writer tests this first. A program whose store is
  // not a file (a fleet's server) answers for its own connection.
  virtual bool Connected() const { return FDBConnector && FDBConnector->Connected(); }

 protected:
  void* FParent;
  std::unique_ptr<TQVDBConnection> FDBConnector;
  std::unique_ptr<TQVDBConnection> FSDBConnector;
};
