#include "service/VLMSpillFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string_view>
#include <utility>

#include "QvorShareLib/LibUtils/QvorLibFileAside.h"
#include "platform/files/SafeFiles.h"

namespace {

constexpr char kMagic[8] = {'V', 'L', 'M', 'S', 'P', 'I', 'L', 'L'};
constexpr uint32_t kMaxRecord = 16u << 20;  // far more than any pass; more is damage
constexpr uint64_t kRecordHead = 8;         // length and checksum

constexpr char kRun = 'R';
constexpr char kPass = 'P';  // earlier releases: 32-bit samples, no moment
constexpr char kWidePass = 'W';
constexpr char kFold = 'F';  // earlier releases: applications without group and local mark
// Since the per-application groups: each application also carries its group and whether its
// bytes were local.
constexpr char kGroupedPass = 'A';
constexpr char kGroupedFold = 'G';

// CRC-32 (IEEE 802.3, reflected), the checksum of zip and PNG.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

uint32_t Crc32(std::string_view Bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : Bytes) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

class TEncoder {
 public:
  void U8(uint8_t V) { FOut.push_back(static_cast<char>(V)); }
  void U32(uint32_t V) {
    for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(V >> (8 * i)));
  }
  void U64(uint64_t V) {
    for (int i = 0; i < 8; ++i) U8(static_cast<uint8_t>(V >> (8 * i)));
  }
  void I32(int32_t V) { U32(static_cast<uint32_t>(V)); }
  void I64(int64_t V) { U64(static_cast<uint64_t>(V)); }
  void Str(std::string_view V) {
    U32(static_cast<uint32_t>(V.size()));
    FOut.append(V);
  }
  void Change(const TVLMInterfaceChange& C) {
    U8(static_cast<uint8_t>(C.Kind));
    U32(C.Key);
    Str(C.Name);
    Str(C.Description);
    I32(C.AdapterIndex);
    U8(C.Mounted ? 1 : 0);
  }
  void Changes(const std::vector<TVLMInterfaceChange>& List) {
    U32(static_cast<uint32_t>(List.size()));
    for (const auto& c : List) Change(c);
  }
  std::string& Text() { return FOut; }

 private:
  std::string FOut;
};

// Reads what TEncoder wrote; any shortfall or impossible value marks it failed (and every later
// read yields zeros), so a damaged record is refused whole, never half believed.
class TDecoder {
 public:
  explicit TDecoder(std::string_view In) : FIn(In) {}
  bool Ok() const { return FOk; }
  bool AtEnd() const { return FPos == FIn.size(); }

  uint8_t U8() {
    if (!Need(1)) return 0;
    return static_cast<uint8_t>(FIn[FPos++]);
  }
  uint32_t U32() {
    if (!Need(4)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<uint8_t>(FIn[FPos++])) << (8 * i);
    return v;
  }
  uint64_t U64() {
    if (!Need(8)) return 0;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(static_cast<uint8_t>(FIn[FPos++])) << (8 * i);
    return v;
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t I64() { return static_cast<int64_t>(U64()); }
  std::string Str() {
    const uint32_t n = U32();
    if (!Need(n)) return {};
    std::string s(FIn.substr(FPos, n));
    FPos += n;
    return s;
  }
  // A count of items of at least `MinSize` bytes each: no more than the rest can hold.
  uint32_t Count(size_t MinSize) {
    const uint32_t n = U32();
    if (FOk && n > (FIn.size() - FPos) / MinSize) FOk = false;
    return FOk ? n : 0;
  }
  TVLMInterfaceChange Change() {
    TVLMInterfaceChange c;
    const uint8_t kind = U8();
    if (kind > TVLMInterfaceChange::Status) FOk = false;
    c.Kind = static_cast<TVLMInterfaceChange::TKind>(kind);
    c.Key = U32();
    c.Name = Str();
    c.Description = Str();
    c.AdapterIndex = I32();
    c.Mounted = Flag();
    return c;
  }
  std::vector<TVLMInterfaceChange> Changes() {
    std::vector<TVLMInterfaceChange> list(Count(18));
    for (auto& c : list) c = Change();
    return list;
  }
  bool Flag() {
    const uint8_t b = U8();
    if (b > 1) FOk = false;
    return b == 1;
  }

 private:
  bool Need(size_t N) {
    if (FOk && FIn.size() - FPos >= N) return true;
    FOk = false;
    return false;
  }
  std::string_view FIn;
  size_t FPos = 0;
  bool FOk = true;
};

std::string EncodeRun(uint64_t RunId, const std::string& Store,
                      const std::vector<TVLMInterfaceChange>& Roster) {
  TEncoder e;
  e.U8(kRun);
  e.U64(RunId);
  e.Str(Store);
  e.Changes(Roster);
  return std::move(e.Text());
}

std::string EncodePass(const TVLMRecordedPass& P) {
  TEncoder e;
  e.U8(kGroupedPass);
  e.U8(P.Sampled ? 1 : 0);
  e.I64(P.Year);
  e.I64(P.Month);
  e.I64(P.Day);
  e.I64(P.RollUpBefore);
  e.I64(P.Moment.Utc);
  e.I64(P.Moment.Offset);
  e.I64(P.Moment.DayStart);
  e.I64(P.Moment.DayOffset);
  e.Changes(P.Changes);
  e.U32(static_cast<uint32_t>(P.Samples.size()));
  for (const auto& s : P.Samples) {
    e.U32(s.Key);
    e.U64(s.DataOut);
    e.U64(s.DataIn);
  }
  e.U32(static_cast<uint32_t>(P.Applications.size()));
  for (const auto& a : P.Applications) {
    e.U32(a.Key);
    e.Str(a.Path);
    e.Str(a.Name);
    e.U64(a.In);
    e.U64(a.Out);
    e.Str(a.Group);
    e.U8(a.Local ? 1 : 0);
  }
  return std::move(e.Text());
}

std::string EncodeFold(const TVLMBacklog& B) {
  TEncoder e;
  e.U8(kGroupedFold);
  e.U64(B.FoldedPasses);
  e.Changes(B.FoldedChanges);
  e.U32(static_cast<uint32_t>(B.Folds.size()));
  for (const auto& [key, sums] : B.Folds) {
    e.U32(std::get<0>(key));
    e.I64(std::get<1>(key));
    e.I64(std::get<2>(key));
    e.U64(sums.Out);
    e.U64(sums.In);
    e.U64(sums.Count);
  }
  e.U32(static_cast<uint32_t>(B.ApplicationFolds.size()));
  for (const auto& [key, fold] : B.ApplicationFolds) {
    e.U32(std::get<0>(key));
    e.I64(std::get<1>(key));
    e.I64(std::get<2>(key));
    e.I64(std::get<3>(key));
    e.Str(std::get<4>(key));
    e.Str(fold.Name);
    e.U64(fold.In);
    e.U64(fold.Out);
    e.Str(std::get<5>(key));
    e.U8(std::get<6>(key) ? 1 : 0);
  }
  return std::move(e.Text());
}

// One decoded record.
struct TRecord {
  char Kind = 0;
  uint64_t RunId = 0;  // kRun
  std::string Store;
  std::vector<TVLMInterfaceChange> Roster;
  TVLMBacklog Backlog;  // kPass: one pass; kFold: the folded part
};

bool Decode(std::string_view Payload, TRecord& R) {
  TDecoder d(Payload);
  R.Kind = static_cast<char>(d.U8());
  switch (R.Kind) {
    case kRun:
      R.RunId = d.U64();
      R.Store = d.Str();
      R.Roster = d.Changes();
      break;
    case kPass:
    case kWidePass:
    case kGroupedPass: {
      const bool wide = R.Kind != kPass, grouped = R.Kind == kGroupedPass;
      TVLMRecordedPass p;
      p.Sampled = d.Flag();
      p.Year = d.I64();
      p.Month = d.I64();
      p.Day = d.I64();
      p.RollUpBefore = d.I64();
      if (wide) {
        p.Moment.Utc = d.I64();
        p.Moment.Offset = static_cast<int32_t>(d.I64());
        p.Moment.DayStart = d.I64();
        p.Moment.DayOffset = static_cast<int32_t>(d.I64());
      }
      p.Changes = d.Changes();
      p.Samples.resize(d.Count(wide ? 20 : 12));
      for (auto& s : p.Samples) {
        s.Key = d.U32();
        s.DataOut = wide ? d.U64() : d.U32();
        s.DataIn = wide ? d.U64() : d.U32();
      }
      p.Applications.resize(d.Count(grouped ? 33 : 28));
      for (auto& a : p.Applications) {
        a.Key = d.U32();
        a.Path = d.Str();
        a.Name = d.Str();
        a.In = d.U64();
        a.Out = d.U64();
        if (grouped) {
          a.Group = d.Str();
          a.Local = d.Flag();
        }
      }
      R.Backlog.Passes.push_back(std::move(p));
      break;
    }
    case kFold:
    case kGroupedFold: {
      const bool grouped = R.Kind == kGroupedFold;
      TVLMBacklog& b = R.Backlog;
      b.FoldedPasses = d.U64();
      b.FoldedChanges = d.Changes();
      for (uint32_t n = d.Count(44); n > 0; --n) {
        const uint32_t key = d.U32();
        const int64_t year = d.I64();
        const int64_t month = d.I64();
        TVLMFoldedSums& s = b.Folds[TVLMFoldKey{key, year, month}];
        s.Out = d.U64();
        s.In = d.U64();
        s.Count = d.U64();
      }
      for (uint32_t n = d.Count(grouped ? 57 : 52); n > 0; --n) {
        const uint32_t key = d.U32();
        const int64_t year = d.I64();
        const int64_t month = d.I64();
        const int64_t day = d.I64();
        std::string path = d.Str();
        TVLMApplicationFold f;
        f.Name = d.Str();
        f.In = d.U64();
        f.Out = d.U64();
        std::string group = grouped ? d.Str() : std::string();
        const bool local = grouped && d.Flag();
        TVLMApplicationFold& into = b.ApplicationFolds[TVLMApplicationFoldKey{
            key, year, month, day, std::move(path), std::move(group), local}];
        into.Name = std::move(f.Name);
        into.In += f.In;
        into.Out += f.Out;
      }
      break;
    }
    default:
      return false;
  }
  return d.Ok() && d.AtEnd();
}

// The identity of the store a run record names. Files of earlier releases name it as the
// messages do, with the server's address as the settings spelled it ("PostgreSQL database "d" on
// HOST, schema host_M", or the database file's path): the address is left out, so that the
// passes kept before a respelled setting still go where they belong.
std::string StoreIdentityOf(const std::string& Recorded) {
  constexpr std::string_view kFleet = "PostgreSQL database \"";
  constexpr std::string_view kOn = "\" on ";
  constexpr std::string_view kSchema = ", schema host_";
  if (Recorded.rfind(kFleet, 0) == 0) {
    const size_t on = Recorded.find(kOn, kFleet.size());
    const size_t schema = Recorded.rfind(kSchema);
    if (on != std::string::npos && schema != std::string::npos && schema > on)
      return std::string(kFleet) + Recorded.substr(kFleet.size(), on - kFleet.size()) +
             "\" as machine " + Recorded.substr(schema + kSchema.size());
  } else if (!Recorded.empty() && Recorded.front() == '/') {
    return "SQLite file " + std::filesystem::path(Recorded).lexically_normal().string();
  }
  return Recorded;
}

uint64_t PassesIn(const TVLMBacklog& B) {
  uint64_t n = B.FoldedPasses;
  for (const auto& p : B.Passes) n += p.Sampled ? 1 : 0;
  return n;
}

void PutU32(char* At, uint32_t V) {
  for (int i = 0; i < 4; ++i) At[i] = static_cast<char>(V >> (8 * i));
}
void PutU64(char* At, uint64_t V) {
  for (int i = 0; i < 8; ++i) At[i] = static_cast<char>(V >> (8 * i));
}
uint32_t GetU32(const char* At) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<uint8_t>(At[i])) << (8 * i);
  return v;
}
uint64_t GetU64(const char* At) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t(static_cast<uint8_t>(At[i])) << (8 * i);
  return v;
}

// The header as it is on disk: magic, version, consumed, and the checksum over them.
std::array<char, TVLMSpillFile::kHeaderSize> Header(uint64_t Consumed) {
  std::array<char, TVLMSpillFile::kHeaderSize> h{};
  std::memcpy(h.data(), kMagic, sizeof kMagic);
  PutU32(h.data() + 8, TVLMSpillFile::kVersion);
  PutU64(h.data() + 16, Consumed);
  PutU32(h.data() + 24, Crc32(std::string_view(h.data(), 24)));
  return h;
}

bool ReadAll(int Fd, char* Into, size_t Size, uint64_t Offset) {
  while (Size > 0) {
    const ssize_t n = pread(Fd, Into, Size, static_cast<off_t>(Offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    Into += n;
    Size -= static_cast<size_t>(n);
    Offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool WriteAll(int Fd, const char* From, size_t Size, uint64_t Offset) {
  while (Size > 0) {
    const ssize_t n = pwrite(Fd, From, Size, static_cast<off_t>(Offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    From += n;
    Size -= static_cast<size_t>(n);
    Offset += static_cast<uint64_t>(n);
  }
  return true;
}

uint64_t NewRunId() {
  std::random_device random;
  return (uint64_t(random()) << 32) ^ random() ^ uint64_t(getpid());
}

}  // namespace

// Reads records one by one from an open file.
class TVLMSpillFile::TRecordReader {
 public:
  enum TResult { Ok, End, Torn, Bad, Failed };

  TRecordReader(int Fd, uint64_t Size) : FFd(Fd), FSize(Size) {}

  // The record at `Offset`: Ok with the record and where the next begins; End at the end of the
  // file; Torn when the record cannot be whole and nothing but it (or zeros) follows; Bad when
  // it is damaged with more after it; Failed when the file could not be read (errno).
  TResult Next(uint64_t Offset, TRecord& Record, uint64_t& NextOffset) {
    if (Offset >= FSize) return End;
    if (FSize - Offset < kRecordHead) return Torn;
    char head[kRecordHead];
    if (!ReadAll(FFd, head, sizeof head, Offset)) return Failed;
    const uint32_t length = GetU32(head);
    const uint32_t crc = GetU32(head + 4);
    if (length == 0 || length > kMaxRecord) return TornOrBad(Offset + kRecordHead);
    const uint64_t end = Offset + kRecordHead + length;
    // Longer than what is left: the torn last record, unless a whole record follows inside what
    // it claims (its length is damaged, and the records after it must not be cut off).
    if (end > FSize) return WholeRecordWithin(Offset + kRecordHead) ? Bad : Torn;
    FPayload.resize(length);
    if (!ReadAll(FFd, FPayload.data(), length, Offset + kRecordHead)) return Failed;
    Record = TRecord{};
    if (Crc32(FPayload) != crc || !Decode(FPayload, Record)) return TornOrBad(end);
    NextOffset = end;
    return Ok;
  }

 private:
  // Whether a whole record (length and checksum holding) begins anywhere after `From`. Trying
  // every offset is quadratic in the tail (a damaged 12 MiB file kept a start busy for minutes),
  // so only offsets whose length fits and whose payload begins with a record kind are checked,
  // and the checksums computed are bounded by a small multiple of the tail: past that bound the
  // answer is "cannot tell", which keeps the whole file (moved aside) rather than dropping what
  // may be whole records behind a damaged length.
  bool WholeRecordWithin(uint64_t From) {
    std::string tail(static_cast<size_t>(FSize - From), '\0');
    if (!ReadAll(FFd, tail.data(), tail.size(), From)) return true;  // cannot tell: keep it all
    uint64_t budget = 4 * static_cast<uint64_t>(tail.size()) + (64u << 10);
    for (size_t i = 0; i + kRecordHead < tail.size(); ++i) {
      const uint32_t length = GetU32(tail.data() + i);
      if (length == 0 || length > tail.size() - i - kRecordHead) continue;
      const char kind = tail[i + kRecordHead];
      if (kind != kRun && kind != kPass && kind != kWidePass && kind != kFold &&
          kind != kGroupedPass && kind != kGroupedFold)
        continue;
      if (length > budget) return true;
      budget -= length;
      if (Crc32(std::string_view(tail).substr(i + kRecordHead, length)) ==
          GetU32(tail.data() + i + 4))
        return true;
    }
    return false;
  }

  // A bad record is the torn last one when nothing but zeros follows its end (a crash may leave
  // the blocks after the last write zero-filled).
  TResult TornOrBad(uint64_t End) {
    char buffer[4096];
    for (uint64_t at = End; at < FSize;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, FSize - at));
      if (!ReadAll(FFd, buffer, n, at)) return Failed;
      for (size_t i = 0; i < n; ++i)
        if (buffer[i] != 0) return Bad;
      at += n;
    }
    return Torn;
  }

  int FFd;
  uint64_t FSize;
  std::string FPayload;
};

TVLMSpillFile::TVLMSpillFile(std::string Path, std::string Store, uint64_t Limit)
    : FPath(std::move(Path)), FStore(std::move(Store)), FLimit(Limit), FRunId(NewRunId()) {}

std::string TVLMSpillFile::Open() {
  if (FFd.valid()) return {};
  struct stat st {};
  if (::lstat(FPath.c_str(), &st) != 0) return {};  // none left: the common case
  std::string openError;
  vlm::platform::UniqueFd fd =
      vlm::platform::OpenSafeFile(FPath, O_RDWR, vlm::platform::FileCreation::Never, 0, openError);
  if (!fd.valid())
    return "cannot open the spill file left by an earlier run: " + openError +
           "; its passes are not recorded until it can be read";
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
    return "the spill file " + FPath + " is held by another service; it is left to that one";
  FFd = std::move(fd);
  std::string message;
  if (!OpenExisting(message)) {
    const std::string aside = MoveAside();
    return message + (aside.empty()
                          ? "; it could not be moved aside and is left as it is"
                          : "; it was moved to " + aside + " and its passes are not recorded");
  }
  return message;
}

bool TVLMSpillFile::OpenExisting(std::string& Message) {
  struct stat st {};
  if (::fstat(FFd.get(), &st) != 0) {
    Message = "cannot read the spill file " + FPath + ": " + std::strerror(errno);
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  std::array<char, kHeaderSize> head{};
  if (size < kHeaderSize) {
    // Made, but the header never got there: nothing was kept in it.
    if (size > 0 && !ReadAll(FFd.get(), head.data(), size, 0)) {
      Message = "cannot read the spill file " + FPath + ": " + std::strerror(errno);
      return false;
    }
    for (uint64_t i = 0; i < size; ++i)
      if (head[i] != 0 && (i >= sizeof kMagic || head[i] != kMagic[i])) {
        Message = "the spill file " + FPath + " is damaged (a short header)";
        return false;
      }
    Remove();
    return true;
  }
  if (!ReadAll(FFd.get(), head.data(), head.size(), 0)) {
    Message = "cannot read the spill file " + FPath + ": " + std::strerror(errno);
    return false;
  }
  if (std::memcmp(head.data(), kMagic, sizeof kMagic) != 0) {
    Message = "the file " + FPath + " is not a spill file";
    return false;
  }
  if (GetU32(head.data() + 8) != kVersion) {
    Message = "the spill file " + FPath + " has version " +
              std::to_string(GetU32(head.data() + 8)) + ", this service reads version " +
              std::to_string(kVersion);
    return false;
  }
  const uint64_t consumed = GetU64(head.data() + 16);
  if (GetU32(head.data() + 24) != Crc32(std::string_view(head.data(), 24)) ||
      consumed < kHeaderSize || consumed > size) {
    Message = "the spill file " + FPath + " is damaged (its header)";
    return false;
  }

  // The whole file is checked before anything of it is written: a damaged record in the middle
  // must not let the passes before it in and then stop.
  TRecordReader reader(FFd.get(), size);
  auto keys = std::make_shared<std::map<uint32_t, uint32_t>>();
  std::map<uint32_t, TVLMInterfaceChange> identity;  // at the mark, by the earlier run's keys
  bool inSegment = false;
  uint64_t offset = kHeaderSize;
  uint64_t passes = 0;
  bool consumedSeen = consumed == kHeaderSize;
  std::string torn;
  for (;;) {
    TRecord record;
    uint64_t next = 0;
    const auto result = reader.Next(offset, record, next);
    if (result == TRecordReader::End) break;
    if (result == TRecordReader::Failed) {
      Message = "cannot read the spill file " + FPath + ": " + std::strerror(errno);
      return false;
    }
    if (result == TRecordReader::Bad) {
      Message = "the spill file " + FPath + " is damaged at byte " + std::to_string(offset);
      return false;
    }
    if (result == TRecordReader::Torn) {
      if (offset < consumed) {
        Message = "the spill file " + FPath + " is damaged before its mark";
        return false;
      }
      if (::ftruncate(FFd.get(), static_cast<off_t>(offset)) != 0) {
        Message = "cannot drop the torn last record of the spill file " + FPath + ": " +
                  std::strerror(errno);
        return false;
      }
      torn = "the last record of the spill file " + FPath +
             " was cut short (the service ended while writing it) and is dropped; ";
      break;
    }
    if (record.Kind == kRun) {
      if (StoreIdentityOf(record.Store) != FStore) {
        Message =
            "the spill file " + FPath + " holds passes for " + record.Store + ", not for " + FStore;
        return false;
      }
      inSegment = true;
    } else if (!inSegment) {
      Message = "the spill file " + FPath + " is damaged (passes of no run)";
      return false;
    }
    if (offset < consumed) {
      // Written already: only the adapters' names as they stood at the mark are wanted.
      if (record.Kind == kRun) {
        keys = std::make_shared<std::map<uint32_t, uint32_t>>();
        identity.clear();
        for (auto& c : record.Roster) identity[c.Key] = std::move(c);
      }
      auto follow = [&](const TVLMInterfaceChange& c) {
        if (c.Kind == TVLMInterfaceChange::Register) {
          identity[c.Key] = c;
          return;
        }
        auto it = identity.find(c.Key);
        if (it == identity.end()) return;
        it->second.AdapterIndex = c.AdapterIndex;
        it->second.Mounted = c.Kind == TVLMInterfaceChange::Rename || c.Mounted;
        if (c.Kind == TVLMInterfaceChange::Rename) it->second.Name = c.Name;
      };
      for (const auto& c : record.Backlog.FoldedChanges) follow(c);
      for (const auto& p : record.Backlog.Passes)
        for (const auto& c : p.Changes) follow(c);
    } else {
      passes += PassesIn(record.Backlog);
    }
    offset = next;
    if (offset == consumed) consumedSeen = true;
  }
  if (!consumedSeen) {
    Message = "the spill file " + FPath + " is damaged (its mark is not at a record)";
    return false;
  }
  FEnd = offset;
  FConsumed = consumed;
  FUnreadPasses = passes;
  FSegmentOwn = false;
  FReadingOwn = false;
  FPendingRoster.clear();
  if (FConsumed >= FEnd) {
    Remove();  // everything in it was written
    Message = torn.empty() ? std::string() : torn.substr(0, torn.size() - 2);
    return true;
  }
  // The passes after the mark are written with the names their run knew at the mark.
  if (inSegment && consumed > kHeaderSize) {
    for (auto& [key, c] : identity) {
      TVLMInterfaceChange registration = c;
      registration.Kind = TVLMInterfaceChange::Register;
      registration.Key = MapKey(*keys, key);
      FPendingRoster.push_back(std::move(registration));
    }
  }
  FKeys = keys;
  Message = torn + "found " + std::to_string(passes) + " passes kept in " + FPath +
            "; they are written before the new ones";
  return true;
}

bool TVLMSpillFile::Read(size_t Max, std::vector<TVLMSpillEntry>& Out, std::string& Error) {
  Out.clear();
  if (!Unread()) return true;
  TRecordReader reader(FFd.get(), FEnd);
  auto keys = FKeys ? FKeys : std::make_shared<const std::map<uint32_t, uint32_t>>();
  bool own = FReadingOwn;
  uint64_t offset = FConsumed;
  while (Out.size() < Max && offset < FEnd) {
    TRecord record;
    uint64_t next = 0;
    const auto result = reader.Next(offset, record, next);
    if (result != TRecordReader::Ok) {
      Error = result == TRecordReader::Failed
                  ? "cannot read the spill file " + FPath + ": " + std::strerror(errno)
                  : "the spill file " + FPath + " is damaged at byte " + std::to_string(offset);
      Out.clear();
      return false;
    }
    TVLMSpillEntry entry;
    if (record.Kind == kRun) {
      own = record.RunId == FRunId;
      keys = std::make_shared<const std::map<uint32_t, uint32_t>>();
      // An earlier run's adapters are registered again by name, under keys of this run's
      // writer; this run's own writer knows its adapters already.
      if (!own) entry.Backlog.FoldedChanges = std::move(record.Roster);
    } else {
      entry.Backlog = std::move(record.Backlog);
    }
    if (!own) {
      auto mapped = std::make_shared<std::map<uint32_t, uint32_t>>(*keys);
      MapKeys(*mapped, entry.Backlog);
      if (mapped->size() != keys->size()) keys = std::move(mapped);
    }
    if (Out.empty() && !FPendingRoster.empty())
      entry.Backlog.FoldedChanges.insert(entry.Backlog.FoldedChanges.begin(),
                                         FPendingRoster.begin(), FPendingRoster.end());
    entry.End = next;
    entry.Passes = PassesIn(entry.Backlog);
    entry.Keys = keys;
    entry.OwnRun = own;
    Out.push_back(std::move(entry));
    offset = next;
  }
  return true;
}

bool TVLMSpillFile::Consume(const TVLMSpillEntry& Entry, std::string& Error) {
  if (!FFd.valid() || Entry.End <= FConsumed || Entry.End > FEnd) return true;
  FUnreadPasses -= std::min(FUnreadPasses, Entry.Passes);
  FConsumed = Entry.End;
  FKeys = Entry.Keys;
  FReadingOwn = Entry.OwnRun;
  FPendingRoster.clear();
  if (FConsumed < FEnd) return WriteConsumed(FConsumed, Error);
  // The mark goes first even when the file is about to be removed: a file that cannot be
  // removed (its folder made read-only or immutable) must not give its last entry again.
  std::string markError;
  const bool marked = WriteConsumed(FConsumed, markError);
  if (Remove()) return true;
  Error = "cannot remove the spill file " + FPath +
          ", whose every entry is written: " + std::strerror(errno) +
          (marked ? "; the next start removes it"
                  : "; " + markError + ", so its last entry may be written again");
  return false;
}

bool TVLMSpillFile::Append(TVLMBacklog& Backlog, const std::vector<TVLMInterfaceChange>& Roster,
                           std::string& Error) {
  if (Backlog.Empty()) return true;
  if (FBroken) {
    Error = "the spill file " + FPath + " could not be written and is not appended to again";
    return false;
  }
  if (!FFd.valid() && !Create(Error)) return false;
  if (!FSegmentOwn) {
    if (!WriteRecord(EncodeRun(FRunId, FStore, Roster), Error)) return false;
    FSegmentOwn = true;
  }
  if (!Backlog.FoldedChanges.empty() || !Backlog.Folds.empty() ||
      !Backlog.ApplicationFolds.empty()) {
    if (!WriteRecord(EncodeFold(Backlog), Error)) return false;
    FUnreadPasses += Backlog.FoldedPasses;
    Backlog.FoldedChanges.clear();
    Backlog.Folds.clear();
    Backlog.ApplicationFolds.clear();
    Backlog.FoldedPasses = 0;
  }
  while (!Backlog.Passes.empty()) {
    if (!WriteRecord(EncodePass(Backlog.Passes.front()), Error)) return false;
    if (Backlog.Passes.front().Sampled) ++FUnreadPasses;
    Backlog.Passes.pop_front();
  }
  return true;
}

void TVLMSpillFile::Sync() {
  if (FFd.valid()) ::fdatasync(FFd.get());
}

std::string TVLMSpillFile::MoveAside() {
  const std::string aside = QVMoveAside(FPath, ".damaged");
  Forget();
  return aside;
}

bool TVLMSpillFile::Create(std::string& Error) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(FPath).parent_path(), ec);
  // Another service may remove the file between our open and our lock: the lock must be on the
  // file that has the name, so look again after taking it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string openError;
    vlm::platform::UniqueFd fd = vlm::platform::OpenSafeFile(
        FPath, O_RDWR, vlm::platform::FileCreation::IfMissing, 0600, openError);
    if (!fd.valid()) {
      Error = "cannot create the spill file: " + openError;
      return false;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      Error = "the spill file " + FPath + " is held by another service";
      return false;
    }
    struct stat opened = {};
    struct stat named = {};
    if (::fstat(fd.get(), &opened) != 0 || ::stat(FPath.c_str(), &named) != 0 ||
        opened.st_ino != named.st_ino || opened.st_dev != named.st_dev)
      continue;
    if (opened.st_size > 0) {
      // Made by another service since this one started: it is that one's, not to be touched.
      Error = "the spill file " + FPath + " was made by another service meanwhile";
      return false;
    }
    FFd = std::move(fd);
    ::fchmod(FFd.get(), 0600);
    const auto head = Header(kHeaderSize);
    if (!WriteAll(FFd.get(), head.data(), head.size(), 0)) {
      Error = "cannot write the spill file " + FPath + ": " + std::strerror(errno);
      Remove();
      return false;
    }
    FEnd = FConsumed = kHeaderSize;
    FSegmentOwn = false;
    FReadingOwn = false;
    FKeys.reset();
    FPendingRoster.clear();
    FUnreadPasses = 0;
    return true;
  }
  Error = "cannot take the spill file " + FPath + " (it keeps being replaced)";
  return false;
}

bool TVLMSpillFile::WriteRecord(const std::string& Payload, std::string& Error) {
  const uint64_t size = kRecordHead + Payload.size();
  if (Payload.size() > kMaxRecord || FEnd + size > FLimit) {
    Error = "the spill file " + FPath + " has reached its limit of " + std::to_string(FLimit) +
            " bytes";
    return false;
  }
  std::string record(kRecordHead, '\0');
  PutU32(record.data(), static_cast<uint32_t>(Payload.size()));
  PutU32(record.data() + 4, Crc32(Payload));
  record += Payload;
  if (!WriteAll(FFd.get(), record.data(), record.size(), FEnd)) {
    const int error = errno;
    // The file ends after its last whole record again, so the next append is not hidden behind
    // a torn one.
    if (::ftruncate(FFd.get(), static_cast<off_t>(FEnd)) != 0) {
      // Appending after an unknown tail would bury later records: no more appends to it.
      FBroken = true;
    }
    Error = "cannot write the spill file " + FPath + ": " + std::strerror(error);
    return false;
  }
  FEnd += size;
  return true;
}

bool TVLMSpillFile::WriteConsumed(uint64_t Consumed, std::string& Error) {
  const auto head = Header(Consumed);
  // The mark and its checksum only: 12 bytes in the first sector.
  if (!WriteAll(FFd.get(), head.data() + 16, 12, 16)) {
    Error =
        "cannot mark the written passes in the spill file " + FPath + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool TVLMSpillFile::Remove() {
  // Under our lock: the name is ours to remove.
  const bool removed = !FFd.valid() || ::unlink(FPath.c_str()) == 0 || errno == ENOENT;
  const int error = errno;
  Forget();
  errno = error;
  return removed;
}

void TVLMSpillFile::Forget() {
  FFd.reset();
  FEnd = FConsumed = 0;
  FUnreadPasses = 0;
  FSegmentOwn = false;
  FReadingOwn = false;
  FKeys.reset();
  FPendingRoster.clear();
  FBroken = false;
}

uint32_t TVLMSpillFile::MapKey(std::map<uint32_t, uint32_t>& Keys, uint32_t Key) {
  auto [it, added] = Keys.emplace(Key, 0);
  if (added) it->second = FNextForeignKey++;
  return it->second;
}

void TVLMSpillFile::MapKeys(std::map<uint32_t, uint32_t>& Keys, TVLMBacklog& Backlog) {
  for (auto& c : Backlog.FoldedChanges) c.Key = MapKey(Keys, c.Key);
  std::map<TVLMFoldKey, TVLMFoldedSums> folds;
  for (auto& [key, sums] : Backlog.Folds) {
    TVLMFoldKey mapped = key;
    std::get<0>(mapped) = MapKey(Keys, std::get<0>(key));
    folds[mapped] = sums;
  }
  Backlog.Folds = std::move(folds);
  std::map<TVLMApplicationFoldKey, TVLMApplicationFold> appFolds;
  for (auto& [key, fold] : Backlog.ApplicationFolds) {
    TVLMApplicationFoldKey mapped = key;
    if (!std::get<6>(key)) std::get<0>(mapped) = MapKey(Keys, std::get<0>(key));
    appFolds[mapped] = std::move(fold);
  }
  Backlog.ApplicationFolds = std::move(appFolds);
  for (auto& p : Backlog.Passes) {
    for (auto& c : p.Changes) c.Key = MapKey(Keys, c.Key);
    for (auto& s : p.Samples) s.Key = MapKey(Keys, s.Key);
    for (auto& a : p.Applications)
      if (!a.Local) a.Key = MapKey(Keys, a.Key);
  }
}
