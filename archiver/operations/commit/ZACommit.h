// TZACommit: one commit of an update, the steps by which a pending update reaches
// the archive.
//
//  1. Announce the start (a cancel here changes nothing).
//  2. Plan the rewrite: the lowest offset of an old record that must change (a
//     deleted, renamed or refreshed item) is the rewrite point; records before it
//     stay where they are, whatever their order in the directory.
//  3. Save the tail (the bytes from the rewrite point on) aside - for an archive
//     file in the update journal beside it, durable before anything changes,
//     after a journal left by an update that did not finish has been rolled
//     back - then cut there.  A new archive over another file saves that whole file,
//     and its stub (if any) is written after the cut.
//  4. Write, in directory order, every item not left in place: kept records copied
//     back from the tail, new and refreshed items written anew.  With more than
//     one CPU, worker threads read and deflate the disk files ahead of the
//     writing (ZAPackAhead.h); every event and failure still comes here, in order.
//  5. Write the central directory and end records.
//  6. Make it durable: hand on the write buffer, flush to the medium, let the tail
//     go (deleting the journal is the commit point).  From here on the new
//     archive stands.
//  7. Remove the sources of moved files.
//  8. Announce the end.
// Any step that ends cancelled or aborted, and any exception from the cut until
// the tail has gone in step 6, puts the tail back and the live directory back to
// the update's snapshot; an abort or exception is then raised to the caller.
// Until the tail has gone, the journal stays whenever the old bytes are not known
// to be back on the medium: a process killed at any point, or a rollback the disk
// refuses, leaves it, and the next open or commit rolls the archive back with it.
// A journal deleted whose deletion cannot be flushed leaves the new archive in
// place and raises.
// The commit is given the open archive it writes (TZAOpenArchive: its directory with
// the update's snapshot, its writer, its stamp and volumes), the running
// operation's context (TZAOperationContext): its progress events, its cancel token
// (reset as the commit starts), the file system it writes through and the options
// it reads; the archiver's settings as the commit starts (TZACommitSettings), the
// progress tally it counts the work into, and the archiver's steps it runs
// (TZACommitSteps).  An operation that runs an update of its own hands the commit
// what only it can do (TZACommitHooks).
// The commit holds an exclusive advisory lock (flock) on the archive throughout,
// and before anything else it makes sure that the archive file is still the one
// this archiver read or its last commit left (ZAArchiveStamp.h): when another
// writer has changed it, nothing is written and EZAArchiveChanged is raised.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archiver/internal/workers/ZAPackAhead.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/ZATypes.h"
#include "archiver/operations/ZAArchiverSettings.h"
#include "archiver/operations/ZAOutcome.h"

class TComponent;
class TZADirArray;
class TZADirManager;
class TZAArchiveWriter;
class TZAArchiveTail;
class TZAUpdateJournal;
class TStream;
struct TDirItem;
struct TZAOpenArchive;
struct TZAOperationContext;
struct TZAProgressTally;

// What the archiver's properties say for one commit, copied as it starts.
struct TZACommitSettings {
  // The archive's name (its messages, the journal beside it), its spanning mode,
  // whether it lives in memory, and where temporary files are made.
  TZAArchiverSettings Archive;
  // How long the commit waits for the reads under way to end (EZAArchiveBusy).
  std::chrono::milliseconds BusyTimeout{};
  // Threads for the data work of new items (1: all of it on the caller's thread).
  int WorkerThreads = 1;
  // This commit writes a new archive over the file it replaces (from offset 0).
  bool Replacing = false;
};

// The archiver's own steps that a commit runs: what a subclass may change about
// writing an item is the archiver's, and so are the volumes it opens.
struct TZACommitSteps {
  // Writes live item Index at the archive stream's position (the new-item writer):
  // Done, Skipped (the failure answered Ignore), Cancelled or Aborted.  Packed: its
  // source and data made ahead by workers.
  std::function<TZAOutcome(int Index, TZAPackedFeed* Packed)> WriteNewItem;
  // What the data work of Item (its source Size bytes) needs to know.
  std::function<TZAPackRecipe(const TDirItem& Item, int64_t Size)> PackRecipeFor;
  // A commit of a new multi-volume archive failed: the volumes after the first
  // are deleted, and the first, cut to its first KeepOfFirst bytes, is the open one.
  std::function<void(int64_t KeepOfFirst)> DiscardWrittenVolumes;
  // The new archive stands: called once, as the commit passes its commit point.
  std::function<void()> Written;
};

// What the operation whose update a commit writes does for it.
struct TZACommitHooks {
  // For an update whose items are settled only as the commit comes to them (a
  // repair's, whose checks run on while records are written): called for each new
  // item in order, just before it is written; false leaves it out unwritten.
  std::function<bool(int Index)> SettleItem;
  // For a merge: called for each item whose record comes from another archive
  // (poMerge) once that record is found whole, before it is copied; it throws when
  // the record must not be copied (its data fail their check), a failure asked
  // about as any item's is.
  std::function<void(const TDirItem& Item)> CheckMergedItem;
};

// Item ItemNo of another archive's directory Source, made a record that a commit
// copies unchanged from SourceStream (poMerge, CopyMergedItem): untagged, changed,
// with no old record here, and named "<SourceName>/<its name>" as the commit's
// progress and failures name it.
TDirItem RecordFromArchive(const TZADirArray& Source, int ItemNo, TStream& SourceStream,
                           const std::string& SourceName);

class TZACommit {
 public:
  // Requires: Open holds a directory with a pending update and its snapshot, and a
  // writer.  Errors name Owner.  Announce false: no progress events (a commit the
  // caller did not ask for, such as a close's).
  TZACommit(TZAOpenArchive& Open, TZAOperationContext& Context, TZACommitSettings Settings, TZAProgressTally& Tally,
            const TComponent* Owner, TZACommitSteps Steps, TZACommitHooks Hooks = {}, bool Announce = true);
  ~TZACommit();
  TZACommit(const TZACommit&) = delete;
  TZACommit& operator=(const TZACommit&) = delete;

  // Runs the steps above.  Returns normally when the update is written, or when a
  // progress handler cancelled it (the archive then unchanged).  Throws the
  // failure an Abort answered, EZAException 65 when a disk-full handler cancelled,
  // or whatever else stopped it, always after the rollback.
  void Run();

 private:
  // A journal that an update which did not finish left beside the archive file
  // rolled back (ZAJournalLeft.h); on failure the live directory goes back to the
  // snapshot.
  void RollBackJournalLeft();
  void SaveEndRecords();
  void CountWork();
  bool AnnounceStart();
  void PlanRewrite();
  // Where the archive is cut: the rewrite point, or 0 for a new archive over
  // another file.
  int64_t CutPoint() const;
  // The bytes from the cut point on saved aside; the archive untouched.
  void SaveTail();
  // The archive cut at the cut point, its old bytes there in the tail.
  void Cut();
  // The update journal of the archive file from FStart on; EZAException 23 when it
  // cannot be written.
  std::unique_ptr<TZAUpdateJournal> WriteJournal(TStream& Archive, int64_t Start);
  // The first commit of a new archive over another file: the file is emptied and
  // the archive's stub, if any, written; FStart is where the items begin.
  void WriteReplacementStub();
  TZAOutcome WriteItems();
  // The old record of live item Index (found through its SnapshotIndex) copied
  // from the saved tail to the archive stream's position; a renamed item gets a
  // new local header with its new name (ZAKeptItem.cpp).  Done, Cancelled;
  // EZAException 7 when there is no tail to copy it from, 57 when the old record
  // is not what the directory says.
  TZAOutcome RewriteKeptItem(int Index);
  // The compressed size the old record of Old is copied with, read from Stream,
  // which holds the archive's bytes from StreamStart on (SoundCompressedSize); an
  // EZAException 57 naming the archive, the item and RepairArchive when none is
  // sound (ZAKeptItem.cpp).
  uint64_t KeptCompressedSize(TStream& Stream, int64_t StreamStart, const TDirItem& Old);
  // Where the record after the one at Offset begins in the archive as it was: the
  // next local header the directory places, or the directory itself.
  int64_t NextRecordStart(int64_t Offset);
  // The record of live item Index, which comes from another archive (poMerge: a
  // merge's or a repair's), copied unchanged (local header, data, descriptor) to
  // the archive stream's position, its failures asked about until one is answered
  // (ZAMergedItem.cpp).  Done, Skipped, Cancelled or Aborted.
  TZAOutcome CopyMergedItem(int Index);
  // One try of it: Done or Cancelled; EZAException NativeArchiveDamaged when the
  // source's record is not what its directory says, or what the merge's check throws.
  TZAOutcome CopyMergedItemOnce(int Index);
  // The next disk file of WriteItems from FPlanCursor on, its source opened, for
  // the workers that make its data ahead (ZAPackAhead.h).
  std::optional<TZAPackAhead::TRequest> PlanNext();
  TZAOutcome WriteDirectory();
  TZAOutcome MakeDurable();
  TZAOutcome RemoveMovedSources();
  void AnnounceEnd();
  void Rollback();
  void RaiseIfStopped(const TZAOutcome& Outcome) const;

  const std::string& ArchiveName() const { return FSettings.Archive.ArchiveName; }
  // The saved tail is an update journal beside the archive file.
  bool JournalsToDisk() const;
  // MakeDurable syncs the archive.
  bool SyncsArchive() const;
  // A new multi-volume archive is written (through the volume writer).
  bool WritesVolumes() const;
  // An item whose old record neither moves nor changes.
  bool StaysInPlace(const TDirItem& Item) const;
  int64_t OldOffset(const TDirItem& Item) const;

  TZAOpenArchive& FOpen;
  TZAOperationContext& FContext;
  const TZACommitSettings FSettings;
  TZAProgressTally& FTally;
  const TComponent* FOwner;
  const TZACommitSteps FSteps;
  const TZACommitHooks FHooks;
  TZADirManager& FDir;
  TZAArchiveWriter& FOut;
  std::unique_ptr<TZAArchiveTail> FTail;
  const bool FAnnounce;
  TZAProcessOperation FOperation = poDelete;
  int64_t FStart = 0;
  // Where planning for the workers has come to in the live directory.
  int FPlanCursor = 0;
  // The end records as the commit found them, given back by the rollback.
  TZAZipCentralDirEnd FSavedEnd{};
  TZAZip64CentralDirEnd FSavedZip64End{};
  TZAZip64CentralDirEndLocator FSavedZip64Locator{};
  int64_t FSavedDirOffset = 0;
  // The old records' offsets in ascending order, the directory's last; made when
  // first asked for (NextRecordStart).
  std::vector<int64_t> FRecordStarts;
  // The journal went at the commit point, but its removal is not known to be on
  // the medium.
  bool FJournalRemovalUnsure = false;
};
