// A throwaway PostgreSQL server for one test: initdb into a scratch folder, started with pg_ctl
// on a Unix socket in that folder (no TCP port), stopped and removed when the test is done.
// Run as root, the server runs as the `postgres` user (the server refuses to run as root);
// otherwise as the test's own user. Needs the server's programs (Debian's `postgresql`).
#pragma once

#include <string>

#include "tests/support/TempDir.h"

namespace vlm::test {

class PgCluster {
 public:
  // Why no cluster can be made here (no initdb, no `postgres` user as root); empty when it can.
  static std::string Unavailable();

  // Makes and starts the cluster; check ok() (error() says what failed).
  explicit PgCluster(const std::string& extraOptions = "");
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // The socket folder (libpq's host) and port; the superuser is "postgres".
  const std::string& socketDir() const { return socket_; }
  int port() const { return port_; }

  // Stops the server (fast shutdown) and starts it again; true on success.
  bool stop();
  bool start();

  // Runs SQL through psql as `user` on `database`; the output rows (-At), or "" on failure
  // (`status` gets psql's exit code).
  std::string psql(const std::string& sql, const std::string& user = "postgres",
                   const std::string& database = "postgres", int* status = nullptr) const;

  // A database.conf for this server, written to `path` (mode 0600).
  std::string writeConf(const std::string& path, const std::string& database,
                        const std::string& user, const std::string& machine) const;

  // The server's cumulative CPU time in seconds (all its processes), from /proc.
  double serverCpuSeconds() const;

 private:
  std::string asServerUser(const std::string& command) const;

  TempDir dir_;
  std::string data_, socket_, log_, options_, error_;
  int port_ = 5432;
  bool running_ = false;
};

}  // namespace vlm::test
