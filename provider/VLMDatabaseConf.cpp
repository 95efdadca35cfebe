/*
 * Parses and reads the machine's database.conf into a TVLMDatabaseConf. VLMReadDatabaseConf
 * locates the file, checks whether group or others have any access, reads it whole with stdio and
 * hands the text to VLMParseDatabaseConf. It then fills an empty machine name from the host name.
 * Every refusal leaves a reason in Error, prefixed with the path. VLMConnectionProperties and
 * VLMApplyConnectionProperties turn the port, sslmode and passfile fields into key=value lines and
 * back.
 */
#include "provider/VLMDatabaseConf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace vlm::provider {

namespace {

std::string_view Trim(std::string_view s) {
  // Only blanks, tabs and carriage returns are trimmed, so files with CRLF line ends parse.
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// A machine name is a host name: letters, digits, '-', '_' and '.', at most kMaxMachineName.
bool ValidMachine(std::string_view name) {
  if (name.empty() || name.size() > kMaxMachineName) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Maps a key to the field it fills; null for an unknown key, which the parser refuses.
std::string* Field(TVLMDatabaseConf& conf, std::string_view key) {
  if (key == "protocol") return &conf.Protocol;
  if (key == "host") return &conf.Host;
  if (key == "port") return &conf.Port;
  if (key == "database") return &conf.Database;
  if (key == "user") return &conf.User;
  if (key == "sslmode") return &conf.SslMode;
  if (key == "passfile") return &conf.PassFile;
  if (key == "password") return &conf.Password;
  if (key == "machine") return &conf.Machine;
  return nullptr;
}

}  // namespace

TVLMDatabaseConf VLMParseDatabaseConf(std::string_view Text, bool MayHoldPassword) {
  TVLMDatabaseConf conf;
  size_t lineNo = 0;
  while (!Text.empty()) {
    const size_t end = Text.find('\n');
    std::string_view line = Text.substr(0, end);
    Text.remove_prefix(end == std::string_view::npos ? Text.size() : end + 1);
    ++lineNo;
    // A '#' anywhere ends the line, so a value cannot contain one.
    if (const size_t hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    line = Trim(line);
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    const std::string where = "line " + std::to_string(lineNo) + ": ";
    if (eq == std::string_view::npos) {
      conf.Error = where + "expected key = value";
      return conf;
    }
    const std::string_view key = Trim(line.substr(0, eq));
    // A key given twice keeps its last value.
    std::string* field = Field(conf, key);
    if (!field) {
      conf.Error = where + "unknown key \"" + std::string(key) + "\"";
      return conf;
    }
    *field = std::string(Trim(line.substr(eq + 1)));
  }
  // Checked only after the whole text is parsed; the password is cleared before this refusal
  // returns.
  if (!conf.Password.empty() && !MayHoldPassword) {
    conf.Error =
        "it holds a password and other users can read it; make it readable by its owner alone "
        "(chmod 600) or move the password to ~/.pgpass or a passfile";
    conf.Password.clear();
    return conf;
  }
  // Protocol defaults to sqlite, so an empty file passes, but a written empty value "protocol ="
  // fails here.
  if (conf.Protocol != "sqlite" && conf.Protocol != "postgresql") {
    conf.Error = "protocol must be sqlite or postgresql, not \"" + conf.Protocol + "\"";
    return conf;
  }
  for (const auto& [key, value] : {std::pair{"user", &conf.User}, {"database", &conf.Database}}) {
    // Sizes are in bytes, not characters, so a 64-byte user is refused.
    if (value->size() > kMaxServerName) {
      conf.Error = std::string(key) + " is " + std::to_string(value->size()) +
                   " bytes long; PostgreSQL names are at most " + std::to_string(kMaxServerName) +
                   " bytes, and the server would cut it";
      return conf;
    }
  }
  // This sets Error but still returns the fields; the Error alone marks the conf as refused.
  if (!conf.Machine.empty() && !ValidMachine(conf.Machine))
    conf.Error = "machine \"" + conf.Machine + "\" must be 1 to " +
                 std::to_string(kMaxMachineName) + " letters, digits, '-', '_' or '.'";
  return conf;
}

std::string VLMDatabaseConfPath() {
  const char* path = std::getenv(kDatabaseConfEnv);
  // An empty variable counts as unset.
  return path && *path ? path : kDatabaseConfPath;
}

namespace {

// The file is read with C stdio: the provider takes in the C++ library's parts it uses, and the
// streams would bring the locale machinery, resident in every program that loads it.
struct TCloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

TVLMDatabaseConf VLMReadDatabaseConf() {
  const std::string path = VLMDatabaseConfPath();
  TVLMDatabaseConf conf;
  std::unique_ptr<std::FILE, TCloseFile> in(std::fopen(path.c_str(), "rb"));
  if (!in) {
    // No file: the machine keeps its own SQLite file. A file that is there but unreadable is
    // an error: it names a store this program cannot learn.
    struct stat st {};
    // A successful stat means the file exists but fopen failed; any stat error other than ENOENT
    // is reported too.
    if (stat(path.c_str(), &st) == 0 || errno != ENOENT)
      conf.Error = path + ": " + std::strerror(errno == 0 ? EACCES : errno);
    return conf;
  }
  struct stat st {};
  bool privateFile = false;
  // Any group or other permission bit, even execute, makes the file count as readable by others; a
  // failed stat also counts as not private.
  if (stat(path.c_str(), &st) == 0) privateFile = (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
  std::string text;
  char block[4096];
  while (const size_t got = std::fread(block, 1, sizeof block, in.get())) text.append(block, got);
  conf = VLMParseDatabaseConf(text, privateFile);
  if (!conf.Error.empty()) {
    conf.Error = path + ": " + conf.Error;
    return conf;
  }
  if (conf.Machine.empty()) {
    char host[256] = {};
    // One byte is kept back so the name stays terminated even if cut short; a failed call leaves
    // Machine empty, which ValidMachine then refuses. Example: "node7.lan" becomes "node7".
    if (gethostname(host, sizeof host - 1) == 0) conf.Machine = host;
    // A host name with a domain: the machine is its first label.
    if (const size_t dot = conf.Machine.find('.'); dot != std::string::npos)
      conf.Machine.resize(dot);
    // A host name with a character outside the allowed set, or longer than 58 bytes, makes the
    // whole conf refused.
    if (!ValidMachine(conf.Machine))
      conf.Error = path + ": the host name \"" + conf.Machine +
                   "\" cannot name a machine; set machine = NAME";
  }
  return conf;
}

std::string VLMConnectionProperties(const TVLMDatabaseConf& Conf) {
  std::string lines;
  auto add = [&](const char* key, const std::string& value) {
    // Empty fields are left out, so an empty result means none of the three is set.
    if (value.empty()) return;
    lines += key;
    lines += '=';
    lines += value;
    lines += '\n';
  };
  add("port", Conf.Port);
  add("sslmode", Conf.SslMode);
  add("passfile", Conf.PassFile);
  return lines;
}

void VLMApplyConnectionProperties(std::string_view Lines, TVLMDatabaseConf& Conf) {
  while (!Lines.empty()) {
    const size_t end = Lines.find('\n');
    const std::string_view line = Lines.substr(0, end);
    Lines.remove_prefix(end == std::string_view::npos ? Lines.size() : end + 1);
    const size_t eq = line.find('=');
    // Lines without '=' and keys other than the three are skipped, so Field is never null at the
    // assignment below.
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    if (key != "port" && key != "sslmode" && key != "passfile") continue;
    *Field(Conf, key) = std::string(line.substr(eq + 1));
  }
}

}  // namespace vlm::provider
