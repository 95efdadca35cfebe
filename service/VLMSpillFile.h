// The write queue's overflow on disk: queued passes that the database could not take, oldest
// first, in a file beside the database ("<database>.spill"; "fleet.spill" in a fleet), so that
// an outage longer than the queue's memory bound, or a stop during one, loses no second.
//
// Format, version 1, every number little-endian:
//   header, 32 bytes: "VLMSPILL", u32 version, u32 0, u64 consumed, u32 CRC-32 of bytes 0..23,
//     u32 0
//   then records: u32 length, u32 CRC-32 of the payload, payload; the payload's first byte is
//   its kind:
//     'R' a run's segment begins: u64 run id, the store's identity (the database file, or the
//         fleet's database and machine; never the server's address as the settings spell it),
//         the adapters as that run knew them (Register changes) just before its first spilled
//         pass. Files of earlier releases name the store with its address; that part is left
//         out when they are read.
//     'A' one pass: everything TVLMRecordedPass holds, each application with its group and
//         whether its bytes were between local programs
//     'G' folded passes: their interface changes, sums per adapter and month, application folds
//         (each with its group and local mark)
//     'W' one pass of an earlier release: as 'A' without groups, samples as u64 (read only)
//     'P' one pass of an older release: samples as u32, no moment (read, no longer written)
//     'F' folded passes of an earlier release: as 'G' without groups (read only)
// Texts are u32 length + bytes. "consumed" is where the entries not yet written begin: it moves
// on after each entry is written, so a stop or a crash while the file is read back writes
// nothing twice (at worst the one entry whose commit had just gone through).
//
// Appends are not flushed one by one (a second's pass is a few hundred bytes; the stop flushes):
// a crash of the machine may cut the file's end. A record whose length or checksum does not hold
// at the end of the file (only zeros after it, or no whole record inside what it claims) is that
// cut, and is dropped alone; one in the middle, a bad header, a file of another version or of
// another store makes the whole file suspect: it is moved aside ("<file>.damaged", never read,
// never overwritten) and the service is told where it went.
//
// Adapter keys are the writer's numbers for its adapters and mean something only within one run.
// Each run that spills begins its own segment with its adapters' names; passes of an earlier
// run's segment are read back with keys from the top half of the range (a run numbers its
// adapters from 0 and never gets there), registered again by name first.
//
// The file is locked (flock) while a writer holds it open: a second service on the same folder
// finds it taken and does not spill. It is created with mode 0600 and removed as soon as every
// entry in it has been written.
//
// Threads: one at a time (the writer calls it under its write lock).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/UniqueFd.h"
#include "service/VLMRecordQueue.h"

// One entry read back: what to write, in order (a pass, a fold, or an earlier run's adapters),
// and where it ends in the file.
struct TVLMSpillEntry {
  TVLMBacklog Backlog;  // the writer takes out of it what it has written
  uint64_t End = 0;
  uint64_t Passes = 0;  // the sampling passes it held
  // The key map in force after this entry (for Consume).
  std::shared_ptr<const std::map<uint32_t, uint32_t>> Keys;
  bool OwnRun = false;
};

class TVLMSpillFile {
 public:
  static constexpr uint32_t kVersion = 1;
  static constexpr uint64_t kHeaderSize = 32;
  static constexpr uint32_t kFirstForeignKey = 0x80000000u;

  // `Store` is the identity of where the passes go (TVLMDatabaseObject::StoreIdentity): a file
  // kept for another store is moved aside instead of being written there. `Limit`: the largest size
  // the file may grow to.
  TVLMSpillFile(std::string Path, std::string Store, uint64_t Limit);

  // Takes up a file left by an earlier run: checks it whole, drops a torn last record, moves a
  // damaged one aside. Returns what the user should be told ("" when nothing).
  std::string Open();

  // Entries not yet written.
  bool Unread() const { return FFd.valid() && FConsumed < FEnd; }
  // Sampling passes in them.
  uint64_t UnreadPasses() const { return FUnreadPasses; }
  const std::string& Path() const { return FPath; }

  // Up to `Max` entries from the first one not yet written. False with `Error` when the file
  // cannot be read (it is then moved aside: see MoveAside).
  bool Read(size_t Max, std::vector<TVLMSpillEntry>& Out, std::string& Error);
  // `Entry` has been written: the next Read begins after it. When nothing is left the file is
  // removed (after the mark is kept, so a file that cannot be removed gives nothing again).
  // False with `Error` when the mark could not be kept in the file or the file not removed.
  bool Consume(const TVLMSpillEntry& Entry, std::string& Error);

  // Appends `Backlog` (its folds, then its passes, in order), taking out of it what went into
  // the file; a new segment begins with `Roster` (the adapters as the writer knows them now)
  // when this run has not spilled into the file yet. False with `Error` when the file is full
  // (its limit or the disk) or cannot be written: what is left in `Backlog` was not kept, and
  // the file ends after the last whole record.
  bool Append(TVLMBacklog& Backlog, const std::vector<TVLMInterfaceChange>& Roster,
              std::string& Error);
  // Flushes what was appended to the disk.
  void Sync();
  // Moves the file aside ("<path>.damaged...") and forgets it; the new path, "" when it could
  // not be moved (it is then left alone and not used again).
  std::string MoveAside();

 private:
  struct TSegment;
  class TRecordReader;

  bool OpenExisting(std::string& Message);
  bool Create(std::string& Error);
  bool WriteRecord(const std::string& Payload, std::string& Error);
  bool WriteConsumed(uint64_t Consumed, std::string& Error);
  // Removes the file and forgets it; false (errno) when the name could not be removed.
  bool Remove();
  void Forget();
  // Key of an earlier run's adapter in this run's writer.
  uint32_t MapKey(std::map<uint32_t, uint32_t>& Keys, uint32_t Key);
  void MapKeys(std::map<uint32_t, uint32_t>& Keys, TVLMBacklog& Backlog);

  const std::string FPath;
  const std::string FStore;
  const uint64_t FLimit;
  const uint64_t FRunId;
  vlm::platform::UniqueFd FFd;
  uint64_t FEnd = 0;       // the end of the last whole record
  uint64_t FConsumed = 0;  // the first entry not yet written
  uint64_t FUnreadPasses = 0;
  bool FSegmentOwn = false;  // the file's last segment is this run's
  bool FBroken = false;      // a failed append left a tail that could not be cut off
  // While reading back: the key map of the segment the consumed mark is in, and whether it is
  // this run's own; an earlier run's adapters as they stood at the mark (sent ahead of the
  // first entry read after Open).
  std::shared_ptr<const std::map<uint32_t, uint32_t>> FKeys;
  bool FReadingOwn = false;
  std::vector<TVLMInterfaceChange> FPendingRoster;
  uint32_t FNextForeignKey = kFirstForeignKey;
};
