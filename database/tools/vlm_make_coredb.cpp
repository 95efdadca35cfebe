// Build tool: turns database/schema.sql into the core database file.
//
//   vlm_make_coredb SCHEMA.sql OUTPUT
//
// The file is built under a temporary name beside OUTPUT and renamed over it, so an
// interrupted build never leaves a half-made core file for the programs to copy.
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "QvorShareLib/LibUtils/QvorDatabaseConnection.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SCHEMA.sql OUTPUT\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vlm_make_coredb: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream script;
  script << in.rdbuf();

  const fs::path output = argv[2];
  const fs::path temporary = output.string() + ".tmp";
  std::error_code ec;
  fs::create_directories(output.parent_path(), ec);
  fs::remove(temporary, ec);

  {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(temporary.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             nullptr);
    TQVSqliteHandle db(raw);
    if (rc != SQLITE_OK) {
      std::fprintf(stderr, "vlm_make_coredb: cannot create %s: %s\n", temporary.c_str(),
                   raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
      return 1;
    }
    char* error = nullptr;
    rc = sqlite3_exec(db.get(), script.str().c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
      std::fprintf(stderr, "vlm_make_coredb: %s: %s\n", argv[1], error ? error : "failed");
      sqlite3_free(error);
      db.reset();
      fs::remove(temporary, ec);
      return 1;
    }
  }
  fs::rename(temporary, output, ec);
  if (ec) {
    std::fprintf(stderr, "vlm_make_coredb: cannot write %s: %s\n", output.c_str(),
                 ec.message().c_str());
    return 1;
  }
  return 0;
}
