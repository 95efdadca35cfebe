// Capture through the capture helper (velmora-capture): the only program with the capture
// capabilities. This process starts it for one interface, reads its pcapng stream through a
// pipe and decodes it with the same decoder as an in-process capture, so the records and events
// are those of TQVNetSnifferPCap. A process that holds no capability captures this way.
//
// Threads: as every sniffer (InitSniffer and DeinitSniffer in the owner's thread, RunSniffing
// and its events in the sniffer thread).
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "QvorShareLib/LibUtils/QvorNetSniffer.h"
#include "QvorShareLib/LibUtils/QvorNetSnifferFile.h"
#include "platform/process/HelperProcess.h"

class TQVNetSnifferHelper : public TQVNetBaseSniffer {
 public:
  // `HelperPath` is the helper program to run (vlm::platform::CaptureHelperPath() in programs).
  TQVNetSnifferHelper(vlm::platform::Platform& Os, std::string HelperPath, const void* AParent);
  ~TQVNetSnifferHelper() override;

  void RunSniffing(const void* Sender) override;
  bool InitSniffer() override;
  void DeinitSniffer(int ExitCode) override;
  uint64_t DroppedPackets() const override { return FDropped.load(std::memory_order_relaxed); }
  void RestartDropCount() override { FRestartDrops.store(true); }

  void SetHost(const std::string& Value) { FHost = Value; }
  void SetNPFName(const std::string& Value) { FNPFName = Value; }
  void SetSnapLen(int Value) { FSnapLen = Value; }
  void SetKeepFrames(bool Value) { FKeepFrames = Value; }
  void SetPromiscuous(bool Value) { FPromiscuous = Value; }
  void SetIdleWaitMs(int Value) { FIdleWaitMs = Value; }

  // True while the helper streams. It turns false when the helper cannot start or stops on
  // its own (killed, failed); LastError then says so, once, and stays until the next start.
  bool Initialized() const { return FInitialized.load(); }
  // Why the capture could not open or ended, from the helper's own message where it gave one.
  std::string LastError() const;
  const std::string& HelperPath() const { return FHelperPath; }
  int LinkType() const { return FDecoder.LinkType(); }
  // The helper's process id while it runs (tests end it to see the reader cope).
  int HelperPid() const { return FProcess.Pid(); }

  // How long InitSniffer waits for the helper to open the capture (or refuse).
  static constexpr int kStartWaitMs = 5000;
  // At most this much of the stream is read in one RunSniffing, so one busy adapter cannot
  // hold the sniffer thread.
  static constexpr std::size_t kMaxBytesPerRun = 8u << 20;

 private:
  bool ReadStream(bool& Ended);
  void Decode(const TQVCaptureFileReader::Record& Record);
  void Ended(const std::string& Why);

  vlm::platform::Platform& FOs;
  std::string FHelperPath;
  std::string FHost;
  std::string FNPFName;
  int FSnapLen = TQVNetSnifferPCap::kSnapLen;
  bool FKeepFrames = false;
  bool FPromiscuous = true;
  int FIdleWaitMs = TQVNetSnifferPCap::kReadTimeoutMs;
  std::atomic<bool> FInitialized{false};
  vlm::platform::HelperProcess FProcess;
  TQVCaptureFileReader FReader;
  TQVFrameDecoder FDecoder{0};
  bool FDecoderReady = false;
  TQVRecPacket FRecord;
  // A frame the start read along with the stream's header, decoded by the first RunSniffing.
  bool FHeld = false;
  TQVCaptureFileReader::Record FHeldRecord;
  std::atomic<uint64_t> FDropped{0};
  std::atomic<bool> FRestartDrops{false};
  uint64_t FDropBase = 0;
  mutable std::mutex FErrorLock;  // LastError is read by the GUI thread
  std::string FLastError;
};
