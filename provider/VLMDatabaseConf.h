// The machine's choice of store: /etc/velmora-meter/database.conf (or the file named by
// VLM_DATABASE_CONF). Without the file every machine keeps its own SQLite file; with
// `protocol = postgresql` the service records into one PostgreSQL database shared by a fleet,
// each machine in its own schema.
//
// The file holds `key = value` lines; `#` starts a comment, blank lines are skipped. Keys:
// protocol (sqlite | postgresql), host (a name, an address or a socket folder), port, database,
// user, sslmode, passfile, password, machine (default: the host name).
//
// Passwords belong in libpq's own places (~/.pgpass, PGPASSFILE, or the file a `passfile` key
// names). A `password` line is taken only from a file that no other user can read: a file
// holding one that its group or everybody may read is refused as a whole, as is a file with a
// key this system does not know (a misspelt key must not quietly change where traffic goes).
#pragma once

#include <string>
#include <string_view>

namespace vlm::provider {

inline constexpr const char* kDatabaseConfPath = "/etc/velmora-meter/database.conf";
inline constexpr const char* kDatabaseConfEnv = "VLM_DATABASE_CONF";

// The longest machine name: its schema "host_<machine>" must fit PostgreSQL's 63-byte names,
// which the server would otherwise cut, silently joining two machines into one schema.
inline constexpr size_t kMaxMachineName = 58;

// PostgreSQL's longest name (NAMEDATALEN - 1). The server cuts a longer role or database name
// it is given at log-in without a word, and would then log in as another role or to another
// database than the one written; such a `user` or `database` is refused instead. Every other
// value goes to libpq whole, which says itself what it cannot use.
inline constexpr size_t kMaxServerName = 63;

struct TVLMDatabaseConf {
  std::string Protocol = "sqlite";  // "sqlite" or "postgresql"
  std::string Host, Port, Database, User, SslMode, PassFile, Password, Machine;
  // Not empty when the file is refused: why. A refused file selects no store at all.
  std::string Error;

  bool Fleet() const { return Error.empty() && Protocol == "postgresql"; }
};

// Parses the text of a database.conf. `MayHoldPassword` is false when other users can read the
// file. An empty machine stays empty (the reader fills in the host name).
TVLMDatabaseConf VLMParseDatabaseConf(std::string_view Text, bool MayHoldPassword);

// The path in use: $VLM_DATABASE_CONF when set, else kDatabaseConfPath.
std::string VLMDatabaseConfPath();

// Reads the file at VLMDatabaseConfPath(). A missing file gives the SQLite default; a file that
// cannot be read, or is refused, gives Error.
TVLMDatabaseConf VLMReadDatabaseConf();

// The libpq settings beyond host, user and database as "key=value" lines (port, sslmode,
// passfile), in that order, leaving out the empty ones; and the way back.
std::string VLMConnectionProperties(const TVLMDatabaseConf& Conf);
void VLMApplyConnectionProperties(std::string_view Lines, TVLMDatabaseConf& Conf);

}  // namespace vlm::provider
