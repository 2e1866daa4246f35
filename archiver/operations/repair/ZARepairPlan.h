// TZARepairPlanner: what a repair does with an item of the damaged archive before
// its data are read, and the check of those data.
//
// An item's record is copied as it lies only when readers take it as it lies: its
// local header agrees with the directory's entry, its extra area is a run of whole
// blocks, and its data end where the record says (TZARepairPlan::RecordEnd).  Such a
// record whose data this archiver decodes is checked first (Check: copied when the
// data inflate whole, fill their record and match their CRC-32 or code, recovered
// otherwise); one it cannot check (another password, a method not decoded here) is
// copied unchecked (Copy); any other is written anew from what can be extracted of
// it (Recover).  A merge checks the records it takes from another archive the same
// way, with a planner on that archive.
//
// The planner is given the archive as its archiver's open archive gives it to a
// read (TZARepairSource), never the archiver.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "archiver/operations/open/ZAArchiveReadLock.h"
#include "archiver/operations/read/ZAItemReader.h"
#include "archiver/operations/read/ZAReadArchive.h"

class TStream;
struct TZAOperationContext;
struct TZAReadBuffers;

// The open archive whose items a repair or a merge plans and checks.
struct TZARepairSource {
  // What a read is given of it: its directory, format and reading stream.
  TZAReadArchive Archive;
  // Where its checks' questions go, and the file system and options they read in;
  // each check reads under a cancel token of its own, and a check the user stopped
  // is kept in this context's token.
  TZAOperationContext& Context;
  // Its archiver's password, which decides an encrypted item, and read buffers.
  std::string& Password;
  std::unique_ptr<TZAReadBuffers>& Buffers;
  // Its archiver's read lock: a check on the caller's thread reads under it.
  TZAReadLockHost ReadLock;
  // Threads the checks ahead may use.
  int WorkerThreads = 1;
};

// How an item of a source is read: for its check (damaged data raise, and the data
// must fill their record to the last byte), or to recover it (damaged data are read
// as far as they go, nothing raised).
enum class TZASourceRead { Check, Recover };

// Reads item ItemNo of Source into Stream as its archiver reads an item for a step
// of its own: under its read lock, with a cancel token of its own, its password
// tried in silence.  A read the user stopped (a cancel, a full disk given up) is kept
// in Source's context token.  Throws what the reader throws.
TZAItemRead ReadSourceItem(const TZARepairSource& Source, int ItemNo, TStream& Stream, TZASourceRead How);

// What a repair does with an item: copy its record, write it anew from what can
// be extracted, or check its data first (copy when they pass, else recover).
enum class TZARepairRoad { Copy, Recover, Check };

struct TZARepairPlan {
  std::optional<int64_t> RecordEnd;  // where the item's record ends, when it lies whole
  TZARepairRoad Road = TZARepairRoad::Recover;
  std::optional<bool> Passed;        // the check's outcome, when it ran ahead
};

class TZARepairPlanner {
 public:
  // The items of Source: its directory, format and password decide.
  explicit TZARepairPlanner(const TZARepairSource& Source) : FSource(Source) {}

  // Archive is a block-buffered reader of the archive: the loop's own, or one of a
  // planner running ahead of it.
  TZARepairPlan PlanRepairItem(TStream& Archive, int ItemNo) const;
  // The check on this thread: the data inflate whole, fill their record and match
  // their CRC-32 or code.
  bool PassesDataCheck(int ItemNo) const;

 private:
  std::optional<int64_t> WholeRecordEnd(TStream& Archive, int ItemNo) const;
  // The road before the check: Check for an item whose data this archiver decodes.
  TZARepairRoad RepairRoadBeforeCheck(TStream& Archive, int ItemNo, const std::optional<int64_t>& RecordEnd) const;

  const TZARepairSource& FSource;
};
