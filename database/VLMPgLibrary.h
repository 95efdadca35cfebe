// The PostgreSQL client library (libpq), loaded when a fleet store is first used.
//
// The programs do not link libpq: linking it maps the library and everything it depends on (the
// TLS, Kerberos and LDAP libraries) into every process at start, whether the store is this
// machine's SQLite file or not, and that is most of a resident service's memory. Instead the
// first connection to a fleet loads "libpq.so.5" and resolves the functions the driver calls
// into this table; libpq-fe.h is used for its types only.
//
// The library stays loaded until the process ends: connections and results may be released
// late (by objects whose destruction order is not ours to fix), and libpq's dependencies keep
// handlers of their own that must not outlive their code.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>

#include "platform/loader/SharedLibrary.h"

// Every libpq function the driver calls, one entry each. A call to anything not listed here
// does not link: add it here.
#define VLM_PG_LIBRARY_FUNCTIONS(F) \
  F(PQclear)                        \
  F(PQconnectdbParams)              \
  F(PQerrorMessage)                 \
  F(PQescapeIdentifier)             \
  F(PQexec)                         \
  F(PQexecParams)                   \
  F(PQexecPrepared)                 \
  F(PQfinish)                       \
  F(PQfnumber)                      \
  F(PQfreemem)                      \
  F(PQgetisnull)                    \
  F(PQgetlength)                    \
  F(PQgetvalue)                     \
  F(PQntuples)                      \
  F(PQprepare)                      \
  F(PQresultErrorField)             \
  F(PQresultErrorMessage)           \
  F(PQresultStatus)                 \
  F(PQsetClientEncoding)            \
  F(PQstatus)                       \
  F(PQtransactionStatus)

class TVLMPgLibrary {
 public:
  // The library's file name; the dynamic loader looks for it in its usual places.
  static constexpr const char* FileName = "libpq.so.5";

  // The process's libpq, loaded on the first call. Raises EQVDatabaseError (code -1) with
  // Unavailable()'s text when it cannot be used; every later call raises the same.
  static const TVLMPgLibrary& Get();
  // Why the process's libpq cannot be used (loading it on the first call); empty when it can.
  static const std::string& Unavailable();

  // Loads `File` and resolves every function. Null when the file does not load or lacks one
  // of them; `Error` then says which and why.
  static std::unique_ptr<TVLMPgLibrary> Load(const std::string& File, std::string& Error);

#define VLM_PG_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
  VLM_PG_LIBRARY_FUNCTIONS(VLM_PG_LIBRARY_MEMBER)
#undef VLM_PG_LIBRARY_MEMBER

 private:
  explicit TVLMPgLibrary(std::unique_ptr<vlm::platform::SharedLibrary> Library);
  std::unique_ptr<vlm::platform::SharedLibrary> FLibrary;
};
