// The service's systemd unit "VLMServiceMain.service": its text, and installing and removing it.
//
// Units go to /etc/systemd/system. With VLM_SYSTEMD_ROOT set they go to
// $VLM_SYSTEMD_ROOT/etc/systemd/system instead and systemctl works on that tree offline
// (`systemctl --root=`): tests and image builds install there without touching the machine.
// Enabling goes through systemctl, which also works offline when systemd is not PID 1; the
// running manager (if any) is reloaded and, on removal, the service stopped.
#pragma once

#include <string>
#include <vector>

class TVLMServiceUnit {
 public:
  static constexpr const char* kRootVariable = "VLM_SYSTEMD_ROOT";
  static constexpr const char* kSystemUnitFolder = "/etc/systemd/system";
  // The group the service runs with: the group of the per-application history.
  static constexpr const char* kServiceGroup = "velmora";

  // `Root` empty: the live system.
  explicit TVLMServiceUnit(std::string Root = {});
  static TVLMServiceUnit FromEnvironment();

  static std::string UnitName();  // "VLMServiceMain.service"
  std::string UnitFolder() const;
  std::string UnitPath() const;

  // The unit text for the program at `ExecPath` (absolute).
  static std::string UnitText(const std::string& ExecPath);
  // `Path` as one ExecStart word: quoted when it holds blanks, quotes or backslashes, and
  // with '%' and '$' doubled so that systemd takes them literally.
  static std::string ExecWord(const std::string& Path);

  // The unit's optional environment file (VLM_COMMON_APPDATA and the like for the service).
  static constexpr const char* kEnvironmentFile = "/etc/velmora-meter/service.env";

  // Writes the unit and enables it; on the live system with systemd running, also starts it
  // (a running service is restarted, so that it runs the program just installed). `Done` says
  // what was done beyond writing ("enabled and started", ...). `Quiet` silences systemctl.
  // False with `Error` set when the unit could not be written, enabled or started.
  bool Install(const std::string& ExecPath, bool Quiet, std::string& Error,
               std::string* Done = nullptr) const;
  // Disables the unit (stopping it under a running manager) and removes it.
  bool Uninstall(bool Quiet, std::string& Error) const;

  // Whether systemd runs as the service manager of this machine (PID 1).
  static bool ManagerRunning();

 private:
  bool Systemctl(std::vector<std::string> Args, bool Quiet, std::string& Error) const;
  // Runs the program words[0] (looked up in PATH) and waits; false unless it exits with 0.
  static bool Run(std::vector<std::string> words, std::string& Error);

  std::string FRoot;
};
