// Files the programs make where someone else may have planted a name first, and the user's own
// log-on entry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "platform/files/SafeFiles.h"
#include "platform/session/Autostart.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace vlm::platform;
using vlm::test::TempDir;

namespace {

// Reads the whole file through its stream buffer, following any link, which is how each test
// checks that a planted link's target still holds "keep".
std::string Read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets an environment variable for one scope, and puts the old value back.
class ScopedEnv {
 public:
  // The old value is captured before anything changes so the destructor can put it back. A null
  // value unsets the variable instead of setting it.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Objects made later in a scope are destroyed first, so nested overrides of one variable unwind
  // in reverse and the outermost old value ends up restored.
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name passed in must outlive the object; every use here passes
  // a string literal.
  const char* name_;
  // Empty when the variable was unset at construction, so the destructor unsets it rather than
  // leaving it set to an empty string.
  std::optional<std::string> old_;
};

}  // namespace

// What is at the name before the open, for each way of opening: what comes out, and the
// planted link's target is never written.
TEST(SafeFiles, OpenNeverFollowsAndMakesNewFilesExclusively) {
  TempDir dir;
  // Every planted link points here, and its content is checked after each row, whether that row's
  // open succeeded or failed.
  const std::string target = dir.write("target", "keep");
  enum class Planted { Nothing, File, Link, Fifo };
  struct Case {
    Planted planted;
    FileCreation creation;
    bool opens;
    const char* said;  // part of the error when it does not
  };
  // New rejects a planted link with "already exists", not "symbolic link": exclusive creation
  // refuses any name that is already taken, links included. The fifo only has an IfMissing row.
  const Case table[] = {
      {Planted::Nothing, FileCreation::Never, false, "No such file"},
      {Planted::Nothing, FileCreation::IfMissing, true, ""},
      {Planted::Nothing, FileCreation::New, true, ""},
      {Planted::File, FileCreation::Never, true, ""},
      {Planted::File, FileCreation::IfMissing, true, ""},
      {Planted::File, FileCreation::New, false, "already exists"},
      {Planted::Link, FileCreation::Never, false, "symbolic link"},
      {Planted::Link, FileCreation::IfMissing, false, "symbolic link"},
      {Planted::Link, FileCreation::New, false, "already exists"},
      {Planted::Fifo, FileCreation::IfMissing, false, "not a regular file"},
  };
  int row = 0;
  for (const auto& c : table) {
    SCOPED_TRACE(row);
    // Each row gets its own name (file0, file1, ...), so nothing planted by one row is seen by
    // another; the trace shows the row number from before the increment.
    const std::string path = dir / ("file" + std::to_string(row++));
    // dir.write takes a name inside the folder, so only the last component of path is passed.
    if (c.planted == Planted::File) dir.write(fs::path(path).filename(), "old");
    if (c.planted == Planted::Link) fs::create_symlink(target, path);
    if (c.planted == Planted::Fifo) {
      // ASSERT here ends the whole test, not only this row, if the fifo cannot be made.
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    std::string error;
    // With O_TRUNC the planted "old" content is cut on open, so after writing three bytes the file
    // reads exactly "new".
    UniqueFd fd = OpenSafeFile(path, O_RDWR | O_TRUNC, c.creation, 0600, error);
    EXPECT_EQ(fd.valid(), c.opens) << error;
    if (fd.valid()) {
      EXPECT_EQ(::write(fd.get(), "new", 3), 3);
      // Each descriptor that opens must be close-on-exec, so it is not passed on to programs
      // started later.
      EXPECT_TRUE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC);
      EXPECT_EQ(Read(path), "new");
    } else {
      // A failure message must give both the reason and the path it concerns.
      EXPECT_NE(error.find(c.said), std::string::npos) << error;
      EXPECT_NE(error.find(path), std::string::npos) << error;
    }
    EXPECT_EQ(Read(target), "keep");
  }
}

TEST(SafeFiles, ReplaceAndCopyGoAroundPlantedLinks) {
  TempDir dir;
  const std::string target = dir.write("target", "keep");
  std::string error;
  // Replacing: the link under the name goes, its target stays; so do links under the
  // temporary names of this process.
  const std::string entry = dir / "entry";
  // The second link sits under entry plus ".new-" plus this process id. A replacement that wrote
  // its temporary file through that link would change the target.
  fs::create_symlink(target, entry);
  fs::create_symlink(target, entry + ".new-" + std::to_string(::getpid()));
  ASSERT_TRUE(ReplaceFileSafely(entry, "fresh", 0640, error)) << error;
  EXPECT_FALSE(fs::is_symlink(entry));
  EXPECT_EQ(Read(entry), "fresh");
  // Only the permission bits are compared, and they must equal the mode passed to the replace.
  EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_EQ(Read(target), "keep");

  // Copying: only into a new name.
  const std::string copy = dir / "copy";
  fs::create_symlink(target, copy);
  // The destination name is taken by a link to the target, so a copy that may only create a new
  // file must refuse it.
  EXPECT_FALSE(CopyToNewFile(entry, copy, 0644, error));
  EXPECT_NE(error.find("already exists"), std::string::npos) << error;
  // fs::remove deletes the link itself, leaving its target in place.
  fs::remove(copy);
  ASSERT_TRUE(CopyToNewFile(entry, copy, 0644, error)) << error;
  EXPECT_EQ(Read(copy), "fresh");
  // A missing source fails and leaves no destination file behind.
  EXPECT_FALSE(CopyToNewFile(dir / "missing", dir / "copy2", 0644, error));
  EXPECT_FALSE(fs::exists(dir / "copy2"));
  EXPECT_EQ(Read(target), "keep");
}

TEST(SafeFiles, FoldersOthersCanChangeAreRefused) {
  TempDir dir;
  struct Case {
    const char* name;
    std::function<std::string()> make;  // the folder to check
    bool allowSticky;
    const char* said;  // empty: accepted
  };
  // The lambdas run in table order inside the loop. So "sticky, allowed" checks folder c made by
  // the row before it, and "a link" points at folder a.
  const Case table[] = {
      {"private", [&] { return dir.path().string(); }, false, ""},
      {"0755",
       [&] {
         // The comma operator runs the creation and then sets the mode explicitly, so the umask
         // does not decide the folder's bits.
         fs::create_directory(dir / "a"), fs::permissions(dir / "a", fs::perms(0755));
         return dir / "a";
       },
       false, ""},
      {"group-writable",
       [&] {
         // The group write bit alone is enough for a refusal.
         fs::create_directory(dir / "b"), fs::permissions(dir / "b", fs::perms(0775));
         return dir / "b";
       },
       false, "writable by other users"},
      {"sticky, strict",
       [&] {
         // World-writable with the sticky bit: refused unless the caller passes allowSticky.
         fs::create_directory(dir / "c"), fs::permissions(dir / "c", fs::perms(01777));
         return dir / "c";
       },
       false, "writable by other users"},
      {"sticky, allowed", [&] { return dir / "c"; }, true, ""},
      {"a link",
       [&] {
         fs::create_directory_symlink(dir / "a", dir / "d");
         return dir / "d";
       },
       false, "symbolic link"},
      {"a file", [&] { return dir.write("e", "x"); }, false, "not a folder"},
      {"missing", [&] { return dir / "f"; }, false, "No such file"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    // An empty reason means the folder is accepted; any other text explains the refusal.
    const std::string reason = UnsafeFolderReason(c.make(), c.allowSticky);
    // *c.said tests whether the expected fragment is non-empty.
    if (*c.said)
      EXPECT_NE(reason.find(c.said), std::string::npos) << reason;
    else
      EXPECT_EQ(reason, "");
  }
  std::string error;
  EXPECT_TRUE(MakeSafeFolders(dir.path(), "x/y/z", 0755, error)) << error;
  EXPECT_TRUE(fs::is_directory(dir.path() / "x/y/z"));
  // Opening the existing x/y to everyone makes the same call fail. This shows that folders already
  // on the path are checked, not only the ones it creates.
  fs::permissions(dir.path() / "x/y", fs::perms(0777));
  EXPECT_FALSE(MakeSafeFolders(dir.path(), "x/y/z", 0755, error));
  EXPECT_NE(error.find("x/y is writable by other users"), std::string::npos) << error;
  // A relative path that climbs out of the base through ".." is refused.
  EXPECT_FALSE(MakeSafeFolders(dir.path(), "../up", 0755, error));
}

// The log-on entry is the user's own, whoever runs the meter (root included), and turning it
// off hides the machine's entry for this user instead of touching it.
TEST(Autostart, TheEntryGoesToTheUsersOwnFolder) {
  TempDir dir;
  const std::string home = dir / "home";
  fs::create_directories(home);
  // Unsets VLM_AUTOSTART_DIR for the whole test, so the folder comes from HOME and XDG_CONFIG_HOME
  // alone.
  ScopedEnv noOverride("VLM_AUTOSTART_DIR", nullptr);
  ScopedEnv homeVar("HOME", home.c_str());
  struct Case {
    const char* name;
    std::optional<std::string> xdgConfig;  // none: unset
    std::string expected;
  };
  // Only an absolute XDG_CONFIG_HOME is used. Unset, empty and relative values all fall back to
  // HOME plus /.config/autostart.
  const Case table[] = {
      {"XDG_CONFIG_HOME", dir / "xdg", dir / "xdg/autostart"},
      {"no XDG_CONFIG_HOME", std::nullopt, home + "/.config/autostart"},
      {"empty XDG_CONFIG_HOME", "", home + "/.config/autostart"},
      {"relative XDG_CONFIG_HOME", "relative", home + "/.config/autostart"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop body, so each row's value is undone before the next row sets its
    // own.
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdgConfig ? c.xdgConfig->c_str() : nullptr);
    EXPECT_EQ(AutostartFolder(), c.expected);
  }
  {
    // Another user's $HOME (sudo -E): not ours, so the password database's home instead.
    if (::geteuid() == 0) {
      // Only root can give the home folder to another uid. rfind(home, 0) is a starts-with test,
      // so the result must not lie under the HOME that now belongs to someone else.
      ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
      ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
      EXPECT_NE(AutostartFolder().rfind(home, 0), 0u) << AutostartFolder();
      // Ownership goes back to root so the remaining steps write into a home owned by the running
      // user.
      ASSERT_EQ(::chown(home.c_str(), 0, 0), 0);
    }
  }

  // Stays unset to the end of the test, so the entry lands under home/.config/autostart.
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  const fs::path entry = fs::path(home) / ".config/autostart/VelmoraMeter.desktop";
  ASSERT_TRUE(RegisterAutostart("VelmoraMeter", "/opt/my build/bin/VLMTray"));
  std::string text = Read(entry);
  // The command path contains a space, so it must come out quoted on the Exec line.
  EXPECT_NE(text.find("Exec=\"/opt/my build/bin/VLMTray\"\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Hidden=true"), std::string::npos) << text;
  // Turning the entry off rewrites it as hidden, without the program path, rather than deleting
  // it; the read that follows still finds the file.
  ASSERT_TRUE(UnregisterAutostart("VelmoraMeter"));
  text = Read(entry);
  EXPECT_NE(text.find("Hidden=true\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("VLMTray"), std::string::npos) << text;
  // A link planted under the entry's name is replaced, not written through.
  const std::string target = dir.write("target", "keep");
  // The regular entry file is removed first so the link can take its name.
  fs::remove(entry);
  fs::create_symlink(target, entry);
  ASSERT_TRUE(RegisterAutostart("VelmoraMeter", "/usr/bin/VLMTray"));
  EXPECT_FALSE(fs::is_symlink(entry));
  EXPECT_EQ(Read(target), "keep");
}
