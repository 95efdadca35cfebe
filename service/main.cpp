// VelmoraMeterSvc, the monitoring service.
//
//   VelmoraMeterSvc             runs in the foreground, the way systemd starts it, recording
//                               every adapter once a second until SIGTERM or SIGINT
//   VelmoraMeterSvc INSTALL     writes the systemd unit VLMServiceMain.service, enables it and,
//                               where systemd runs, starts it
//   VelmoraMeterSvc UNINSTALL   disables and removes it
//   ... SILENT                  with either: no confirmation message
//
// Switches are taken in any letter case, bare or with a leading '-', "--" or '/'.
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>

#include "database/VLMServiceDatabase.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/ResidentPages.h"
#include "service/VLMResidentMemory.h"
#include "service/VLMServiceMain.h"
#include "service/VLMServiceUnit.h"

namespace {

std::string Switch(std::string arg) {
  arg.erase(0, arg.find_first_not_of("-/"));
  std::transform(arg.begin(), arg.end(), arg.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return arg;
}

int Usage() {
  std::cerr << "usage: VelmoraMeterSvc [INSTALL | UNINSTALL] [SILENT]\n";
  return 2;
}

// The longest the start may take before its pages are dropped anyway (no database, say).
constexpr time_t kSettleSeconds = 30;
constexpr time_t kDropEverySeconds = 24 * 3600;

int RunForeground(vlm::platform::Platform& Os) {
  bool dropWarned = false;
  // The stop request arrives as a signal. Block the two signals in every thread (the worker
  // inherits the mask) and take them here, synchronously, with sigwait: no handler runs in
  // the middle of a pass or a database call.
  // A shell starts background jobs with SIGINT ignored, and an ignored signal never reaches
  // sigwait: take both back to their default first.
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  TVLMServiceMain module(Os);
  bool started = false;
  try {
    module.ServiceStart(started);
  } catch (const std::exception& e) {
    std::cerr << TVLMServiceMain::Name << ": the service could not start: " << e.what() << '\n';
    return 1;
  }
  VLMReleaseFreeMemory();
  if (const TVLMServiceDatabase* db = module.ServiceSystem()->Database(); db->Connected())
    std::cerr << TVLMServiceMain::Name << ": recording into " << db->StoreName() << '\n';
  else if (db->Fleet())
    std::cerr << TVLMServiceMain::Name << ": the " << db->StoreName() << " is out of reach ("
              << db->ConnectError() << "); the passes wait until it can be reached\n";
  else if (db->ProviderLoaded() && !db->DBName.empty())
    std::cerr << TVLMServiceMain::Name << ": " << db->StoreName() << " cannot be opened now ("
              << db->ConnectError() << "); the passes wait until it can\n";
  else
    std::cerr << TVLMServiceMain::Name << ": database not connected (" << db->ConnectError()
              << "); nothing is recorded\n";

  // The start touches code all over the program and its libraries (settings, schema, the
  // database's first checks and first write) that a running service seldom or never needs
  // again: once the first pass is written (or the start has had its time), and then once a day
  // (after the daily checks and thinning have run), those pages are dropped and only the ones
  // still in use come back.
  const TVLMTrafficWriter* writer = module.ServiceSystem()->Writer();
  bool settling = true;  // the first drop is still to come
  time_t waited = 0;
  for (;;) {
    timespec wait{settling ? 1 : kDropEverySeconds, 0};
    if (sigtimedwait(&stop, nullptr, &wait) > 0) break;
    if (errno != EAGAIN) continue;  // EINTR: a stop or the time-out comes next
    if (settling && ++waited < kSettleSeconds && !(writer && writer->PassesWritten() > 0)) continue;
    settling = false;
    vlm::platform::DroppedPages dropped;
    if (std::string error; !vlm::platform::dropFileBackedPages(dropped, error) && !dropWarned) {
      std::cerr << TVLMServiceMain::Name << ": " << error << '\n';
      dropWarned = true;
    }
    VLMReleaseFreeMemory();
  }
  bool stopped = false;
  module.ServiceStop(stopped);
  return 0;  // the module's destructor waits for the worker's pass in progress
}

}  // namespace

int main(int argc, char** argv) {
  if (std::string error; !VLMLimitResidentMemory(error))
    std::cerr << TVLMServiceMain::Name << ": " << error << '\n';
  bool install = false, uninstall = false, silent = false;
  for (int i = 1; i < argc; ++i) {
    const std::string s = Switch(argv[i]);
    if (s == "INSTALL")
      install = true;
    else if (s == "UNINSTALL")
      uninstall = true;
    else if (s == "SILENT")
      silent = true;
    else
      return Usage();
  }
  if (install && uninstall) return Usage();
  vlm::platform::LinuxPlatform os;
  if (!install && !uninstall) return RunForeground(os);

  const TVLMServiceUnit unit = TVLMServiceUnit::FromEnvironment();
  std::string error, done;
  const bool ok =
      install ? unit.Install(os.modulePath(), silent, error, &done) : unit.Uninstall(silent, error);
  if (!ok) {
    std::cerr << TVLMServiceMain::Name << ": " << (install ? "install" : "uninstall")
              << " failed: " << error << '\n';
    return 1;
  }
  if (!silent)
    std::cout << (install ? "Service installed successfully" : "Service uninstalled successfully")
              << " (" << unit.UnitPath() << ")" << (done.empty() ? "" : ": " + done) << "\n";
  return 0;
}
