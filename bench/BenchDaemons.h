// Daemons side by side on the same interfaces, for the benchmarks that compare the recording
// service with a peer (vnstatd, nethogs) in one run: two named network namespaces joined by veth
// pairs, and a started program whose CPU time and memory are read from /proc.
//
// CPU time is the sum of a process's threads' on-CPU nanoseconds (/proc/<pid>/task/*/schedstat),
// which the scheduler keeps exactly; the tick-based utime/stime would round a daemon that runs a
// few hundred microseconds a second down to nothing. Memory is VmRSS and VmHWM of
// /proc/<pid>/status.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vlm::bench {

// Runs a shell command line with its output thrown away (all of it: "a && b" too).
inline int Quiet(const std::string& Command) {
  return std::system(("{ " + Command + "; } >/dev/null 2>&1").c_str());
}

// Namespaces "<PrefixA><pid>" and "<PrefixB><pid>" joined by `Pairs` veth pairs, IPv6 off, all
// up: pair i is "<IfA>i" in A with 10.<Net>.i.1/24 and "<IfB>i" in B with 10.<Net>.i.2/24 (when
// `Net` is not 0). Removed, with their interfaces, at the end.
class VethNamespacePair {
 public:
  VethNamespacePair(const std::string& PrefixA, const std::string& PrefixB)
      : FA(PrefixA + std::to_string(getpid())), FB(PrefixB + std::to_string(getpid())) {}
  ~VethNamespacePair() {
    if (FMade) {
      Quiet("ip netns del " + FA);
      Quiet("ip netns del " + FB);
    }
  }
  VethNamespacePair(const VethNamespacePair&) = delete;
  VethNamespacePair& operator=(const VethNamespacePair&) = delete;

  bool Create(int Pairs, const std::string& IfA, const std::string& IfB, int Net,
              std::string& Error) {
    FMade = true;
    if (Quiet("ip netns add " + FA) != 0 || Quiet("ip netns add " + FB) != 0) {
      Error = "ip netns add failed";
      return false;
    }
    for (const auto& ns : {FA, FB}) {
      Quiet("ip netns exec " + ns + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
      Quiet("ip netns exec " + ns + " sysctl -qw net.ipv6.conf.default.disable_ipv6=1");
      Quiet("ip -n " + ns + " link set lo up");
    }
    for (int i = 0; i < Pairs; ++i) {
      const std::string a = IfA + std::to_string(i), b = IfB + std::to_string(i);
      if (Quiet("ip link add " + a + " netns " + FA + " type veth peer name " + b + " netns " +
                FB) != 0 ||
          Quiet("ip -n " + FA + " link set " + a + " up") != 0 ||
          Quiet("ip -n " + FB + " link set " + b + " up") != 0) {
        Error = "cannot create veth pair " + a;
        return false;
      }
      if (Net == 0) continue;
      const std::string subnet = "10." + std::to_string(Net) + "." + std::to_string(i) + ".";
      if (Quiet("ip -n " + FA + " addr add " + subnet + "1/24 dev " + a) != 0 ||
          Quiet("ip -n " + FB + " addr add " + subnet + "2/24 dev " + b) != 0) {
        Error = "cannot address veth pair " + a;
        return false;
      }
    }
    return true;
  }
  const std::string& A() const { return FA; }
  const std::string& B() const { return FB; }

 private:
  std::string FA, FB;
  bool FMade = false;
};

// A started program, ended (SIGTERM, then SIGKILL after 10 s) when this ends.
class Daemon {
 public:
  Daemon(std::vector<std::string> Args, std::vector<std::string> Env, const std::string& Log) {
    for (char** e = environ; *e; ++e) Env.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (auto& a : Args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : Env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&FPid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Daemon() { Stop(); }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  void Stop() {
    if (FPid <= 0) return;
    if (FReaped) {
      FPid = -1;
      return;
    }
    kill(FPid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(FPid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(FPid, SIGKILL);
    waitpid(FPid, &status, 0);
    FPid = -1;
  }
  pid_t Pid() const { return FPid; }
  // False once the program has ended (then reaped here: its pid is never signalled again).
  bool Alive() const {
    if (FPid <= 0 || FReaped) return false;
    int status = 0;
    FReaped = waitpid(FPid, &status, WNOHANG) == FPid;
    return !FReaped;
  }

  // On-CPU time of all the process's threads, in seconds. `ip netns exec` replaces itself with
  // the program, so the pid is the program's.
  double CpuSeconds() const {
    double total = 0;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(FPid) + "/task", ec)) {
      std::ifstream in(task.path() / "schedstat");
      unsigned long long ns = 0;
      if (in >> ns) total += double(ns) / 1e9;
    }
    return total;
  }
  // A "VmRSS:"-like field of /proc/<pid>/status, in MB; 0 when absent.
  double StatusMB(const char* Field) const {
    std::ifstream in("/proc/" + std::to_string(FPid) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(Field, 0) == 0)
        return std::stod(line.substr(std::string(Field).size())) / 1024;
    return 0;
  }

 private:
  pid_t FPid = -1;
  mutable bool FReaped = false;
};

}  // namespace vlm::bench
