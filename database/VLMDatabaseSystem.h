// The desktop program's database object: a read-only connection to the traffic database.
// (The report queries are added by the report window's work.)
#pragma once

#include "database/VLMDatabaseObject.h"

class TVLMDatabaseSystem : public TVLMDatabaseObject {
 public:
  explicit TVLMDatabaseSystem(void* ObjParent) : TVLMDatabaseObject(ObjParent, true) {}
};
