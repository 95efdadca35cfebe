#include "database/VLMDatabaseObject.h"

#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "QvorShareLib/LibUtils/QvorLibObjectFunctions.h"
#include "database/VLMPgLibrary.h"
#include "platform/files/SafeFiles.h"
#include "provider/VLMDatabaseConf.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCompanyFolder = "QuorvelDigital";
constexpr std::string_view kProductFolder = "VelmoraMeter";
constexpr std::string_view kDatabaseFolder = "database";

// The folder of the running program, with a trailing '/'.
std::string ProgramDir(vlm::platform::Platform& Os) {
  std::string dir = fs::path(QVGeneralFunctions().QVGetModuleName(Os)).parent_path().string();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string DatabaseFolder(vlm::platform::Platform& Os) {
  std::string folder = QVGeneralFunctions().QVGetCommonAppFolder(Os);
  folder += '/';
  folder += kCompanyFolder;
  folder += '/';
  folder += kProductFolder;
  folder += '/';
  folder += kDatabaseFolder;
  folder += '/';
  return folder;
}

}  // namespace

TVLMDatabaseObject::TVLMDatabaseObject(vlm::platform::Platform& Os, void* ObjParent, bool ReadOnly,
                                       bool Connect)
    : TQVDatabaseSystem(ObjParent), FOs(Os), FReadOnly(ReadOnly) {
  LoadEmbedDBLibrary();
  LoadDatabaseConfig();
  // The provider only describes the connection: once its settings are read its handle goes
  // (the library itself stays loaded: see TVLMEmbedDBLibrary::Load).
  FProviderLoaded = FCurrentHandle != nullptr;
  FCurrentHandle.reset();
  if (!Connect) return;
  InitCoreFileDatabase();
  ConnectDatabase();
}

TVLMDatabaseObject::~TVLMDatabaseObject() {
  FPgConnector.reset();
  if (FDBConnector) FDBConnector->Disconnect();
  if (FSDBConnector) FSDBConnector->Disconnect();
}

bool TVLMDatabaseObject::Connected() const {
  if (Fleet()) return FPgConnector && FPgConnector->Connected();
  return TQVDatabaseSystem::Connected();
}

std::string TVLMDatabaseObject::StoreName() const {
  if (!Fleet()) return DatabasePath();
  const std::string host =
      FFleetSettings.Host.empty() ? std::string("the default server") : FFleetSettings.Host;
  return "PostgreSQL database \"" + DBName + "\" on " + host + ", schema host_" + FMachine;
}

std::string TVLMDatabaseObject::StoreIdentity() const {
  if (Fleet()) return "PostgreSQL database \"" + DBName + "\" as machine " + FMachine;
  std::error_code ec;
  const fs::path absolute = fs::absolute(DatabasePath(), ec);
  return "SQLite file " + (ec ? fs::path(DatabasePath()) : absolute).lexically_normal().string();
}

std::string TVLMDatabaseObject::DatabasePath() const {
  return DatabaseFolder(FOs) + DBName;
}

std::string TVLMDatabaseObject::CoreFilePath() const {
  return ProgramDir(FOs) + "../" + std::string(kDatabaseFolder) + "/" + DBName;
}

void TVLMDatabaseObject::LoadEmbedDBLibrary() {
  FCurrentHandle.reset();
  // A missing or broken provider leaves every setting empty; the program then runs without
  // a database.
  try {
    FCurrentHandle = vlm::provider::TVLMEmbedDBLibrary::Load(ProgramDir(FOs));
  } catch (const std::exception&) {
    FCurrentHandle.reset();
  }
}

std::string TVLMDatabaseObject::GetDBConfigByUID(const char* key) const {
  if (!FCurrentHandle) return {};
  return FCurrentHandle->GetDBConfigByUID(key);
}

void TVLMDatabaseObject::LoadDatabaseConfig() {
  namespace p = vlm::provider;
  DBName = GetDBConfigByUID(p::kKeySchemaName);
  DatabaseConfig.StrProtocol = GetDBConfigByUID(p::kKeyProtocol);
  DatabaseConfig.StrDatabaseName = DatabasePath();
  DatabaseConfig.StrHostname = GetDBConfigByUID(p::kKeyHostname);
  DatabaseConfig.StrUsername = GetDBConfigByUID(p::kKeyUsername);
  DatabaseConfig.StrPassword = GetDBConfigByUID(p::kKeyPassword);
  DatabaseConfig.StrDBProp1 = GetDBConfigByUID(p::kKeyProperties1);
  DatabaseConfig.StrDBProp2 = GetDBConfigByUID(p::kKeyProperties2);
  FConfigError = GetDBConfigByUID(p::kKeyConfigError);
  // A fleet without the PostgreSQL client library cannot record or report anywhere; only a
  // fleet loads it.
  if (Fleet() && FConfigError.empty()) FConfigError = TVLMPgLibrary::Unavailable();
  // The machine's name goes whole into the schema name; the 255-byte field would do, but the
  // record is not where the connection reads it from.
  FMachine = Fleet() ? GetDBConfigByUID(p::kKeyProperties2) : std::string();
  // The fleet connection takes the provider's values whole: the record's fields would cut a
  // role name of a long machine name (60 bytes for "vlm_" + up to 58), a host or a password
  // (80), and the port, sslmode and passfile lines together (255). The provider refuses what
  // the server itself would cut (names beyond 63 bytes).
  FFleetSettings = {};
  if (Fleet()) {
    vlm::provider::TVLMDatabaseConf properties;
    vlm::provider::VLMApplyConnectionProperties(GetDBConfigByUID(p::kKeyProperties1), properties);
    FFleetSettings.Host = GetDBConfigByUID(p::kKeyHostname);
    FFleetSettings.Database = DBName;
    FFleetSettings.User = GetDBConfigByUID(p::kKeyUsername);
    FFleetSettings.Password = GetDBConfigByUID(p::kKeyPassword);
    FFleetSettings.Port = properties.Port;
    FFleetSettings.SslMode = properties.SslMode;
    FFleetSettings.PassFile = properties.PassFile;
    FFleetSettings.ApplicationName =
        FReadOnly ? "velmora-meter report" : "velmora-meter " + FMachine;
  }
}

void TVLMDatabaseObject::InitCoreFileDatabase() {
  const fs::path target = DatabasePath();
  std::error_code ec;
  FFolderError.clear();
  // A fleet keeps no file here; a refused configuration makes nothing.
  if (Fleet() || !FConfigError.empty()) return;
  // Every folder from the per-machine one down must be ours or root's and closed to others:
  // whoever else can add names there can plant links under the names of our files.
  const std::string root = QVGeneralFunctions().QVGetCommonAppFolder(FOs);
  const std::string below = std::string(kCompanyFolder) + "/" + std::string(kProductFolder) + "/" +
                            std::string(kDatabaseFolder);
  if (!vlm::platform::MakeSafeFolders(root, below, 0755, FFolderError)) return;
  // Without a file name the target is the folder itself: there is nothing to copy.
  if (DBName.empty() || fs::exists(fs::symlink_status(target, ec))) return;

  // Both programs run this at start-up. Copy under a name of our own and link it into place
  // only if the target still does not exist, so that neither program can replace a database
  // the other one has already started to use. The copy is a new file (O_EXCL, no links
  // followed): a name left under it is removed first, never written through.
  const fs::path temporary = target.string() + ".copy-" + std::to_string(getpid());
  fs::remove(temporary, ec);
  std::string error;
  if (vlm::platform::CopyToNewFile(CoreFilePath(), temporary.string(), 0644, error))
    fs::create_hard_link(temporary, target, ec);
  else
    FFolderError = error;
  fs::remove(temporary, ec);
}

void TVLMDatabaseObject::ConnectDatabase() {
  if (!FDBConnector) return;
  FConnectError.clear();
  if (!FConfigError.empty()) {
    FConnectError = FConfigError;
    return;
  }
  if (!FFolderError.empty()) {
    FConnectError = FFolderError;
    return;
  }
  if (Fleet()) {
    ConnectFleet();
    return;
  }
  FDBConnector->Protocol = DatabaseConfig.StrProtocol.str();
  FDBConnector->HostName = DatabaseConfig.StrHostname.str();
  // The full path, not the 200-byte record field: a long per-machine folder must not make
  // the program open a different (cut) path.
  FDBConnector->Database = DatabasePath();
  FDBConnector->User = DatabaseConfig.StrUsername.str();
  FDBConnector->Password = DatabaseConfig.StrPassword.str();
  FDBConnector->ReadOnly = FReadOnly;
  FDBConnector->LibraryLocation = "libsqlite3.so.0";
  try {
    FDBConnector->Connect();
  } catch (const EQVDatabaseError& e) {
    FConnectError = FCurrentHandle ? std::string(e.what())
                                   : "no settings provider " + ProgramDir(FOs) +
                                         vlm::provider::kLibraryFileName;
  }
}

void TVLMDatabaseObject::ConnectFleet() {
  if (!FPgConnector) FPgConnector = std::make_unique<TVLMPgConnection>();
  // The password (if any) never left a private file.
  const TVLMPgSettings& settings = FFleetSettings;
  try {
    FPgConnector->Connect(settings);
    // The desktop and the reports only read: the server refuses any write of theirs.
    if (FReadOnly) FPgConnector->Exec("SET default_transaction_read_only = on");
  } catch (const EQVDatabaseError& e) {
    FPgConnector->Disconnect();
    FConnectError = e.what();
  }
}
