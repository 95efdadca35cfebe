// The Debian package, built from this build tree the way `make package` builds it.
//
// Its contents and lintian's verdict are checked as any user. As root the package is also
// installed into this machine with apt-get, used as installed (the command line, the man page,
// the service finding its provider and core database from /usr/lib/velmora-meter), removed
// (the recorded database stays) and purged (nothing is left).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Command.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using vlm::test::Capture;
using vlm::test::TempDir;

namespace {

constexpr const char* kPackage = "velmora-meter";
constexpr const char* kDataFolder = "/var/lib/QuorvelDigital/VelmoraMeter";

bool Have(const std::string& program) {
  return vlm::test::Quiet("command -v " + program) == 0;
}

std::string Quote(const std::string& s) {
  return "'" + s + "'";
}

// Builds the package into `folder`; its path, or "" with `log` telling why.
std::string BuildPackage(const TempDir& folder, std::string& log) {
  int status = 0;
  log = Capture("cd " + Quote(VLM_BUILD_DIR) + " && cpack -G DEB -B " +
                    Quote(folder.path().string()) + " 2>&1",
                &status);
  if (status != 0) return {};
  for (const auto& entry : fs::directory_iterator(folder.path()))
    if (entry.path().extension() == ".deb") return entry.path().string();
  log += "\nno .deb written";
  return {};
}

// The paths the package holds ("./usr/bin/velmora" -> "/usr/bin/velmora"), directories too.
std::vector<std::string> Contents(const std::string& deb) {
  std::vector<std::string> paths;
  std::istringstream lines(Capture("dpkg-deb --fsys-tarfile " + Quote(deb) + " | tar -t"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("./", 0) != 0 || line == "./") continue;
    line.erase(0, 1);
    if (line.size() > 1 && line.back() == '/') line.pop_back();
    paths.push_back(line);
  }
  return paths;
}

constexpr const char* kHelper = "/usr/libexec/velmora-meter/velmora-capture";
const std::string kHelperCaps = std::string(kHelper) + " cap_net_admin,cap_net_raw=ep\n";

// Every file capability among the package's programs and its helper (getcap's lines); the
// links in /usr/bin point at the programs.
std::string OnlyCapabilities() {
  return Capture("getcap -r /usr/lib/velmora-meter /usr/libexec/velmora-meter 2>/dev/null");
}

// Runs the installed `program` as `user` with a style plugin from the user's own folder, until
// the plugin wrote what it saw (or 20 s passed); what it wrote.
std::string PluginProbe(const std::string& user, const TempDir& folder,
                        const std::string& program) {
  const std::string probe = folder / "probe";
  fs::remove(probe);
  const std::string home = folder / "home";
  fs::create_directories(home);
  vlm::test::Quiet("chown " + user + " " + Quote(home) + " " + Quote(folder.path().string()));
  const pid_t pid = vlm::test::Spawn(
      {"setpriv", "--reuid=" + user, "--regid=users", "--init-groups", "env", "-i", "HOME=" + home,
       "QT_QPA_PLATFORM=offscreen", "QT_PLUGIN_PATH=" + folder / "plugins",
       "QT_STYLE_OVERRIDE=vlmcapprobe", "VLM_CAP_PROBE_OUT=" + probe, "/usr/bin/" + program},
      {}, folder / "out", folder / "out");
  std::string seen;
  for (int i = 0; i < 200 && seen.find(program + " ") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    seen = Capture("cat " + Quote(probe) + " 2>/dev/null");
  }
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // The meter starts the tray: whatever of this user's still runs was started here.
  std::istringstream left(Capture("pgrep -u " + user));
  for (std::string line; std::getline(left, line);)
    if (!line.empty()) kill(static_cast<pid_t>(std::stol(line)), SIGKILL);
  // The line of `program` itself (the tray the meter starts may have written its own).
  std::istringstream lines(seen);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(program + " ", 0) == 0) return line + "\n";
  return seen;
}

std::string PackageStatus() {
  return Capture(std::string("dpkg-query -W -f='${Status}' ") + kPackage + " 2>/dev/null");
}

// Fully installed and configured.
bool Installed() {
  return PackageStatus().find("ok installed") != std::string::npos;
}

// Known to dpkg in any state (half-installed or unpacked too), so not ours to touch.
bool Present() {
  const std::string status = PackageStatus();
  return !status.empty() && status.find("not-installed") == std::string::npos;
}

TEST(Package, HoldsTheInstalledLayoutAndPassesLintian) {
  for (const char* tool : {"cpack", "dpkg-deb", "tar"})
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  TempDir out;
  std::string log;
  const std::string deb = BuildPackage(out, log);
  ASSERT_FALSE(deb.empty()) << log;
  const std::string arch = Capture("dpkg --print-architecture");
  EXPECT_EQ(fs::path(deb).filename().string(), std::string(kPackage) + "_" + VLM_VERSION + "_" +
                                                   arch.substr(0, arch.size() - 1) + ".deb");

  const std::vector<std::string> paths = Contents(deb);
  const std::set<std::string> have(paths.begin(), paths.end());
  for (const char* path : {
           "/usr/lib/velmora-meter/bin/VelmoraMeter",
           "/usr/lib/velmora-meter/bin/VelmoraMeterSvc",
           "/usr/lib/velmora-meter/bin/velmora",
           "/usr/lib/velmora-meter/bin/VLMTray",
           "/usr/lib/velmora-meter/bin/libVLMEmbedDB.so",
           "/usr/lib/velmora-meter/bin/help.html",
           "/usr/libexec/velmora-meter/velmora-capture",
           "/usr/lib/velmora-meter/database/VelmoraMeter.sqlite",
           "/usr/bin/VelmoraMeter",
           "/usr/bin/VelmoraMeterSvc",
           "/usr/bin/velmora",
           "/usr/bin/VLMTray",
           "/lib/systemd/system/VLMServiceMain.service",
           "/lib/systemd/system/velmora-serve.service",
           "/etc/velmora-meter/serve.env",
           "/etc/velmora-meter/service.env",
           "/etc/velmora-meter/service.conf",
           "/etc/xdg/autostart/VelmoraMeter.desktop",
           "/usr/share/applications/velmora-meter.desktop",
           "/usr/share/icons/hicolor/scalable/apps/velmora-meter.svg",
           "/usr/share/icons/hicolor/48x48/apps/velmora-meter.png",
           "/usr/share/man/man1/velmora.1.gz",
           "/usr/share/man/man1/VelmoraMeter.1.gz",
           "/usr/share/man/man1/VLMTray.1.gz",
           "/usr/share/man/man8/VelmoraMeterSvc.8.gz",
           "/usr/share/bash-completion/completions/velmora",
           "/usr/share/velmora-meter/fleet-setup",
           "/usr/share/doc/velmora-meter/copyright",
           "/usr/share/doc/velmora-meter/changelog.gz",
       })
    EXPECT_TRUE(have.count(path)) << path << " is not in the package";

  // Links, not copies: each program finds its folder through its real path.
  const std::string listing = Capture("dpkg-deb -c " + Quote(deb));
  EXPECT_NE(listing.find("./usr/bin/velmora -> ../lib/velmora-meter/bin/velmora"),
            std::string::npos);
  // The unit starts the installed program.
  TempDir tree;
  ASSERT_EQ(vlm::test::Quiet("dpkg-deb -x " + Quote(deb) + " " + Quote(tree.path().string())), 0);
  EXPECT_NE(Capture("cat " + Quote(tree / "lib/systemd/system/VLMServiceMain.service"))
                .find("ExecStart=/usr/lib/velmora-meter/bin/VelmoraMeterSvc\n"),
            std::string::npos);

  // Dependencies come from the programs' own libraries.
  const std::string depends = Capture("dpkg-deb -f " + Quote(deb) + " Depends");
  for (const char* library :
       {"libqt6widgets6", "libqt6network6", "libpcap0.8", "libsqlite3-0", "libssl3", "libc6"})
    EXPECT_NE(depends.find(library), std::string::npos) << depends;
  EXPECT_EQ(Capture("dpkg-deb -f " + Quote(deb) + " Version"), std::string(VLM_VERSION) + "\n");

  if (Have("desktop-file-validate")) {
    int status = 0;
    const std::string said =
        Capture("desktop-file-validate " + Quote(tree / "etc/xdg/autostart/VelmoraMeter.desktop") +
                    " " + Quote(tree / "usr/share/applications/velmora-meter.desktop") + " 2>&1",
                &status);
    EXPECT_EQ(status, 0) << said;
  }
  if (Have("lintian")) {
    int status = 0;
    const std::string said = Capture("lintian --fail-on error " + Quote(deb) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said.find("\nE: "), std::string::npos) << said;
  }
}

// --- installed into this machine (root)
// ------------------------------------------------------------

class InstalledPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vlm::test::IsRoot()) GTEST_SKIP() << "installing a package needs root";
    for (const char* tool : {"cpack", "apt-get", "dpkg-query", "man"})
      if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
    if (Present()) GTEST_SKIP() << kPackage << " is on this machine already; left alone";
    if (fs::exists(kDataFolder))
      GTEST_SKIP() << kDataFolder << " exists: a purge would remove that recorded database";
  }
  void TearDown() override {
    if (installedHere_ && Present()) Apt("purge");
  }

  int Apt(const std::string& args, std::string* output = nullptr) {
    int status = 0;
    const std::string said = Capture(
        "DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=300 "
        // A log-on entry that a meter run as root wrote before is kept, not asked about.
        "-o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold " +
            args + " 2>&1",
        &status);
    if (output) *output = said;
    return status;
  }
  int Apt(const char* verb) { return Apt(std::string(verb) + " " + kPackage); }

  bool installedHere_ = false;
};

// Runs the installed service until it reports where it records, then stops it with SIGTERM.
// Its standard error.
std::string RunInstalledService(const std::string& commonFolder) {
  TempDir logs;
  const std::string err = logs / "err";
  const pid_t pid = fork();
  if (pid == 0) {
    if (!commonFolder.empty()) setenv("VLM_COMMON_APPDATA", commonFolder.c_str(), 1);
    if (!freopen(err.c_str(), "w", stderr)) _exit(126);
    execl("/usr/bin/VelmoraMeterSvc", "VelmoraMeterSvc", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string said;
  for (int i = 0; i < 300 && said.find("recording into") == std::string::npos &&
                  said.find("not connected") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    said = Capture("cat " + Quote(err));
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return Capture("cat " + Quote(err));
}

TEST_F(InstalledPackage, InstallsRunsAndPurgesWithoutATrace) {
  TempDir out;
  std::string log;
  const std::string deb = BuildPackage(out, log);
  ASSERT_FALSE(deb.empty()) << log;
  std::string said;
  installedHere_ = true;
  ASSERT_EQ(Apt("install --no-install-recommends " + Quote(deb), &said), 0) << said;
  ASSERT_TRUE(Installed());

  // The command line from /usr/bin, through the link.
  int status = 0;
  const std::string live = Capture("/usr/bin/velmora live --count 1 --json 2>&1", &status);
  EXPECT_EQ(status, 0) << live;
  EXPECT_EQ(live.rfind("[{\"index\":0,", 0), 0u) << live;
  EXPECT_EQ(Capture("man -w velmora 2>&1"), "/usr/share/man/man1/velmora.1.gz\n");
  EXPECT_EQ(Capture("man -w 8 VelmoraMeterSvc 2>&1"), "/usr/share/man/man8/VelmoraMeterSvc.8.gz\n");

  // The service is enabled; the capture rights are on the helper alone, for its group alone.
  EXPECT_TRUE(fs::is_symlink("/etc/systemd/system/multi-user.target.wants/VLMServiceMain.service"));
  EXPECT_EQ(OnlyCapabilities(), kHelperCaps);
  struct stat helper {};
  ASSERT_EQ(stat(kHelper, &helper), 0);
  EXPECT_EQ(helper.st_mode & 07777, 0750u);
  EXPECT_EQ(helper.st_uid, 0u);
  EXPECT_EQ(Capture("getent group velmora-capture | cut -d: -f3"),
            std::to_string(helper.st_gid) + "\n");
  // The web report's service: installed, disabled, with a system user of its own in the group
  // velmora (which may read the per-application history) and no shell.
  EXPECT_TRUE(fs::exists("/lib/systemd/system/velmora-serve.service"));
  EXPECT_FALSE(fs::exists(
      fs::symlink_status("/etc/systemd/system/multi-user.target.wants/velmora-serve.service")));
  EXPECT_EQ(Capture("id -gn velmora-serve 2>&1"), "velmora\n");
  EXPECT_EQ(Capture("getent passwd velmora-serve | cut -d: -f7"), "/usr/sbin/nologin\n");

  // The plugin attack: a local user runs the meter and the tray with a style plugin of their
  // own. Neither process holds a capability, so the plugin gets none.
  {
    TempDir attack;
    const std::string user = "vlmpa" + std::to_string(getpid());
    ASSERT_EQ(vlm::test::Quiet("useradd -M -N -s /usr/sbin/nologin " + user), 0);
    fs::create_directories(attack.path() / "plugins/styles");
    fs::copy_file(VLM_CAPPROBE_STYLE, attack.path() / "plugins/styles/libvlmcapprobe.so");
    ASSERT_EQ(vlm::test::Quiet("chown -R " + user + " " + Quote(attack.path().string()) +
                               " && chmod 0755 " + Quote(attack.path().string())),
              0);
    const auto runs = [&](const std::string& program) {
      return PluginProbe(user, attack, program);
    };
    for (const char* program : {"VelmoraMeter", "VLMTray"}) {
      const std::string probe = runs(program);
      EXPECT_EQ(probe, std::string(program) + " 0000000000000000 0000000000000000\n")
          << "the planted plugin ran with capabilities in " << program;
    }
    // The same attack on a meter given capabilities the way the earlier package did finds them:
    // the probe sees what it must not.
    ASSERT_EQ(vlm::test::Quiet("setcap cap_net_raw,cap_net_admin=eip /usr/lib/velmora-meter/bin/"
                               "VelmoraMeter"),
              0);
    EXPECT_EQ(runs("VelmoraMeter"), "VelmoraMeter 0000000000003000 0000000000003000\n");
    vlm::test::Quiet("userdel " + user);
  }
  // An upgrade over a package that gave the meter capabilities takes them away.
  ASSERT_EQ(Apt("install --reinstall --no-install-recommends " + Quote(deb), &said), 0) << said;
  EXPECT_EQ(OnlyCapabilities(), kHelperCaps);

  // The installed service finds its provider and core database beside its real program folder.
  TempDir common;
  const std::string service = RunInstalledService(common.path().string());
  const std::string database = common / "QuorvelDigital/VelmoraMeter/database/VelmoraMeter.sqlite";
  EXPECT_NE(service.find("recording into " + database), std::string::npos) << service;
  EXPECT_TRUE(fs::exists(database));
  // And in its default place, which only a purge removes.
  const std::string recorded = RunInstalledService("");
  EXPECT_NE(recorded.find(std::string("recording into ") + kDataFolder), std::string::npos)
      << recorded;
  ASSERT_TRUE(fs::exists(std::string(kDataFolder) + "/database/VelmoraMeter.sqlite"));

  const std::vector<std::string> paths = Contents(deb);
  ASSERT_EQ(Apt("remove"), 0);
  EXPECT_TRUE(fs::exists(std::string(kDataFolder) + "/database/VelmoraMeter.sqlite"))
      << "a remove took the recorded database";
  EXPECT_FALSE(fs::exists("/usr/bin/velmora"));

  ASSERT_EQ(Apt("purge"), 0);
  EXPECT_FALSE(Present());
  EXPECT_EQ(Capture("getent passwd velmora-serve"), "");
  for (const std::string& path : paths) {
    // Shared folders (/usr/bin, /etc/xdg...) stay, of course; anything of ours must be gone.
    const bool ours = path.find("velmora") != std::string::npos ||
                      path.find("VLM") != std::string::npos ||
                      path.find("VelmoraMeter") != std::string::npos;
    if (ours) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path << " is left";
    }
  }
  for (const char* path :
       {kDataFolder, "/var/lib/QuorvelDigital", "/etc/velmora-meter",
        "/etc/systemd/system/multi-user.target.wants/VLMServiceMain.service",
        "/etc/systemd/system/VLMServiceMain.service",
        "/var/lib/systemd/deb-systemd-helper-enabled/VLMServiceMain.service.dsh-also",
        "/var/lib/systemd/deb-systemd-helper-masked/VLMServiceMain.service"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path << " is left";
}

}  // namespace
