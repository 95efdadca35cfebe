// Packet sniffers: one capture per adapter (libpcap) or one packet socket per adapter address.
//
// Sniffers only decode and report: every decoded packet goes to OnEventPacketReceived, in
// capture order, inside RunSniffing; no packet is kept after its event returns.
// Threads: InitSniffer and DeinitSniffer run in the thread that creates or destroys the owner,
// RunSniffing (and so the event) in the sniffer thread. A sniffer takes no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "QvorShareLib/LibUtils/QvorNetSnifferLink.h"
#include "QvorShareLib/LibUtils/QvorNetSnifferPacket.h"
#include "platform/Platform.h"

struct pcap;  // libpcap's capture handle (pcap_t)

// Owns one libpcap capture handle and closes it.
class TQVPcapHandle {
 public:
  TQVPcapHandle() = default;
  explicit TQVPcapHandle(pcap* Handle) : FHandle(Handle) {}
  ~TQVPcapHandle() { Reset(); }
  TQVPcapHandle(TQVPcapHandle&& Other) noexcept : FHandle(Other.Release()) {}
  TQVPcapHandle& operator=(TQVPcapHandle&& Other) noexcept;
  TQVPcapHandle(const TQVPcapHandle&) = delete;
  TQVPcapHandle& operator=(const TQVPcapHandle&) = delete;

  pcap* Get() const { return FHandle; }
  explicit operator bool() const { return FHandle != nullptr; }
  pcap* Release();
  void Reset(pcap* Handle = nullptr);

 private:
  pcap* FHandle = nullptr;
};

// Owns one file descriptor (a packet socket) and closes it.
class TQVFileDescriptor {
 public:
  TQVFileDescriptor() = default;
  explicit TQVFileDescriptor(int Fd) : FFd(Fd) {}
  ~TQVFileDescriptor() { Reset(); }
  TQVFileDescriptor(TQVFileDescriptor&& Other) noexcept : FFd(Other.Release()) {}
  TQVFileDescriptor& operator=(TQVFileDescriptor&& Other) noexcept;
  TQVFileDescriptor(const TQVFileDescriptor&) = delete;
  TQVFileDescriptor& operator=(const TQVFileDescriptor&) = delete;

  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }
  int Release();
  void Reset(int Fd = -1);

 private:
  int FFd = -1;
};

class TQVNetBaseSniffer {
 public:
  // `AParent` identifies the owning adapter; the sniffer never dereferences or owns it.
  explicit TQVNetBaseSniffer(const void* AParent) : FParent(AParent) {}
  virtual ~TQVNetBaseSniffer() = default;
  TQVNetBaseSniffer(const TQVNetBaseSniffer&) = delete;
  TQVNetBaseSniffer& operator=(const TQVNetBaseSniffer&) = delete;

  // Reads what the capture has ready now and reports every decoded packet before it returns.
  virtual void RunSniffing(const void* Sender);
  // Opens the capture; true when the sniffer is ready.
  virtual bool InitSniffer();
  // Closes the capture.
  virtual void DeinitSniffer(int ExitCode);
  // Packets the kernel had to drop because the capture was not read fast enough, since the
  // capture opened. Updated by RunSniffing; readable from any thread.
  virtual uint64_t DroppedPackets() const { return 0; }
  // Counts DroppedPackets from now on (any thread): the drops of a capture nobody read are
  // not those of the reader that starts now.
  virtual void RestartDropCount() {}

  uint32_t PacketCount() const { return FPacketCount.load(std::memory_order_relaxed); }
  const TQVEventPacketReceived& OnEventPacketReceived() const { return FOnEventPacketReceived; }
  void SetOnEventPacketReceived(TQVEventPacketReceived Handler) {
    FOnEventPacketReceived = std::move(Handler);
  }
  const void* Parent() const { return FParent; }

 protected:
  void CountPacket() { FPacketCount.fetch_add(1, std::memory_order_relaxed); }
  void DoPacketReceived(const TQVRecPacket& APacket) {
    if (FOnEventPacketReceived) FOnEventPacketReceived(APacket);
  }

  std::atomic<uint32_t> FPacketCount{0};
  TQVEventPacketReceived FOnEventPacketReceived;
  const void* FParent = nullptr;
};

// The capabilities a capture needs when the program does not run as root.
inline constexpr const char* kCaptureCapabilities = "cap_net_raw,cap_net_admin";
inline constexpr const char* kNPFPrefix = "\\Device\\NPF_";

// The local time offset in days (the capture's time stamps are shifted by it).
double CurrentLocalBiasDays();

// libpcap's name of a link type (a DLT value: "EN10MB", "LINUX_SLL2", "IEEE802_11_RADIO"), or
// "DLT <n>" for a value libpcap does not know.
std::string LinkTypeName(int LinkType);

// Capture through libpcap on the interface named after the "\Device\NPF_" prefix. Every link type
// a Linux adapter gives is decoded (Ethernet and Wi-Fi; raw IP on tun and WireGuard; cooked on
// PPP and the like); a capture of another link type does not open.
class TQVNetSnifferPCap : public TQVNetBaseSniffer {
 public:
  // `Os` gives the adapter listing the sniffer takes its hardware address from.
  TQVNetSnifferPCap(vlm::platform::Platform& Os, const void* AParent);
  ~TQVNetSnifferPCap() override;

  void RunSniffing(const void* Sender) override;
  bool InitSniffer() override;
  void DeinitSniffer(int ExitCode) override;

  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& Value) { FHost = Value; }
  const std::string& Mask() const { return FMask; }
  void SetMask(const std::string& Value) { FMask = Value; }
  const std::string& NPFName() const { return FNPFName; }
  void SetNPFName(const std::string& Value) { FNPFName = Value; }
  bool Initialized() const { return FInitialized; }

  // Why the capture could not open or read (empty when it did). A capture refused for lack of
  // privileges names the capabilities it needs.
  const std::string& LastError() const { return FLastError; }
  const std::string& DriverVersion() const { return FDriverVersion; }
  const std::string& PacketVersion() const { return FPacketVersion; }
  const TMacAddr& AdapterMac() const { return FAdapterMac; }
  double LocalBiasUTC() const { return FLocalBiasUTC; }
  int SnapLen() const { return FSnapLen; }
  // Set before InitSniffer: the packet view's capture takes whole frames (kWholeSnapLen) and
  // keeps them in its records; the counting capture keeps the short snapshot and no frames.
  void SetSnapLen(int Value) { FSnapLen = Value; }
  void SetKeepFrames(bool Value) { FKeepFrames = Value; }
  bool Promiscuous() const { return FPromiscuous; }
  void SetPromiscuous(bool Value) { FPromiscuous = Value; }
  // The link type to ask for when the capture offers several (0: the capture's own). The
  // capture of every interface ("any") offers the cooked header v2, the only one that names the
  // interface each frame came from.
  void SetWantedLinkType(int Value) { FWantedLinkType = Value; }
  // How long RunSniffing waits for a frame when none is ready (the read time-out by default). A
  // longer wait costs nothing while frames flow (the kernel hands them over a read time-out
  // after the first at the latest) and spares the wake-ups of an idle capture.
  void SetIdleWaitMs(int Value) { FIdleWaitMs = Value; }
  // A kernel filter tried before the usual ones (empty: none).
  void SetPreferredFilter(std::string Value) { FPreferredFilter = std::move(Value); }
  // The link type of the open capture (a DLT value).
  int LinkType() const { return FDecoder.LinkType(); }

  // The settings of the capture, fixed for every adapter.
  static constexpr int kSnapLen = 68;
  // The largest IP datagram and its link header: a frame is never cut.
  static constexpr int kWholeSnapLen = 65535 + 64;
  static constexpr int kReadTimeoutMs = 100;
  // The kernel's capture ring. With the snapshot cut in the kernel a frame takes about 150
  // bytes of it, so 32 MiB hold some 200,000 frames: a third of a second of a saturated 10 Gb/s
  // link in full-size frames, more than the longest wait between two reads (one read time-out).
  static constexpr int kKernelBufferBytes = 32 * 1024 * 1024;
  // The kernel filter: what the decoder reports. A filter is what makes the kernel cut every
  // frame to the snapshot length before it is queued; without one whole frames fill the ring.
  // IPv4 and IPv6, untagged, behind one VLAN tag or behind two (each "vlan" moves the offsets
  // of what follows it, hence the nesting).
  static constexpr const char* kKernelFilter =
      "ip or ip6 or (vlan and (ip or ip6 or (vlan and (ip or ip6))))";
  static constexpr const char* kKernelFilterPlain = "ip or ip6";  // link types without VLAN tags

  uint64_t DroppedPackets() const override { return FDropped.load(std::memory_order_relaxed); }
  void RestartDropCount() override;
  // The kernel filter in place, empty when none could be set (the capture then still runs).
  const std::string& KernelFilter() const { return FKernelFilter; }

  // The interface name inside a packet-driver device name ("\Device\NPF_eth0" -> "eth0").
  static std::string DeviceFromNPFName(const std::string& NPFName);

 private:
  static void OnFrame(unsigned char* User, const struct pcap_pkthdr* Header,
                      const unsigned char* Bytes);
  void ReadAdapterMac(const std::string& Device);

  vlm::platform::Platform& FOs;
  std::string FHost;
  std::string FMask;
  std::string FNPFName;
  uint32_t FInAddr = 0;
  uint32_t FInAddrMask = 0;
  TQVPcapHandle FPCapHandle;
  int FSnapLen = kSnapLen;
  bool FKeepFrames = false;
  TMacAddr FAdapterMac{};
  std::string FDriverVersion;
  std::string FPacketVersion;
  std::string FLastError;
  bool FPromiscuous = true;
  bool FInitialized = false;
  double FLocalBiasUTC = 0;
  TQVFrameDecoder FDecoder{0};  // replaced by one of the capture's link type when it opens
  TQVRecPacket FRecord;         // reused for every frame of a read
  std::string FKernelFilter;
  std::string FPreferredFilter;
  int FWantedLinkType = 0;
  int FIdleWaitMs = kReadTimeoutMs;
  std::atomic<uint64_t> FDropped{0};
  // The kernel's counters are totals since the capture opened: drops are counted above the
  // total read at the first pass after a restart (sniffer thread only, but for the flag).
  std::atomic<bool> FRestartDrops{false};
  uint64_t FDropBase = 0;
};

// Capture through a packet socket (AF_PACKET, SOCK_DGRAM) on the interface that holds `Host`
// (or, with an empty host, the interface SetInterfaceIndex names), so the datagrams arrive from
// their IP header on, both directions included, whatever the interface's link layer (Ethernet,
// tun, WireGuard, PPP). IPv6 datagrams are reported only when DeliverIPv6 is set: an adapter
// runs one such sniffer per IPv4 address, and one of them (or the one of an adapter without
// IPv4 addresses) reports the interface's IPv6 traffic.
class TQVNetSniffer : public TQVNetBaseSniffer {
 public:
  // `Os` gives the adapter listing that finds the interface holding `AHost`.
  TQVNetSniffer(vlm::platform::Platform& Os, const std::string& AHost, const void* AParent);
  ~TQVNetSniffer() override;

  void RunSniffing(const void* Sender) override;
  bool InitSniffer() override;
  void DeinitSniffer(int ExitCode) override;

  const std::string& Host() const { return FHost; }
  bool Initialized() const { return FInitialized; }
  // The interface to listen on when the host is empty (an adapter with IPv6 addresses only).
  void SetInterfaceIndex(uint32_t Value) { FIfIndex = Value; }
  bool DeliverIPv6() const { return FDeliverIPv6; }
  void SetDeliverIPv6(bool Value) { FDeliverIPv6 = Value; }
  // The errno that made InitSniffer fail (0 when it did not fail).
  int ExitCode() const { return FExitCode; }

  static constexpr int kReceiveTimeoutMs = 100;
  static constexpr std::size_t kBufferBytes = 65536;
  // A call drains at most this many datagrams, so one busy adapter cannot hold the thread.
  static constexpr int kMaxDatagramsPerRun = 1024;

 private:
  vlm::platform::Platform& FOs;
  TQVFileDescriptor FSocket;
  std::string FHost;
  uint32_t FIfIndex = 0;
  bool FDeliverIPv6 = false;
  bool FInitialized = false;
  int FExitCode = 0;
  std::vector<uint8_t> FBufferPacket;
  TQVFragmentTable FFragments;
  TQVRecPacket FRecord;
};
