// The capture helper's rules without running it: which arguments it takes, the kernel filter it
// composes, where programs look for it, and the pcapng stream it writes read back in the pieces
// a pipe delivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "QvorShareLib/LibUtils/QvorNetSnifferFile.h"
#include "helper/CaptureRequest.h"
#include "helper/PcapNgWriter.h"
#include "platform/session/CaptureHelperPath.h"

namespace {

using vlm::helper::ComposeKernelFilter;
using vlm::helper::ParseCaptureRequest;

struct ArgumentCase {
  const char* what;
  std::vector<std::string> args;
  const char* refusal;  // a part of the one-line refusal; null when the arguments are taken
};

// Each case either parses, with the interface name read back from args[1], or is refused with an
// error holding the expected fragment. A refusal must also be one line of printable ASCII under
// 200 bytes, whatever bytes the input held.
TEST(CaptureRequest, HostileArgumentsAreRefusedWithOneClearLineOrTakenAsData) {
  // 4096 bytes is far past the 256-byte limit, so it is used both as an interface value and as a
  // bare option, to show length is checked before anything else.
  const std::string long4k(4096, 'a');
  const std::vector<ArgumentCase> cases = {
      {"plain name", {"--interface", "eth0"}, nullptr},
      // The kernel allows these bytes in a name; they only ever reach libpcap as a name.
      {"quote and semicolon", {"--interface", "a\"b;c'"}, nullptr},
      {"15 bytes", {"--interface", std::string(15, 'x')}, nullptr},
      {"16 bytes", {"--interface", std::string(16, 'x')}, "no valid interface name"},
      {"space", {"--interface", "eth0 or 1"}, "no valid interface name"},
      {"tab", {"--interface", "eth\t0"}, "no valid interface name"},
      {"slash", {"--interface", "../x"}, "no valid interface name"},
      {"colon", {"--interface", "eth0:1"}, "no valid interface name"},
      {"dot dot", {"--interface", ".."}, "no valid interface name"},
      {"empty", {"--interface", ""}, "no valid interface name"},
      {"4 KB name", {"--interface", long4k}, "longer than 256 bytes"},
      {"4 KB option", {long4k}, "longer than 256 bytes"},
      {"no interface", {"--snaplen", "100"}, "--interface is required"},
      {"twice", {"--interface", "a", "--interface", "b"}, "given twice"},
      {"no value", {"--interface"}, "needs a value"},
      {"free filter", {"--interface", "a", "--filter", "tcp"}, "unknown argument \"--filter\""},
      {"host", {"--interface", "a", "--host", "10.0.0.1"}, nullptr},
      {"host v6", {"--interface", "a", "--host", "fe80::1"}, nullptr},
      {"host with filter text", {"--interface", "a", "--host", "10.0.0.1 or tcp"}, "not an IPv4"},
      {"host with quote", {"--interface", "a", "--host", "1.2.3.4\"; reboot"}, "not an IPv4"},
      {"snaplen text", {"--interface", "a", "--snaplen", "68;x"}, "not a number"},
      {"snaplen small", {"--interface", "a", "--snaplen", "1"}, "not a number"},
      {"snaplen huge", {"--interface", "a", "--snaplen", "99999999999"}, "not a number"},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto request = ParseCaptureRequest(c.args, error);
    // In every accepted case the interface name sits at args[1], which is why the parsed name is
    // compared with that element.
    if (!c.refusal) {
      ASSERT_TRUE(request.has_value()) << c.what << ": " << error;
      EXPECT_EQ(request->interfaceName, c.args[1]) << c.what;
      continue;
    }
    EXPECT_FALSE(request.has_value()) << c.what;
    EXPECT_NE(error.find(c.refusal), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.what << ": one line";
    // A refusal quotes at most 64 bytes of what it was given, escaped.
    EXPECT_LT(error.size(), 200u) << c.what;
    // Bytes 0x20 to 0x7E only, so control bytes from the input, like the tab in the "tab" case,
    // must come out escaped rather than raw.
    for (unsigned char ch : error) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << c.what << ": " << error;
  }
}

TEST(CaptureRequest, KernelFilterHoldsOnlyFixedTextAndTheCanonicalAddress) {
  std::string error;
  // The address is given in full form so the filter can be checked for the canonical "::1" instead
  // of the text as typed.
  auto request = ParseCaptureRequest({"--interface", "x", "--host", "0:0:0:0:0:0:0:1"}, error);
  ASSERT_TRUE(request) << error;
  EXPECT_EQ(ComposeKernelFilter(*request, false), "(ip or ip6) and host ::1");
  // Behind VLAN tags the host test is repeated inside each "vlan" (which moves the offsets).
  EXPECT_EQ(ComposeKernelFilter(*request, true),
            "(ip or ip6) and host ::1 or (vlan and ((ip or ip6) and host ::1 or (vlan and ((ip or "
            "ip6) and host ::1))))");
  // With no host, only the IP protocol test remains and nothing is nested for VLAN.
  request->host.clear();
  EXPECT_EQ(ComposeKernelFilter(*request, false), "ip or ip6");
}

// The override applies only when the caller is unprivileged and the path is absolute. Otherwise
// the helper beside the program is used when its parent folder holds CMakeCache.txt and the helper
// file exists, and else the installed path.
TEST(CaptureHelperPath, OverrideOnlyUnprivilegedThenBuildFolderThenInstalled) {
  using vlm::platform::CaptureHelperLookup;
  const std::string build = "/src/build/bin";
  // Builds an existence test over a fixed list of paths. The inner lambda captures the vector by
  // value, so each test keeps its own list after `files` returns.
  auto files = [](std::vector<std::string> present) {
    return [present](const std::string& p) {
      return std::find(present.begin(), present.end(), p) != present.end();
    };
  };
  // CMakeCache.txt in the parent of the bin folder marks a build tree, and the helper is present
  // in it.
  const auto bothBuilt = files({"/src/build/CMakeCache.txt", "/src/build/bin/velmora-capture"});
  struct Case {
    const char* what;
    CaptureHelperLookup lookup;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"override, unprivileged", {build, "/t/fake", false, bothBuilt}, "/t/fake"},
      {"override, privileged", {build, "/t/fake", true, bothBuilt}, build + "/velmora-capture"},
      {"relative override", {build, "fake", false, bothBuilt}, build + "/velmora-capture"},
      {"build folder", {build, "", true, bothBuilt}, build + "/velmora-capture"},
      {"build folder without the helper",
       {build, "", true, files({"/src/build/CMakeCache.txt"})},
       vlm::platform::kInstalledCaptureHelper},
      {"installed",
       {"/usr/lib/velmora-meter/bin", "", true, files({})},
       "/usr/libexec/velmora-meter/velmora-capture"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vlm::platform::ResolveCaptureHelper(c.lookup), c.expected) << c.what;
}

// Writes a stream as the helper does into memory.
std::vector<uint8_t> HelperStream(int frames) {
  // open_memstream allocates and grows `data` itself. Its data and size are final only after
  // fclose, which is why the copy comes after it and the buffer is freed with free.
  char* data = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&data, &size);
  vlm::helper::PcapNgWriter writer(out);
  EXPECT_TRUE(writer.Begin(1, 68, "eth0"));
  for (int i = 0; i < frames; ++i) {
    // Frame i holds 14 + i % 7 bytes, each equal to i; for example, frame 9 is 16 bytes of 9. The
    // reader test checks both the length and the first byte.
    std::vector<uint8_t> frame(static_cast<size_t>(14 + i % 7), static_cast<uint8_t>(i));
    // The timestamp is 1700000000 + i seconds and i * 1000 microseconds. The original length, 1500
    // + i, exceeds the captured length, as a snapped capture would.
    EXPECT_TRUE(writer.Packet(1700000000 + i, i * 1000, frame.data(),
                              static_cast<uint32_t>(frame.size()), 1500u + i));
    // One statistics block in mid-stream, after frame 10 of 20, carrying counts 2 and 40. The
    // reader is later expected to report their sum, 42.
    if (i == frames / 2) {
      EXPECT_TRUE(writer.Statistics(1700000000, 0, 2, 40));
    }
  }
  writer.Flush();
  fclose(out);
  std::vector<uint8_t> bytes(data, data + size);
  free(data);
  return bytes;
}

TEST(CaptureHelperStream, ReadInAnyPiecesGivesEveryFrameAndTheDropCount) {
  const std::vector<uint8_t> bytes = HelperStream(20);
  // Piece sizes of 1 and 3 bytes split every header and option across feeds. 64 splits some
  // blocks, and the whole size feeds everything at once.
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64}, bytes.size()}) {
    TQVCaptureFileReader reader;
    reader.OpenStream();
    int seen = 0;
    TQVCaptureFileReader::Record r;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      reader.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
      // All complete records are drained after each feed. A false return here means more bytes are
      // needed, not the end of the stream.
      while (reader.Next(r)) {
        EXPECT_EQ(r.LinkType, 1);
        EXPECT_EQ(r.Frame.caplen, 14u + seen % 7) << "piece " << piece;
        EXPECT_EQ(r.Frame.len, 1500u + seen);
        EXPECT_EQ(r.Frame.tsSec, 1700000000 + seen);
        EXPECT_EQ(r.Frame.tsUsec, seen * 1000);
        EXPECT_EQ(r.Frame.data[0], static_cast<uint8_t>(seen));
        ++seen;
      }
      // A block cut off mid-way must be awaited silently; an error here would mean a pipe read
      // split a record into a failure.
      ASSERT_EQ(reader.Error(), "") << "piece " << piece;
    }
    EXPECT_EQ(seen, 20) << "piece " << piece;
    EXPECT_EQ(reader.DroppedPackets(), 42u);
  }
  // The same bytes as a saved file: `velmora decode` reads what the helper wrote.
  TQVCaptureFileReader file;
  ASSERT_TRUE(file.OpenBytes(bytes.data(), bytes.size()));
  int n = 0;
  TQVCaptureFileReader::Record r;
  while (file.Next(r)) ++n;
  EXPECT_EQ(n, 20);
  EXPECT_EQ(file.Error(), "");
}

// An interface statistics block for `interfaceId` with the given (code, count) options.
std::vector<uint8_t> StatisticsBlock(uint32_t interfaceId,
                                     std::vector<std::pair<uint16_t, uint64_t>> options) {
  // Block type 5, then a total-length placeholder, the interface id, and two zero timestamp words.
  std::vector<uint32_t> words = {5, 0, interfaceId, 0, 0};
  for (const auto& [code, count] : options) {
    // Option code in the low 16 bits and option length 8 in the high 16. The 64-bit count follows
    // as a low word, then a high word.
    words.push_back(code | (8u << 16));
    words.push_back(static_cast<uint32_t>(count));
    words.push_back(static_cast<uint32_t>(count >> 32));
  }
  words.push_back(0);  // opt_endofopt
  words.push_back(0);  // the trailing length
  const uint32_t length = static_cast<uint32_t>(words.size() * 4);
  // The length counts every word. With one option, 5 + 3 + 2 = 10 words = 40 bytes, stored both
  // after the type and as the trailing word.
  words[1] = words.back() = length;
  std::vector<uint8_t> bytes(length);
  std::memcpy(bytes.data(), words.data(), length);
  return bytes;
}

// The drop figure is the last total of each kind (a block repeats the counts since the capture
// opened; adding blocks up would count a drop again every second), both kinds together.
TEST(CaptureHelperStream, TheDropFigureIsTheLastTotalOfBothKinds) {
  // With no frames the stream holds only the section header and interface 0's description, which
  // later statistics blocks can refer to.
  std::vector<uint8_t> bytes = HelperStream(0);
  auto append = [&](const std::vector<uint8_t>& block) {
    bytes.insert(bytes.end(), block.begin(), block.end());
  };
  struct Step {
    const char* what;
    std::vector<uint8_t> block;
    uint64_t dropped;
  };
  const std::vector<Step> steps = {
      {"as a stream of an earlier helper: the interface's count alone",
       StatisticsBlock(0, {{5, 7}}), 7},
      {"both kinds", StatisticsBlock(0, {{5, 1}, {7, 5000000000}}), 5000000001},
      {"the next second's totals replace the last", StatisticsBlock(0, {{5, 3}, {7, 5000000010}}),
       5000000013},
      {"an interface never described is passed over", StatisticsBlock(1, {{7, 99}}), 5000000013},
  };
  // Each step appends one block and rereads the whole stream with a fresh reader. At the third
  // step the last totals give 3 + 5000000010 = 5000000013, and the high word of 5000000000 must be
  // read.
  for (const Step& step : steps) {
    append(step.block);
    TQVCaptureFileReader reader;
    reader.OpenStream();
    reader.Feed(bytes.data(), bytes.size());
    TQVCaptureFileReader::Record r;
    // There are no packet blocks, so no record comes back, only the statistics.
    EXPECT_FALSE(reader.Next(r));
    EXPECT_EQ(reader.Error(), "") << step.what;
    EXPECT_EQ(reader.DroppedPackets(), step.dropped) << step.what;
  }
}

TEST(CaptureHelperStream, DamageIsReportedNotAwaited) {
  std::vector<uint8_t> bytes = HelperStream(2);
  // The first packet block's length (after the 28-byte section and the 32-byte interface block)
  // claims more than any record may hold.
  const uint32_t huge = 0x7FFFFFF0;
  // The offset skips the section header, the interface block and the packet block's 4-byte type,
  // landing on its length word.
  std::memcpy(&bytes[28 + 32 + 4], &huge, 4);
  TQVCaptureFileReader reader;
  reader.OpenStream();
  reader.Feed(bytes.data(), bytes.size());
  TQVCaptureFileReader::Record r;
  // The reader must give up with an error at once instead of waiting for about 2 GB that would
  // never come.
  EXPECT_FALSE(reader.Next(r));
  EXPECT_NE(reader.Error(), "");

  TQVCaptureFileReader text;
  text.OpenStream();
  // A one-line refusal the helper prints instead of pcapng; bytes that do not begin a section
  // header must be reported as an error.
  const std::string notPcap = "velmora-capture: refused\n";
  text.Feed(reinterpret_cast<const uint8_t*>(notPcap.data()), notPcap.size());
  EXPECT_FALSE(text.Next(r));
  EXPECT_NE(text.Error(), "");
}

}  // namespace
