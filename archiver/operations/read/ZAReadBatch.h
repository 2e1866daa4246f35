// TZAReadBatch: a batch test or extraction of a single-file archive whose items'
// data are read, inflated and checked ahead on worker threads (ZAReadAhead.h)
// while the batch loop takes them back in directory order.
//
// The batch loop stays the one road of every event.  As it comes to an item it lets
// the batch plan the items after it: an item that needs nobody's decision becomes a
// job (for an extraction its folders are made and its new file created here, on the
// caller's thread, in directory order, exactly as the loop would); planning stops at
// the first item that needs more (a target that exists, an encrypted item without a
// password, a header that does not check out) and goes on once the loop has passed
// it on the one-thread road.  When the loop reaches a planned item, Finish replays
// the progress one thread would have reported and finishes the file; an item that
// failed ahead, or whose password changed since, is undone (its file deleted) and
// the loop runs it on the one-thread road, so failures and answers are today's.
// A test reads its smallest items itself as it plans them, from the block their
// local header came in (a worker would cost more than the item), with the same
// result and the same progress points as a worker's.
//
// Nothing runs ahead when handlers must decide about each item (OnConfirmProcessFile,
// OnExtractFile), for a multi-volume archive, through another file system than the
// disk, or with one thread: the archiver then gives no threads.  Destroying the batch (the loop ended, was cancelled or
// aborted) stops the workers at once and removes the files and folders made for
// items the loop did not reach: the disk is left as one thread leaves it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archiver/ZATypes.h"
#include "archiver/internal/codec/ZAItemData.h"
#include "archiver/internal/workers/ZAReadAhead.h"
#include "archiver/operations/read/ZAExtractionTarget.h"
#include "archiver/operations/read/ZAReadArchive.h"

class TZAArchiveReader;
class TZAExtractionTarget;
class TZAFileSystem;
class TZAItemReader;
class TStream;
struct TDirItem;
struct TZAOperationContext;
struct TZAReadSpan;

class TZAReadBatch {
 public:
  // The parts of the reading operation a batch works with: the items are read by
  // Reader (whose progress it replays) and made into files by Target.
  struct TParts {
    TZAOperationContext& Context;
    const TZAReadArchive& Archive;
    TZAItemReader& Reader;
    TZAExtractionTarget& Target;
    const std::string& Password;  // the archiver's, which OnPassword may change
  };
  // A batch for Operation (poTest or poExtract) over every tagged item, on Threads
  // workers, or nullptr when this batch is the one-thread road's.
  static std::unique_ptr<TZAReadBatch> Start(const TParts& Parts, TZAProcessOperation Operation, int Threads);
  // The job of Item (read through ArchiveStream), opened with Password, after the
  // checks that TZAItemReader makes before the first data byte; false when the
  // item is for the one-thread road (a method not decoded here, a header that does
  // not check out, an encrypted item without a password).
  static bool MakeJob(const TZAReadArchive& Archive, const std::string& Password, TStream& ArchiveStream,
                      const TDirItem& Item, TZAReadJob& Job);
  // Item's local header found at its offset and checked as TZAItemReader checks it,
  // with where its data lie; false when it does not check out.
  static bool LocateRecord(const TZAReadArchive& Archive, TStream& ArchiveStream, const TDirItem& Item,
                           TZAReadSpan& Span);
  TZAReadBatch(const TParts& Parts, TZAArchiveReader& Archive, TZAProcessOperation Operation, int Threads);
  ~TZAReadBatch();
  TZAReadBatch(const TZAReadBatch&) = delete;
  TZAReadBatch& operator=(const TZAReadBatch&) = delete;

  // The loop is at item ItemNo (extracting below DestDir): plans the items from
  // there on while there is room.
  void PlanFrom(int ItemNo, const std::string& DestDir);
  // Takes back item ItemNo when it was planned: true when it is done (progress
  // replayed, file finished; or cancelled by a progress handler as one thread would
  // be, the token set); false when the loop is to run it on the one-thread road.
  bool Finish(int ItemNo);
  // The item planning goes on from: items before it may have plans waiting.
  int PlannedUpTo() const { return FCursor; }

 private:
  struct TPlanned final : TZAReadOutput {
    // The worker dates, flushes when asked and closes the file of an item that passed.
    void Passed() noexcept override;

    TZAFileSystem* Files = nullptr;  // the disk, which a worker may date a file through
    int ItemNo = -1;
    bool HasJob = false;
    bool Encrypted = false;
    uint64_t Size = 0;              // the declared size
    std::string Password;           // the one the job opened the item with
    std::unique_ptr<TStream> File;  // an extraction's new file, written by a worker
    // A small item of a test, read while planning on the caller's thread: handing
    // it to a worker cost more than reading it (HasJob, and no job in the engine).
    std::optional<TZAReadResult> ReadHere;
    std::string Path;
    uint32_t DosTime = 0;
    std::optional<TZAFileAccess> Access;  // set when the new file must take it
    bool Flush = false;            // on a removable drive, with the flush option
    bool Closed = false;           // finished and closed by the worker
    std::vector<std::string> MadeFolders;  // made for this item, outermost first
  };

  // Plans items from FCursor on while there is room, their jobs not yet woken for.
  void PlanRun(const std::string& DestDir);
  // The plan of item ItemNo, or false for the one-thread road.
  bool PlanItem(int ItemNo, const std::string& DestDir, TPlanned& Plan, TZAReadJob& Job);
  bool MakeTarget(const TDirItem& Item, const std::string& DestDir, TPlanned& Plan);
  void ReplayProgress(const TDirItem& Item, uint64_t Size, const TZAReadResult& Result);
  // Deletes the new file of an item the loop does not take from here.
  void DropFile(TPlanned& Plan);
  // The same, and the folders made for it.
  void Undo(TPlanned& Plan);

  TParts FParts;
  const TZAProcessOperation FOperation;
  const size_t FMaxPlanned;
  TZAArchiveReader& FReader;
  TZAReadAhead FEngine;
  TZAReadBuffers FHereBuffers;  // for the items read here
  std::deque<TPlanned> FPlanned;
  int FCursor = 0;        // the next item to plan
  int FPausedAt = -1;     // the item planning stopped at, left to the one-thread road
  std::vector<std::string> FPausedFolders;  // folders made while planning that item
};
