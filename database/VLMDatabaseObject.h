// What the desktop's and the service's database objects share: the provider library, the
// connection settings, the location of the database file and its first-run copy, and the
// connection. The two differ only in the read-only flag of the connection (and in what they do
// with it: the desktop reads reports, the service records traffic).
//
// Locations: the database lives in <per-machine application data>/QuorvelDigital/VelmoraMeter/
// database/<DBName>; the shipped core file in <program folder>/../database/<DBName>.
#pragma once

#include <memory>
#include <string>

#include "QvorShareLib/LibUtils/QvorDatabaseSystem.h"
#include "database/VLMDatabaseConfig.h"
#include "platform/Platform.h"
#include "provider/VLMEmbedDBLibrary.h"

class TVLMDatabaseObject : public TQVDatabaseSystem {
 public:
  ~TVLMDatabaseObject() override;

  TVLMRecDBConfig DatabaseConfig;
  std::string DBName;  // the file name of the database (the provider's DB_SCHEMA_NAME)

  // Applies the settings to the connection and opens it. A failure leaves the connection
  // closed; ConnectError() then says why.
  void ConnectDatabase();
  // Makes sure the database file exists: creates its folder and copies the shipped core file
  // there when there is no database yet. An existing database is never replaced.
  void InitCoreFileDatabase();

  // Whether the provider library was found and loaded.
  bool ProviderLoaded() const { return FCurrentHandle != nullptr; }
  const std::string& ConnectError() const { return FConnectError; }

  // The database file (the connection's database setting) and the shipped core file.
  std::string DatabasePath() const;
  std::string CoreFilePath() const;

 protected:
  // Runs the start-up sequence: provider, settings, core file, connection. `Os` gives the
  // program's folder, the machine's data folder and the file copy.
  TVLMDatabaseObject(vlm::platform::Platform& Os, void* ObjParent, bool ReadOnly);

  vlm::platform::Platform& FOs;

 private:
  void LoadEmbedDBLibrary();
  void LoadDatabaseConfig();
  std::string GetDBConfigByUID(const char* key) const;

  bool FReadOnly;
  std::unique_ptr<vlm::provider::TVLMEmbedDBLibrary> FCurrentHandle;
  std::string FConnectError;
};
