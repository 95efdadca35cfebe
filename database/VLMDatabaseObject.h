// What the desktop's and the service's database objects share: the provider library, the
// connection settings, the location of the database file and its first-run copy, and the
// connection. The two differ only in the read-only flag of the connection (and in what they do
// with it: the desktop reads reports, the service records traffic).
//
// The store is the SQLite file unless the provider's protocol is "postgresql" (a fleet, see
// provider/VLMDatabaseConf.h): the connection is then a libpq connection to the fleet's
// database, this machine's rows live in its schema "host_<machine>", and there is no file.
//
// Locations: the database lives in <per-machine application data>/QuorvelDigital/VelmoraMeter/
// database/<DBName>; the shipped core file in <program folder>/../database/<DBName>.
#pragma once

#include <memory>
#include <string>

#include "QvorShareLib/LibUtils/QvorDatabaseSystem.h"
#include "database/VLMDatabaseConfig.h"
#include "database/VLMPgConnection.h"
#include "platform/Platform.h"
#include "provider/VLMEmbedDBLibrary.h"

class TVLMDatabaseObject : public TQVDatabaseSystem {
 public:
  ~TVLMDatabaseObject() override;

  TVLMRecDBConfig DatabaseConfig;
  std::string DBName;  // the file name of the database (the provider's DB_SCHEMA_NAME)

  // Whether the store is a fleet's PostgreSQL database, and the machine this program records as
  // (or reports on first) there.
  bool Fleet() const { return DatabaseConfig.StrProtocol == "postgresql"; }
  const std::string& Machine() const { return FMachine; }
  // Why the provider's settings were refused (a database.conf that must not be used, or a
  // fleet on a machine without the PostgreSQL client library); empty when they were not. A
  // refused configuration connects to nothing.
  const std::string& ConfigError() const { return FConfigError; }
  // The fleet connection (null unless Fleet()), and the settings it is opened with: the
  // provider's values whole, where the record above keeps only what fits its fields.
  TVLMPgConnection* FleetConnector() const { return FPgConnector.get(); }
  const TVLMPgSettings& FleetSettings() const { return FFleetSettings; }
  bool Connected() const override;
  // Where the rows go, for messages: the file, or the server, database and schema.
  std::string StoreName() const;
  // What the rows belong to, whatever the settings call the server: the file (its path made
  // plain), or the fleet's database and this machine. Two spellings of one server's address
  // (a trailing slash, a name and its address) give the same identity.
  std::string StoreIdentity() const;

  // Applies the settings to the connection and opens it. A failure leaves the connection
  // closed; ConnectError() then says why.
  void ConnectDatabase();
  // Makes sure the database file exists: creates its folder and copies the shipped core file
  // there when there is no database yet. An existing database is never replaced.
  void InitCoreFileDatabase();

  // Whether the provider library was found and loaded.
  bool ProviderLoaded() const { return FProviderLoaded; }
  const std::string& ConnectError() const { return FConnectError; }
  // Why InitCoreFileDatabase could not use the database folder or make the file; empty when it
  // could.
  const std::string& FolderError() const { return FFolderError; }

  // The database file (the connection's database setting) and the shipped core file.
  std::string DatabasePath() const;
  std::string CoreFilePath() const;

 protected:
  // Runs the start-up sequence: provider, settings, core file, connection. `Os` gives the
  // program's folder, the machine's data folder and the file copy. Without `Connect` it stops
  // after the settings: the owner makes the file and connects (InitCoreFileDatabase,
  // ConnectDatabase) when it is ready to.
  TVLMDatabaseObject(vlm::platform::Platform& Os, void* ObjParent, bool ReadOnly,
                     bool Connect = true);

  vlm::platform::Platform& FOs;

 private:
  void LoadEmbedDBLibrary();
  void LoadDatabaseConfig();
  std::string GetDBConfigByUID(const char* key) const;

  // Opens the fleet connection from the settings (called by ConnectDatabase).
  void ConnectFleet();

  bool FReadOnly;
  std::string FMachine;
  std::string FConfigError;
  // Why the database folder or the new database file cannot be used (InitCoreFileDatabase).
  std::string FFolderError;
  TVLMPgSettings FFleetSettings;
  std::unique_ptr<TVLMPgConnection> FPgConnector;
  // Held only while the settings are read (the constructor).
  std::unique_ptr<vlm::provider::TVLMEmbedDBLibrary> FCurrentHandle;
  bool FProviderLoaded = false;
  std::string FConnectError;
};
