// velmora-capture: opens one interface's capture and streams its IPv4 and IPv6 packets to
// standard output as pcapng, for the desktop windows and `velmora sniff`, which hold no
// capabilities themselves.
//
// Installed root:velmora-capture, mode 0750, with the file capabilities cap_net_raw and
// cap_net_admin: members of the group may capture, nobody else may even run it. Everything it
// is handed is treated as hostile: the environment is dropped, inherited descriptors are closed,
// every argument is checked (CaptureRequest), and the process keeps no capability beyond the two
// it needs, nor any way to gain one.
//
// Exit status: 0 when the capture ended on request (SIGTERM, SIGINT, or the reader went away),
// 2 for a refused argument, 3 when it refuses to run with the rights it was given, 4 when the
// capture cannot open or fails.
#include <grp.h>
#include <linux/capability.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "helper/CaptureRequest.h"
#include "helper/PcapNgWriter.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitRefused = 3;
constexpr int kExitCapture = 4;
constexpr uint64_t kNeeded = (uint64_t{1} << CAP_NET_RAW) | (uint64_t{1} << CAP_NET_ADMIN);

volatile std::sig_atomic_t gStop = 0;
pcap_t* gHandle = nullptr;

void OnStop(int) {
  gStop = 1;
  if (gHandle) pcap_breakloop(gHandle);
}

int Fail(int status, const std::string& line) {
  std::fprintf(stderr, "velmora-capture: %s\n", line.c_str());
  return status;
}

// Descriptors a caller left open (a GUI's sockets, files) are none of the helper's business.
void CloseInheritedDescriptors() {
  if (::syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
  const long max = ::sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < (max > 0 ? max : 1024); ++fd) ::close(static_cast<int>(fd));
}

struct Capabilities {
  uint64_t effective = 0, permitted = 0, inheritable = 0;
};

bool ReadCapabilities(Capabilities& out) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  out.effective = data[0].effective | (uint64_t{data[1].effective} << 32);
  out.permitted = data[0].permitted | (uint64_t{data[1].permitted} << 32);
  out.inheritable = data[0].inheritable | (uint64_t{data[1].inheritable} << 32);
  return true;
}

bool SetCapabilities(uint64_t keep) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  data[0].effective = data[0].permitted = static_cast<uint32_t>(keep);
  data[1].effective = data[1].permitted = static_cast<uint32_t>(keep >> 32);
  return ::syscall(SYS_capset, &header, data) == 0;
}

// True when the real user belongs to `group` (primary or supplementary).
bool CallerInGroup(gid_t group) {
  if (::getgid() == group) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  if (::getgroups(n, groups.data()) != n) return false;
  for (gid_t g : groups)
    if (g == group) return true;
  return false;
}

std::string GroupName(gid_t group) {
  const struct group* g = ::getgrgid(group);
  return g ? g->gr_name : std::to_string(group);
}

// Runs with cap_net_raw and cap_net_admin at most, and with no way to gain anything again.
// Returns an empty text, or why it refuses to run.
std::string LimitPrivileges() {
  // Set-id installs hand a whole user's rights over; the helper is made for file capabilities.
  if (::geteuid() != ::getuid() || ::getegid() != ::getgid())
    return "refusing to run set-user-ID or set-group-ID; install it with the file capabilities "
           "cap_net_raw,cap_net_admin=ep instead";
  Capabilities caps;
  if (!ReadCapabilities(caps))
    return std::string("cannot read capabilities: ") + std::strerror(errno);
  // Given capabilities by its file, it serves only the members of the file's group: a helper
  // installed readable and executable by all must not capture for everyone.
  if (::getuid() != 0 && (caps.permitted & kNeeded) != 0) {
    struct stat self {};
    if (::stat("/proc/self/exe", &self) != 0)
      return "cannot check the program's group: /proc/self/exe unreadable";
    if (!CallerInGroup(self.st_gid))
      return "you are not a member of the group \"" + GroupName(self.st_gid) +
             "\"; ask an administrator to run: adduser USER " + GroupName(self.st_gid) +
             " (then log in again)";
  }
  // Ambient and inheritable capabilities would pass on to programs this one ran (it runs none,
  // but the rule costs nothing); the bounding set is trimmed where the process may do so (root).
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  for (int cap = 0; cap <= CAP_LAST_CAP; ++cap)
    if (((kNeeded >> cap) & 1) == 0) ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
  const uint64_t keep = caps.permitted & kNeeded;
  if (!SetCapabilities(keep))
    return std::string("cannot drop capabilities: ") + std::strerror(errno);
  if (!ReadCapabilities(caps) || (caps.permitted & ~kNeeded) != 0 || caps.inheritable != 0)
    return "capabilities beyond cap_net_raw,cap_net_admin remain; refusing to run";
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return std::string("cannot set no-new-privileges: ") + std::strerror(errno);
  // A core file of a capability-holding process could hold other users' packets.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  return {};
}

// The LINKTYPE value a file carries for libpcap's DLT value; they differ only for raw IP here.
uint16_t FileLinkType(int dlt) {
  if (dlt == DLT_RAW) return 101;
  return static_cast<uint16_t>(dlt);
}

struct Stream {
  vlm::helper::PcapNgWriter* writer;
  bool broken = false;
};

void OnFrame(unsigned char* user, const pcap_pkthdr* header, const unsigned char* bytes) {
  auto* stream = reinterpret_cast<Stream*>(user);
  if (stream->broken) return;
  if (!stream->writer->Packet(header->ts.tv_sec, header->ts.tv_usec, bytes, header->caplen,
                              header->len)) {
    stream->broken = true;
    if (gHandle) pcap_breakloop(gHandle);
  }
}

}  // namespace

int main(int argc, char** argv) {
  CloseInheritedDescriptors();
  // Nothing the helper runs reads the environment on purpose; clearing it keeps libpcap and the
  // C library from reading a caller's choice (locale, time zone, library paths) either.
  ::clearenv();
  ::umask(077);

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.size() == 1 && args[0] == "--help") {
    std::fputs(vlm::helper::CaptureUsage(), stdout);
    return 0;
  }
  if (const std::string refused = LimitPrivileges(); !refused.empty())
    return Fail(kExitRefused, refused);
  std::string error;
  const auto request = vlm::helper::ParseCaptureRequest(args, error);
  if (!request) {
    std::fputs(vlm::helper::CaptureUsage(), stderr);
    return Fail(kExitUsage, error);
  }

  // A reader that goes away ends the capture through EPIPE, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  ::sigaction(SIGTERM, &stop, nullptr);
  ::sigaction(SIGINT, &stop, nullptr);
  ::sigaction(SIGHUP, &stop, nullptr);

  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_t* handle = pcap_create(request->interfaceName.c_str(), errbuf);
  if (!handle) return Fail(kExitCapture, std::string("cannot open the capture: ") + errbuf);
  gHandle = handle;
  pcap_set_snaplen(handle, request->snapLen);
  pcap_set_promisc(handle, request->promiscuous ? 1 : 0);
  pcap_set_timeout(handle, 100);
  // A saturated 10 Gb/s link fills a few MiB in the time between two reads.
  pcap_set_buffer_size(handle, 32 * 1024 * 1024);
  const int status = pcap_activate(handle);
  if (status < 0) {
    std::string why;
    switch (status) {
      case PCAP_ERROR_PERM_DENIED:
        why =
            "permission denied; the helper needs the file capabilities "
            "cap_net_raw,cap_net_admin=ep";
        break;
      case PCAP_ERROR_NO_SUCH_DEVICE:
        why = "no such interface";
        break;
      case PCAP_ERROR_IFACE_NOT_UP:
        why = "the interface is down";
        break;
      default:
        why = pcap_geterr(handle);
    }
    pcap_close(handle);
    return Fail(kExitCapture,
                "cannot capture on " + vlm::helper::Shown(request->interfaceName) + ": " + why);
  }
  const int dlt = pcap_datalink(handle);
  const bool tags = dlt == DLT_EN10MB;
  const std::string filter = vlm::helper::ComposeKernelFilter(*request, tags);
  bpf_program program{};
  if (pcap_compile(handle, &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0 ||
      pcap_setfilter(handle, &program) != 0) {
    const std::string why = pcap_geterr(handle);
    pcap_freecode(&program);
    pcap_close(handle);
    return Fail(kExitCapture, "cannot set the kernel filter: " + why);
  }
  pcap_freecode(&program);

  // Large writes: at a saturated link the reader takes the stream in big pieces.
  static char buffer[1 << 20];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  vlm::helper::PcapNgWriter writer(stdout);
  if (!writer.Begin(FileLinkType(dlt), static_cast<uint32_t>(request->snapLen),
                    request->interfaceName)) {
    pcap_close(handle);
    return 0;  // the reader is gone before the first packet
  }
  Stream stream{&writer};
  // The kernel's drop counts (totals since the capture opened), so that the reader can say how
  // many packets it never got: whatever the helper cannot keep up with is lost in the kernel's
  // buffer, and counted there.
  auto reportDrops = [&] {
    pcap_stat stats{};
    if (pcap_stats(handle, &stats) != 0) return true;  // nothing to tell this time
    timespec wall{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    return writer.Statistics(wall.tv_sec, wall.tv_nsec / 1000, stats.ps_ifdrop, stats.ps_drop);
  };
  timespec lastStats{};
  ::clock_gettime(CLOCK_MONOTONIC, &lastStats);
  int result = 0;
  while (!gStop && !stream.broken) {
    const int n = pcap_dispatch(handle, -1, OnFrame, reinterpret_cast<unsigned char*>(&stream));
    if (n == PCAP_ERROR) {
      result = Fail(kExitCapture, std::string("capture failed: ") + pcap_geterr(handle));
      break;
    }
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec != lastStats.tv_sec) {
      lastStats = now;
      if (!reportDrops()) stream.broken = true;
    }
    if (!stream.broken && !writer.Flush()) stream.broken = true;
  }
  // The last counts, so that a stream that ends (a saved capture, a stopped sniff) carries them.
  if (!stream.broken && reportDrops()) writer.Flush();
  gHandle = nullptr;
  pcap_close(handle);
  return result;
}
