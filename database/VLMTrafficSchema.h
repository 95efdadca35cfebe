// The version of the traffic database's tables, and the step that brings a file of an older
// version up to this one.
//
// Each version only adds tables (never a changed or dropped column), so a program that knows an
// older version goes on reading a newer file. Version 2 adds vlm_dtier, the finer history (five
// minutes, hours, days). The core file (schema.sql) is made at the current version; a file of
// version 1 is brought up by the service when it opens the file, before it records anything.
#pragma once

#include <string>

#include "QvorShareLib/LibUtils/QvorDatabaseConnection.h"

namespace vlm::db {

inline constexpr int kTrafficSchemaVersion = 2;

// The suffix of the copy kept before an upgrade ("VelmoraMeter.sqlite.version1").
std::string UpgradeCopySuffix(int FromVersion);

// Writes a consistent copy of the attached database `Schema` ("main", "apps"), whose file is
// `Path`, beside that file under a name no other file has ("<Path>.version<FromVersion>", then
// "<Path>.2.version<FromVersion>", ...), with no wider rights than the file's. Returns the
// copy's path. Raises EQVDatabaseError; needs no transaction open.
std::string KeepUpgradeCopy(TQVDBConnection& Connection, const char* Schema,
                            const std::string& Path, int FromVersion);

// The file's user_version.
int TrafficSchemaVersion(TQVDBConnection& Connection);

// Brings the file of `Connection` (a read-write connection to `Path`, no transaction open) up to
// kTrafficSchemaVersion. First a consistent copy of the whole file (the write-ahead log's
// committed pages included) is written beside it, under a name no other file has; then the new
// tables and the version number go in as one transaction, so the file is either wholly of the
// old version or wholly of the new. Returns the copy's path, empty when the file was already
// current (or newer: a newer file is left as it is). Raises EQVDatabaseError; a failure leaves
// the file as it was.
std::string UpgradeTrafficDatabase(TQVDBConnection& Connection, const std::string& Path);

// Whether the connection's main database holds the finer history (a file of version 1 does
// not: readers then find no rows).
bool HasTierTable(TQVDBConnection& Connection);

}  // namespace vlm::db
