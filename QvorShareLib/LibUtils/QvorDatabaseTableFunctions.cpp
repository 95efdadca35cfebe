// The two table functions of the general-function collection. They are declared with the
// collection and defined here, with the database layer they run on.
//
// A table or column name cannot be a bound parameter, so both are checked to be plain
// identifiers before they go into a statement; every value is bound.
#include "QvorShareLib/LibUtils/QvorDatabaseConnection.h"
#include "QvorShareLib/LibUtils/QvorLibObjectFunctions.h"

namespace {

bool IsBlank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

void CheckIdentifier(const std::string& name, const char* what) {
  if (!QVIsSqlIdentifier(name))
    throw EQVDatabaseError(-1, std::string("Invalid ") + what + " name \"" + name + "\"");
}

}  // namespace

bool TQVGeneralFunctions::QVCheckIsUIDExistOnTable(TQVDBConnection* ZConn,
                                                   const std::string& StrTableName,
                                                   const std::string& StrUIDPropose) const {
  if (IsBlank(StrTableName) || !ZConn || !ZConn->Connected()) return false;
  CheckIdentifier(StrTableName, "table");
  TQVDBReadOnlyQuery query(*ZConn);
  query.SetSQL("SELECT * FROM " + StrTableName + " WHERE uid=?");
  query.AddParam(StrUIDPropose);
  query.Open();
  return !query.IsEmpty();
}

int32_t TQVGeneralFunctions::QVGetLastIdKeyTable(TQVDBConnection* ZConn,
                                                 const std::string& StrTableName,
                                                 const std::string& StrKey) const {
  if (!ZConn || !ZConn->Connected()) return -1;
  CheckIdentifier(StrTableName, "table");
  CheckIdentifier(StrKey, "key");
  {
    TQVDBReadOnlyQuery query(*ZConn);
    query.SetSQL("SELECT * FROM " + StrTableName);
    query.Open();
    if (query.IsEmpty()) return 1;
  }
  TQVDBReadOnlyQuery query(*ZConn);
  query.SetSQL("SELECT MAX(" + StrKey + ") as maxkey FROM " + StrTableName);
  query.Open();
  // No row or a null maximum counts as 0.
  const int32_t highest = query.Eof() ? 0 : query.FieldByName("maxkey").AsInteger();
  return highest + 1;
}
