// A named network namespace full of veth pairs, made by a benchmark program for itself. The
// program needs root; without it, it says so and exits 0.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "platform/linux/UniqueFd.h"

namespace vlm::bench {

using vlm::platform::UniqueFd;

inline int Run(const std::string& Command) {
  return std::system((Command + " >/dev/null 2>&1").c_str());
}

inline ino_t NetNamespaceOf(const char* Path) {
  struct stat st {};
  return ::stat(Path, &st) == 0 ? st.st_ino : 0;
}

// A named network namespace with `Pairs` veth pairs, all up. The calling thread enters it with
// Enter() and goes back with the destructor, which also removes the name if it is still there.
class BenchNamespace {
 public:
  explicit BenchNamespace(std::string Name) : FName(std::move(Name)) {}
  ~BenchNamespace() {
    if (FHome.valid()) ::setns(FHome.get(), CLONE_NEWNET);
    RemoveName();
  }
  BenchNamespace(const BenchNamespace&) = delete;
  BenchNamespace& operator=(const BenchNamespace&) = delete;

  // Creates the namespace and its interfaces; false with `Error` set on failure.
  bool Create(int Pairs, std::string& Error) {
    if (Run("ip netns add " + FName) != 0) {
      Error = "ip netns add " + FName + " failed";
      return false;
    }
    FNamed = true;
    // IPv6 would start duplicate-address detection and router solicitations on 64 interfaces;
    // background work that has nothing to do with a sampling pass.
    Run("ip netns exec " + FName + " sysctl -qw net.ipv6.conf.default.disable_ipv6=1");
    // One `ip` for all the links: 96 separate runs would take seconds.
    FILE* batch = ::popen(("ip -n " + FName + " -batch - >/dev/null").c_str(), "w");
    if (!batch) {
      Error = "cannot run ip -batch";
      return false;
    }
    std::fprintf(batch, "link set lo up\n");
    for (int i = 0; i < Pairs; ++i)
      std::fprintf(batch, "link add vb%02da type veth peer name vb%02db\n", i, i);
    for (int i = 0; i < Pairs; ++i)
      std::fprintf(batch, "link set vb%02da up\nlink set vb%02db up\n", i, i);
    if (::pclose(batch) != 0) {
      Error = "creating the veth pairs in " + FName + " failed";
      return false;
    }
    return true;
  }

  // Moves the calling thread into the namespace and removes its name (see the file comment).
  bool Enter(std::string& Error) {
    FHome.reset(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    UniqueFd target(::open(("/run/netns/" + FName).c_str(), O_RDONLY | O_CLOEXEC));
    if (!FHome.valid() || !target.valid()) {
      Error = std::string("cannot open the namespace files: ") + std::strerror(errno);
      return false;
    }
    if (::setns(target.get(), CLONE_NEWNET) != 0) {
      Error = std::string("setns: ") + std::strerror(errno);
      return false;
    }
    FInode = NetNamespaceOf("/proc/thread-self/ns/net");
    RemoveName();
    return true;
  }

  // True when the calling thread is inside.
  bool Inside() const {
    return FInode != 0 && NetNamespaceOf("/proc/thread-self/ns/net") == FInode;
  }

 private:
  void RemoveName() {
    if (FNamed) Run("ip netns del " + FName);
    FNamed = false;
  }

  std::string FName;
  bool FNamed = false;
  UniqueFd FHome;  // the namespace the thread came from
  ino_t FInode = 0;
};

// The start every namespace benchmark shares: root and the tools it names (`Tools`, e.g.
// "ip -V"), then a namespace "<Prefix><pid>" with `Pairs` veth pairs that the calling thread
// enters. Null with `ExitCode` set when the benchmark cannot run: 0 for a skip (said on standard
// output), 1 for a failure (said on standard error).
inline std::unique_ptr<BenchNamespace> EnterBenchNamespace(const char* Self,
                                                           const std::string& Prefix, int Pairs,
                                                           std::initializer_list<const char*> Tools,
                                                           int& ExitCode) {
  ExitCode = 0;
  if (::geteuid() != 0) {
    std::printf("%s: skipped: needs root to create a network namespace with veth pairs\n", Self);
    return nullptr;
  }
  for (const char* tool : Tools) {
    if (Run(tool) != 0) {
      std::printf("%s: skipped: '%s' does not run here\n", Self, tool);
      return nullptr;
    }
  }
  auto ns = std::make_unique<BenchNamespace>(Prefix + std::to_string(::getpid()));
  std::string error;
  if (!ns->Create(Pairs, error) || !ns->Enter(error)) {
    std::fprintf(stderr, "%s: %s\n", Self, error.c_str());
    ExitCode = 1;
    return nullptr;
  }
  return ns;
}

}  // namespace vlm::bench
