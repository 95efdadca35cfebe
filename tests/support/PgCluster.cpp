/*
 * Runs a throwaway PostgreSQL server for tests, using the programs found under
 * /usr/lib/postgresql, with its data, Unix socket folder and log inside dir_. The constructor
 * checks Unavailable, runs initdb and then start, and leaves the reason in error_ when a step
 * fails. running_ tracks whether the last start succeeded, and the destructor stops the server
 * only then. As root, every server command goes through asServerUser to run as the postgres user;
 * psql and serverCpuSeconds work against the running server through its socket and its /proc
 * entries.
 */
#include "tests/support/PgCluster.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/Command.h"

namespace vlm::test {

namespace {

// The folder of the server's programs (Debian keeps them per version out of PATH).
std::string BinDir() {
  // A missing /usr/lib/postgresql sets ec instead of throwing and the loop does nothing, so the
  // result is the empty string.
  std::error_code ec;
  std::string best;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    const auto bin = entry.path() / "bin";
    // Among the folders that hold initdb, the greatest bin path by string comparison wins.
    if (std::filesystem::exists(bin / "initdb") && bin.string() > best) best = bin.string();
  }
  return best;
}

// Wraps text in single quotes for sh, turning each quote inside into '\'' (close, escaped quote,
// reopen): it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

std::string PgCluster::Unavailable() {
  if (BinDir().empty())
    return "PostgreSQL's server programs are not installed (initdb under "
           "/usr/lib/postgresql/*/bin; "
           "scripts/install-deps installs the postgresql package)";
  // As root, server commands switch to the postgres user, so that user has to exist.
  if (IsRoot() && !getpwnam("postgres")) return "there is no postgres user to run the server as";
  return {};
}

PgCluster::PgCluster(const std::string& extraOptions) {
  error_ = Unavailable();
  if (!error_.empty()) return;
  data_ = dir_ / "data";
  socket_ = dir_ / "socket";
  log_ = dir_ / "server.log";
  std::filesystem::create_directories(socket_);
  // As root, the folder and the socket folder are handed to postgres, and the folder is opened to
  // 0755 so the server user can reach them; a failed chown ends the constructor with error_ set.
  if (IsRoot()) {
    const passwd* pw = getpwnam("postgres");
    for (const auto& p : {dir_.path().string(), socket_})
      if (chown(p.c_str(), pw->pw_uid, pw->pw_gid) != 0) error_ = "chown " + p + " failed";
    chmod(dir_.path().c_str(), 0755);
    if (!error_.empty()) return;
  }
  // -k puts the socket in socket_, an empty listen_addresses keeps the server off TCP, and fsync
  // is switched off; extraOptions come last.
  options_ = "-k " + socket_ + " -c listen_addresses='' -c fsync=off " + extraOptions;
  int status = 0;
  const std::string out =
      Capture(asServerUser(BinDir() + "/initdb -D " + Quote(data_) +
                           " -U postgres --auth=trust --encoding=UTF8 --locale=C.UTF-8") +
                  " 2>&1",
              &status);
  // initdb's combined output becomes the error text.
  if (status != 0) {
    error_ = "initdb: " + out;
    return;
  }
  // When start fails, the server's log is read back as the reason.
  if (!start()) {
    std::ifstream log(log_);
    std::stringstream text;
    text << log.rdbuf();
    error_ = "pg_ctl start: " + text.str();
  }
}

PgCluster::~PgCluster() {
  // Immediate mode stops the server without waiting for its clients; the destructor only needs it
  // gone.
  if (running_)
    Quiet(asServerUser(BinDir() + "/pg_ctl -D " + Quote(data_) + " -m immediate -w stop"));
}

std::string PgCluster::asServerUser(const std::string& command) const {
  if (!IsRoot()) return command;
  // The whole command becomes one quoted sh -c argument, so its own quotes and redirections are
  // handled by the postgres user's shell.
  return "runuser -u postgres -- sh -c " + Quote(command);
}

bool PgCluster::start() {
  const int rc = Quiet(asServerUser(BinDir() + "/pg_ctl -D " + Quote(data_) + " -l " + Quote(log_) +
                                    " -o " + Quote(options_) + " -w -t 60 start"));
  // running_ follows the result of the last start.
  running_ = rc == 0;
  return running_;
}

bool PgCluster::stop() {
  const int rc = Quiet(asServerUser(BinDir() + "/pg_ctl -D " + Quote(data_) + " -m fast -w stop"));
  // A failed stop leaves running_ set, so the destructor tries again in immediate mode.
  if (rc == 0) running_ = false;
  return rc == 0;
}

std::string PgCluster::psql(const std::string& sql, const std::string& user,
                            const std::string& database, int* status) const {
  int rc = 0;
  // -X skips any psqlrc, -At prints bare rows, and ON_ERROR_STOP makes a failing statement end
  // with a non-zero exit code; the host is the socket folder, and stderr is folded into the
  // result.
  std::string out = Capture(BinDir() + "/psql -X -q -At -v ON_ERROR_STOP=1 -h " + Quote(socket_) +
                                " -p " + std::to_string(port_) + " -U " + Quote(user) + " -d " +
                                Quote(database) + " -c " + Quote(sql) + " 2>&1",
                            &rc);
  // The status is stored first, and then trailing newlines are trimmed, so a query for one value
  // returns just that value.
  if (status) *status = rc;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string PgCluster::writeConf(const std::string& path, const std::string& database,
                                 const std::string& user, const std::string& machine) const {
  // Writes key = value lines pointing at this cluster's socket folder and port, replacing any file
  // already at path.
  std::ofstream(path, std::ios::trunc) << "# written by the test\n"
                                       << "protocol = postgresql\n"
                                       << "host = " << socket_ << "\n"
                                       << "port = " << port_ << "\n"
                                       << "database = " << database << "\n"
                                       << "user = " << user << "\n"
                                       << "machine = " << machine << "\n";
  // Only the owner may read or write it.
  chmod(path.c_str(), 0600);
  return path;
}

double PgCluster::serverCpuSeconds() const {
  // The postmaster's pid is the first line of postmaster.pid; its children are the backends.
  std::ifstream pidFile(data_ + "/postmaster.pid");
  // Stays 0 when the pid file is missing or unreadable, and then no CPU time is reported.
  long postmaster = 0;
  pidFile >> postmaster;
  if (postmaster <= 0) return 0;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  double seconds = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name in parentheses may itself contain ')' or spaces, so fields are read after
    // the last ')', skipping it and the space that follows.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    // The pid comes from the /proc folder name; the postmaster and its direct children are
    // counted.
    const long pid = std::atol(entry.path().filename().c_str());
    if (pid != postmaster && ppid != postmaster) continue;
    std::string skip;
    for (int i = 0; i < 9; ++i) rest >> skip;  // pgrp ... cmajflt
    unsigned long long utime = 0, stime = 0, cutime = 0, cstime = 0;
    rest >> utime >> stime >> cutime >> cstime;
    // Times are in clock ticks: at 100 ticks a second, utime 250 and stime 50 add 3.0 seconds.
    seconds += static_cast<double>(utime + stime) / tick;
    // Backends that ended were reaped by the postmaster: their time is in its children's.
    if (pid == postmaster) seconds += static_cast<double>(cutime + cstime) / tick;
  }
  return seconds;
}

}  // namespace vlm::test
