#include "QvorShareLib/LibUtils/QvorNetSniffer.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "QvorShareLib/LibUtils/QvorNetSnifferPcapLibrary.h"
#include "platform/Platform.h"

namespace {

// libpcap's functions, for code that holds a capture handle: the library that made the handle
// is loaded (InitSniffer checks it before the first one is made).
const TQVPcapLibrary& Pcap() {
  return *TQVPcapLibrary::Get();
}

}  // namespace

// --- RAII wrappers --------------------------------------------------------------------------

TQVPcapHandle& TQVPcapHandle::operator=(TQVPcapHandle&& Other) noexcept {
  if (this != &Other) Reset(Other.Release());
  return *this;
}

pcap* TQVPcapHandle::Release() {
  pcap* h = FHandle;
  FHandle = nullptr;
  return h;
}

void TQVPcapHandle::Reset(pcap* Handle) {
  if (FHandle) Pcap().pcap_close(FHandle);
  FHandle = Handle;
}

TQVFileDescriptor& TQVFileDescriptor::operator=(TQVFileDescriptor&& Other) noexcept {
  if (this != &Other) Reset(Other.Release());
  return *this;
}

int TQVFileDescriptor::Release() {
  int fd = FFd;
  FFd = -1;
  return fd;
}

void TQVFileDescriptor::Reset(int Fd) {
  if (FFd >= 0) ::close(FFd);
  FFd = Fd;
}

// --- base -----------------------------------------------------------------------------------

void TQVNetBaseSniffer::RunSniffing(const void*) {}
bool TQVNetBaseSniffer::InitSniffer() {
  return false;
}
void TQVNetBaseSniffer::DeinitSniffer(int) {}

namespace {

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// Microseconds of the monotonic clock: the time base of the packet socket's fragment table.
int64_t MonotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

// Taken once when the capture starts: a daylight-saving change while the program runs shifts the
// packet times by the change, as the record's time has always been computed.
double CurrentLocalBiasDays() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return 0;
  return static_cast<double>(local.tm_gmtoff) / 86400.0;
}

std::string LinkTypeName(int LinkType) {
  const TQVPcapLibrary* pcap = TQVPcapLibrary::Get();
  const char* name = pcap ? pcap->pcap_datalink_val_to_name(LinkType) : nullptr;
  return name ? std::string(name) : "DLT " + std::to_string(LinkType);
}

// --- libpcap capture ------------------------------------------------------------------------

TQVNetSnifferPCap::TQVNetSnifferPCap(vlm::platform::Platform& Os, const void* AParent)
    : TQVNetBaseSniffer(AParent), FOs(Os) {
  // libpcap reports its own version; the kernel side of the capture has no version query.
  FDriverVersion = "Version not available";
  const TQVPcapLibrary* pcap = TQVPcapLibrary::Get();
  FPacketVersion = pcap ? pcap->pcap_lib_version() : "Version not available";
}

TQVNetSnifferPCap::~TQVNetSnifferPCap() {
  DeinitSniffer(0);
}

std::string TQVNetSnifferPCap::DeviceFromNPFName(const std::string& NPFName) {
  const std::string prefix = kNPFPrefix;
  if (NPFName.compare(0, prefix.size(), prefix) == 0) return NPFName.substr(prefix.size());
  return NPFName;
}

void TQVNetSnifferPCap::ReadAdapterMac(const std::string& Device) {
  // The hardware address comes from the adapter listing; a frame is "sent" when its Ethernet
  // source is this address.
  std::vector<vlm::platform::AdapterInfo> adapters;
  if (FOs.adaptersInfo(adapters).ok()) {
    for (const auto& a : adapters) {
      if (a.adapterName != Device) continue;
      if (a.address.size() == FAdapterMac.size()) {
        std::copy(a.address.begin(), a.address.end(), FAdapterMac.begin());
        return;
      }
      break;
    }
  }
  FAdapterMac = {};
  FLastError = "Failed to get adaptor MAC";
}

bool TQVNetSnifferPCap::InitSniffer() {
  if (FInitialized) return true;
  FLastError.clear();
  FHost = Trim(FHost);
  FMask = Trim(FMask);
  TextToIPv4(FHost, FInAddr);
  TextToIPv4(FMask, FInAddrMask);
  FLocalBiasUTC = CurrentLocalBiasDays();

  if (!TQVPcapLibrary::Get()) {
    FLastError = TQVPcapLibrary::Unavailable();
    return false;
  }
  const std::string device = DeviceFromNPFName(FNPFName);
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  TQVPcapHandle handle(Pcap().pcap_create(device.c_str(), errbuf));
  if (!handle) {
    FLastError = "Cannot allocate pcap object";
    return false;
  }
  if (Pcap().pcap_set_snaplen(handle.Get(), FSnapLen) != 0) {
    FLastError = "Cannot allocate Link Header space";
    return false;
  }
  if (Pcap().pcap_set_promisc(handle.Get(), FPromiscuous ? 1 : 0) != 0) {
    FLastError = FPromiscuous ? "Cannot set Device Filter to Promiscuous mode"
                              : "Cannot set Device Filter to Directed mode";
    return false;
  }
  if (Pcap().pcap_set_timeout(handle.Get(), kReadTimeoutMs) != 0) {
    FLastError = "Cannot allocate Global Packet Object";
    return false;
  }
  if (Pcap().pcap_set_buffer_size(handle.Get(), kKernelBufferBytes) != 0) {
    FLastError = "Not enough memory to allocate Driver buffer";
    return false;
  }
  const int status = Pcap().pcap_activate(handle.Get());
  if (status < 0) {
    const std::string open = "Cannot Open Adapter \"" + device + "\"";
    switch (status) {
      case PCAP_ERROR_PERM_DENIED:
        FLastError = open + ": permission denied; capture needs " +
                     std::string(kCaptureCapabilities) +
                     " (run as root or grant them with setcap " + kCaptureCapabilities + "=eip)";
        break;
      case PCAP_ERROR_PROMISC_PERM_DENIED:
        FLastError = std::string("Cannot set Device Filter to Promiscuous mode") +
                     ": permission denied; capture needs " + kCaptureCapabilities;
        break;
      case PCAP_ERROR_NO_SUCH_DEVICE:
        FLastError = open + ": no such device";
        break;
      case PCAP_ERROR_IFACE_NOT_UP:
        FLastError = open + ": interface is down";
        break;
      default: {
        const char* why = Pcap().pcap_geterr(handle.Get());
        FLastError = open + (why && *why ? std::string(": ") + why : std::string());
        break;
      }
    }
    return false;
  }
  // Failing, the capture's own type stays.
  if (FWantedLinkType != 0 && Pcap().pcap_datalink(handle.Get()) != FWantedLinkType)
    Pcap().pcap_set_datalink(handle.Get(), FWantedLinkType);
  const int linkType = Pcap().pcap_datalink(handle.Get());
  if (!IsLinkTypeDecoded(linkType)) {
    FLastError = "Cannot determine network type and speed: link type " + LinkTypeName(linkType) +
                 " is not decoded";
    return false;
  }
  // libpcap's own time-out is a block time-out on Linux (TPACKET_V3): a read can wait for
  // several of them. Reads are non-blocking and RunSniffing waits on the descriptor itself, so
  // one call never holds the sniffer thread for much longer than the 100 ms.
  if (Pcap().pcap_setnonblock(handle.Get(), 1, errbuf) != 0) {
    FLastError = "Cannot allocate Global Packet Object";
    return false;
  }
  FKernelFilter.clear();
  for (const char* text : {FPreferredFilter.c_str(), kKernelFilter, kKernelFilterPlain}) {
    if (!*text) continue;
    bpf_program program{};
    if (Pcap().pcap_compile(handle.Get(), &program, text, 1, PCAP_NETMASK_UNKNOWN) != 0) continue;
    const bool set = Pcap().pcap_setfilter(handle.Get(), &program) == 0;
    Pcap().pcap_freecode(&program);
    if (set) {
      FKernelFilter = text;
      break;
    }
  }
  FDropped.store(0, std::memory_order_relaxed);
  FDropBase = 0;
  FPCapHandle = std::move(handle);
  FDecoder = TQVFrameDecoder(linkType);
  FDecoder.SetLocalBiasUTC(FLocalBiasUTC);
  FDecoder.SetKeepFrames(FKeepFrames);
  // Where the link header does not tell the direction (raw IP), a datagram from the adapter's
  // address was sent by this computer.
  FDecoder.SetHostAddress(FInAddr);
  // Only Ethernet frames carry a hardware address to compare; the other link types have none
  // to read, and that is no error.
  if (linkType == DLT_EN10MB) {
    ReadAdapterMac(device);
    FDecoder.SetAdapterMac(FAdapterMac);
  }
  FInitialized = true;
  return FInitialized;
}

void TQVNetSnifferPCap::OnFrame(unsigned char* User, const struct pcap_pkthdr* Header,
                                const unsigned char* Bytes) {
  auto* self = reinterpret_cast<TQVNetSnifferPCap*>(User);
  self->CountPacket();
  if (!self->FOnEventPacketReceived) return;
  TQVCapturedFrame frame;
  frame.data = Bytes;
  frame.caplen = Header->caplen;
  frame.len = Header->len;  // sizes always from the wire length, never the snapshot
  frame.tsSec = Header->ts.tv_sec;
  frame.tsUsec = Header->ts.tv_usec;
  if (self->FDecoder.ProcessCapturedFrame(frame, self->FRecord))
    self->DoPacketReceived(self->FRecord);
}

void TQVNetSnifferPCap::RestartDropCount() {
  FDropped.store(0, std::memory_order_relaxed);
  FRestartDrops.store(true);
}

void TQVNetSnifferPCap::RunSniffing(const void*) {
  if (!FInitialized) return;
  // Before this read: what the kernel dropped while nobody read the capture is the base.
  pcap_stat stats{};
  if (FRestartDrops.exchange(false) && Pcap().pcap_stats(FPCapHandle.Get(), &stats) == 0)
    FDropBase = static_cast<uint64_t>(stats.ps_drop) + stats.ps_ifdrop;
  // Wait at most the idle wait for the capture to have something; then one read hands over
  // every frame the kernel buffered since the last one, and all of them are decoded in this pass.
  pollfd ready{Pcap().pcap_get_selectable_fd(FPCapHandle.Get()), POLLIN, 0};
  if (ready.fd >= 0 && ::poll(&ready, 1, FIdleWaitMs) < 0 && errno != EINTR) {
    FLastError = "Read Error: PacketRecievePacket failed";
    return;
  }
  const int n = Pcap().pcap_dispatch(FPCapHandle.Get(), -1, &TQVNetSnifferPCap::OnFrame,
                                     reinterpret_cast<unsigned char*>(this));
  if (n == PCAP_ERROR) FLastError = "Read Error: PacketRecievePacket failed";
  // The kernel's drop counters, read in this thread because libpcap adds them up in the handle.
  if (Pcap().pcap_stats(FPCapHandle.Get(), &stats) == 0) {
    const uint64_t total = static_cast<uint64_t>(stats.ps_drop) + stats.ps_ifdrop;
    FDropped.store(total > FDropBase ? total - FDropBase : 0, std::memory_order_relaxed);
  }
}

void TQVNetSnifferPCap::DeinitSniffer(int) {
  if (!FInitialized) return;
  FInitialized = false;
  FPCapHandle.Reset();
}

// --- packet socket ----------------------------------------------------------------------------

TQVNetSniffer::TQVNetSniffer(vlm::platform::Platform& Os, const std::string& AHost,
                             const void* AParent)
    : TQVNetBaseSniffer(AParent), FOs(Os), FHost(AHost) {}

TQVNetSniffer::~TQVNetSniffer() {
  DeinitSniffer(0);
}

bool TQVNetSniffer::InitSniffer() {
  if (FInitialized) return true;
  FExitCode = 0;
  // The socket listens on the interface that holds the host address.
  uint32_t ifIndex = FHost.empty() ? FIfIndex : 0;
  std::vector<vlm::platform::AdapterInfo> adapters;
  if (!FHost.empty() && FOs.adaptersInfo(adapters).ok()) {
    for (const auto& a : adapters)
      for (const auto& node : a.ipAddressList)
        if (!ifIndex && node.ipAddress == FHost) ifIndex = a.index;
  }
  if (ifIndex == 0) {
    FExitCode = EADDRNOTAVAIL;
    DeinitSniffer(FExitCode);
    return false;
  }
  // Bound to every protocol and filtered to IPv4 and IPv6 on receipt: a packet socket bound to
  // ETH_P_IP alone is handed incoming packets only, and the sniffer must see what this host
  // sends too.
  TQVFileDescriptor sock(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL)));
  if (!sock.Valid()) {
    FExitCode = errno;
    DeinitSniffer(FExitCode);
    return false;
  }
  sockaddr_ll addr{};
  addr.sll_family = AF_PACKET;
  addr.sll_protocol = htons(ETH_P_ALL);
  addr.sll_ifindex = static_cast<int>(ifIndex);
  // The receive waits at most 100 ms, like the libpcap capture, so that the sniffer thread,
  // which serves every adapter in turn, is never held by a quiet one.
  timeval timeout{0, kReceiveTimeoutMs * 1000};
  if (::bind(sock.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::setsockopt(sock.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
    FExitCode = errno;
    DeinitSniffer(FExitCode);
    return false;
  }
  FSocket = std::move(sock);
  FBufferPacket.resize(kBufferBytes);
  FInitialized = true;
  return true;
}

void TQVNetSniffer::RunSniffing(const void*) {
  if (!FInitialized) return;
  // The first receive waits up to the time-out; the rest take only what is already queued.
  for (int i = 0; i < kMaxDatagramsPerRun; ++i) {
    sockaddr_ll from{};
    socklen_t fromLen = sizeof from;
    // MSG_TRUNC gives the datagram's real length even when the buffer holds only its start (an
    // IPv6 datagram may be 40 bytes longer than the buffer).
    const ssize_t n = ::recvfrom(FSocket.Get(), FBufferPacket.data(), FBufferPacket.size(),
                                 MSG_TRUNC | (i ? MSG_DONTWAIT : 0),
                                 reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) return;  // time-out, nothing queued, or a failed receive: nothing to report
    const std::size_t captured = std::min(static_cast<std::size_t>(n), FBufferPacket.size());
    const bool six = from.sll_protocol == htons(ETH_P_IPV6);
    if (six ? !FDeliverIPv6 : (from.sll_protocol != htons(ETH_P_IP) || n <= 20)) continue;
    CountPacket();
    DecodePacket(FBufferPacket.data(), captured, FHost, FRecord, &FFragments,
                 MonotonicMicroseconds());
    FRecord.wrdPacketSize = static_cast<uint32_t>(n);
    // An IPv6 host has many addresses, none of them the sniffer's host text: the direction is
    // the packet socket's, which knows the frames this host sent.
    if (six) FRecord.flagSent = from.sll_pkttype == PACKET_OUTGOING;
    if (FRecord.strPacketType != "-") DoPacketReceived(FRecord);
  }
}

void TQVNetSniffer::DeinitSniffer(int) {
  FSocket.Reset();
  FInitialized = false;
}
