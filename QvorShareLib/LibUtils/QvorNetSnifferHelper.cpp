/*
 * Runs the capture helper for one interface and turns its pcapng output into this sniffer's packet
 * events. InitSniffer starts the process and feeds the pipe into a stream reader until the first
 * interface is described, then builds the frame decoder for that interface's link type. Each
 * RunSniffing waits on the pipe, reads a bounded amount, decodes every complete frame and
 * refreshes the drop count. Failure, damage or the end of the stream all go through Ended, which
 * stops the process and stores one line for LastError under FErrorLock.
 */
#include "QvorShareLib/LibUtils/QvorNetSnifferHelper.h"

#include <pcap/dlt.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"

namespace {

// The helper's message without its program prefix and trailing line ends: one line to show.
std::string HelperMessage(std::string text) {
  const std::string prefix = "velmora-capture: ";
  std::string last;
  std::size_t at = 0;
  // Only the last prefixed line is kept and unprefixed lines are dropped: "velmora-capture:
  // a\nx\nvelmora-capture: b\n" gives "b", and text with no prefixed line gives an empty string.
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0) last = line.substr(prefix.size());
    at = end + 1;
  }
  return last;
}

}  // namespace

TQVNetSnifferHelper::TQVNetSnifferHelper(vlm::platform::Platform& Os, std::string HelperPath,
                                         const void* AParent)
    : TQVNetBaseSniffer(AParent), FOs(Os), FHelperPath(std::move(HelperPath)) {}

TQVNetSnifferHelper::~TQVNetSnifferHelper() {
  DeinitSniffer(0);
}

std::string TQVNetSnifferHelper::LastError() const {
  std::lock_guard lock(FErrorLock);
  return FLastError;
}

bool TQVNetSnifferHelper::InitSniffer() {
  if (FInitialized.load()) return true;
  {
    std::lock_guard lock(FErrorLock);
    FLastError.clear();
  }
  const std::string device = TQVNetSnifferPCap::DeviceFromNPFName(FNPFName);
  // A snap length below 68 is raised to 68, so 0 becomes "68".
  std::vector<std::string> args = {"--interface", device, "--snaplen",
                                   std::to_string(std::max(FSnapLen, 68))};
  if (!FPromiscuous) args.push_back("--no-promiscuous");
  if (!FProcess.Start(FHelperPath, args)) {
    Ended("the capture helper cannot be started: " + FProcess.Error());
    return false;
  }
  // A fresh reader clears the interfaces, drop counts and buffered bytes of any earlier run, so a
  // restart does not see them.
  FReader = TQVCaptureFileReader();
  FReader.OpenStream();
  FDecoderReady = false;
  FHeld = false;
  FDropBase = 0;
  FDropped.store(0, std::memory_order_relaxed);

  // The helper writes the stream's header once the capture is open; until then it may still
  // refuse (not a member of its group, no such interface), and its message says why.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
  // The loop leaves only by building the decoder or by returning false on timeout, poll or read
  // failure, damaged output or the helper's end.
  while (!FDecoderReady) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      Ended("the capture helper did not open the capture in time");
      return false;
    }
    pollfd ready{FProcess.OutputFd(), POLLIN, 0};
    // A poll timeout or interruption still falls through to the read; the next pass checks the
    // deadline.
    if (::poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      Ended("cannot read the capture helper's output");
      return false;
    }
    bool ended = false;
    // When the helper has ended, the bytes it sent are still parsed first, so a refusal that came
    // with a header is told apart from one without.
    if (!ReadStream(ended) && !ended) {
      Ended("cannot read the capture helper's output");
      return false;
    }
    TQVCaptureFileReader::Record record;
    if (FReader.Next(record)) {
      FHeldRecord = record;
      FHeld = true;
    }
    if (!FReader.Interfaces().empty()) {
      // Only the first interface's link type is decoded.
      const int linkType = FReader.Interfaces().front().LinkType;
      FDecoder = TQVFrameDecoder(linkType);
      FDecoder.SetLocalBiasUTC(CurrentLocalBiasDays());
      FDecoder.SetKeepFrames(FKeepFrames);
      uint32_t host = 0;
      TextToIPv4(FHost, host);
      FDecoder.SetHostAddress(host);
      if (linkType == DLT_EN10MB) {
        std::vector<vlm::platform::AdapterInfo> adapters;
        TMacAddr mac{};
        // The address stays all zero when the adapter list fails or has no matching adapter; with
        // several matches the last wins.
        if (FOs.adaptersInfo(adapters).ok())
          for (const auto& a : adapters)
            if (a.adapterName == device && a.address.size() == mac.size())
              std::copy(a.address.begin(), a.address.end(), mac.begin());
        FDecoder.SetAdapterMac(mac);
      }
      FDecoderReady = true;
    } else if (!FReader.Error().empty()) {
      Ended("the capture helper's output is damaged: " + FReader.Error());
      return false;
    } else if (ended) {
      Ended({});
      return false;
    }
  }
  FInitialized.store(true);
  return true;
}

// Reads what the pipe holds now into the reader. False when reading failed; `Ended` tells
// that the helper closed its end.
bool TQVNetSnifferHelper::ReadStream(bool& Ended) {
  Ended = false;
  static thread_local std::vector<uint8_t> buffer(1 << 20);
  std::size_t total = 0;
  // The limit is checked before each read, so one run reads at most the limit plus one buffer.
  while (total < kMaxBytesPerRun) {
    const ssize_t n = ::read(FProcess.OutputFd(), buffer.data(), buffer.size());
    if (n > 0) {
      FReader.Feed(buffer.data(), static_cast<std::size_t>(n));
      total += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      Ended = true;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    return false;
  }
  return true;
}

void TQVNetSnifferHelper::Ended(const std::string& Why) {
  // The helper's own line says most (refused, no such interface); how it ended says the rest.
  std::string message = HelperMessage(FProcess.ErrorText());
  std::string how = FProcess.Running() ? FProcess.Reap(1000) : std::string();
  FProcess.Stop();
  std::string text = Why;
  // Why and the helper's line are joined with ": "; how the process ended is added only when the
  // helper said nothing, e.g. both empty and how "exit 1" give "the capture helper stopped (exit
  // 1)".
  if (!message.empty()) text = text.empty() ? message : text + ": " + message;
  if (text.empty())
    text = "the capture helper stopped" + (how.empty() ? "" : " (" + how + ")");
  else if (!how.empty() && message.empty())
    text += " (" + how + ")";
  FInitialized.store(false);
  std::lock_guard lock(FErrorLock);
  FLastError = text;
}

void TQVNetSnifferHelper::Decode(const TQVCaptureFileReader::Record& Record) {
  // Every frame is counted, even when no handler is set or the frame is not reported.
  CountPacket();
  if (!FOnEventPacketReceived) return;
  if (FDecoder.ProcessCapturedFrame(Record.Frame, FRecord)) DoPacketReceived(FRecord);
}

void TQVNetSnifferHelper::RunSniffing(const void*) {
  if (!FInitialized.load()) return;
  if (FHeld) {  // before the next read moves the buffer under the held frame
    FHeld = false;
    Decode(FHeldRecord);
  }
  pollfd ready{FProcess.OutputFd(), POLLIN, 0};
  if (::poll(&ready, 1, FIdleWaitMs) < 0 && errno != EINTR) return;
  bool ended = false;
  const bool read = ReadStream(ended);
  TQVCaptureFileReader::Record record;
  while (FReader.Next(record)) Decode(record);
  // The base is taken at the first run after RestartDropCount; a count below the base is reported
  // as 0.
  if (FRestartDrops.exchange(false)) FDropBase = FReader.DroppedPackets();
  const uint64_t drops = FReader.DroppedPackets();
  FDropped.store(drops > FDropBase ? drops - FDropBase : 0, std::memory_order_relaxed);
  // Frames read before the damage or the end have been decoded already; damage is reported first,
  // then the end, then a read failure.
  if (!FReader.Error().empty()) {
    Ended("the capture helper's output is damaged: " + FReader.Error());
  } else if (ended) {
    Ended({});
  } else if (!read) {
    Ended("cannot read the capture helper's output");
  }
}

void TQVNetSnifferHelper::DeinitSniffer(int) {
  // Clearing the flag first makes RunSniffing return at once; LastError is left as it was.
  FInitialized.store(false);
  FProcess.Stop();
}
