// TZARepairer: the work of RepairArchive, which writes what can be found of an archive
// into a new one.
//
// A repair opens the archive read-only (its directory rebuilt from the local
// headers when it cannot be read) and fills the directory of a new archive of its
// own (ZARepairOutput.h), written to a file without a name beside the output's
// place, as one update.  Every item enters it as a copy of its record; its commit
// settles each item just before it writes it, in directory order, while the data
// checks of the items after it
// run on worker threads (ZARepairAhead.h), so checking, copying and writing go on
// at once:
//  - a sound item (its data pass their check, or cannot be checked here) is a
//    record copied byte for byte, through the same road as a merged record;
//  - a damaged item is extracted as far as its data go (ExtractCorruptedFiles)
//    into a scratch file and entered as a new item of those bytes, with its own
//    time and attributes;
//  - an item that yields nothing is lost.
// A damaged item, kept or lost, is reported through OnProcessFileFailure and named
// in the result: its new CRC-32 will vouch for whatever was extracted.  Bytes the
// disk cannot read are damage too: the open steps over them (ZAUnreadableBytes.h),
// every item found is taken as usual, and one whose record they touch is reported
// with the bytes that could not be read.  Without a
// handler the repair goes on, since damaged items are what it is there for.
// The one commit of that update writes every record and the directory once and
// flushes the file; only then is the file linked into the output's place.  The
// damaged archive is never written: whatever fails, it stays as it was, and the
// new file goes with the repair, killed or not.  A set of volumes is refused.
//
// A rebuilt directory holds the items of an archive stored inside an item too;
// when that item is copied whole, so are they, and they are not taken again.
//
// The repairer is given the archiver of the damaged archive (closed; it opens it
// read-only and closes it again), the output's name and the operation's context:
// the events its questions go to, the file system and the options.  Without a
// handler of OnProcessFileFailure a damaged item is not asked about: the repair
// goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archiver/ZABaseArchiver.h"
#include "archiver/internal/io/ZAArchiveStamp.h"
#include "archiver/internal/io/ZAUnreadableBytes.h"

class TZARepairAhead;
class TZARepairOutput;
struct TZARepairSource;
class TZAUnpublishedFile;
class TStream;
struct TZAOperationContext;

// What the archiver that runs a repair does for it.
struct TZARepairHooks {
  // Asks OnProcessFileFailure about a damaged item, the failure given as the event
  // gives it.  Without a handler the answer is Ignore (the repair goes on: damaged
  // items are what it is there for), and the question still reaches the archiver's
  // event method, so that a subclass's override hears it as a handler does.
  std::function<void(const std::string& FileName, TZAProcessOperation Operation, int NativeError, int ErrorCode,
                     const std::string& ErrorMessage, TZAAction& Action)>
      AskAboutDamagedItem;
};

class TZARepairer {
 public:
  // Damaged: the archiver whose archive (its FileName) is repaired, closed.
  // OutputFileName: the file the output replaces; empty, or naming the archive
  // itself, replaces the archive.
  TZARepairer(TZABaseArchiver& Damaged, std::string OutputFileName, TZAOperationContext& Context,
              TZARepairHooks Hooks);
  ~TZARepairer();
  TZARepairer(const TZARepairer&) = delete;
  TZARepairer& operator=(const TZARepairer&) = delete;

  // Writes the output and links it into its place; see RepairArchive.
  TZARepairResult Run();

 private:
  struct TCursor;
  // What came of an item written anew: its data passed their check, or it holds
  // what could be extracted of damaged data, or it was given up.
  enum class TRecovery { Sound, Damaged, Lost };

  // Opens the damaged archive; EZAException NativeModifySpanning for a part of a
  // set of volumes.
  void OpenArchiveToRepair();
  // The damaged archive's file begins with the marker of a split set's first volume.
  bool BeginsWithSplitMarker() const;
  // A file for the bytes of recovered items, gone when freed; EZAException
  // NativeCannotCreateFile.
  std::unique_ptr<TZAUnpublishedFile> MakeScratchFile() const;
  // Every item enters the output as a copy of its record; the commit settles each in
  // turn (SettleItem): a copy, a recovered item or nothing.
  void EnterItems(TZARepairOutput& Output, TStream& Archive);
  void EnterCopiedItem(TZARepairOutput& Output, int ItemNo, TStream& Archive);
  bool SettleItem(TZARepairOutput& Output, int Index, TCursor& Cursor);
  // The item settled last has been written, or left out by the commit.
  void CloseSettledItem(TCursor& Cursor, bool Written);
  // Writes the output's item Index anew from what can be extracted of item ItemNo;
  // a damaged or lost item is reported (Abort raises).
  TRecovery EnterRecoveredItem(TZARepairOutput& Output, int Index, int ItemNo, TStream& Scratch);
  // A central record that disagrees with its local header on what the header tells
  // alone (encryption, the CRC-32 and sizes), or with its data descriptor on the
  // compressed size: the data decide.  When they pass their
  // check by the header's claims, item ItemNo of the damaged archive and its copy,
  // the output's item Index, take those claims, and the record is copied with its
  // directory entry in step; otherwise nothing changes.
  bool TakesLocalClaims(TZARepairOutput& Output, int Index, int ItemNo, TStream& Archive);
  // Where the record after the one at Offset begins in the damaged archive: the next
  // local header its directory places, else the directory, else the end of Archive.
  int64_t NextRecordStart(int64_t Offset, TStream& Archive);
  // Reports the damaged item through the hook's question.  An item that lies on bytes the disk could not read
  // is reported as such, whatever its reading made of the bytes missing.
  TZAAction AskAboutDamagedItem(const TDirItem& Item, const EZAException& Failure);
  // The bytes that could not be read which the record of Item may reach.
  std::vector<TZAByteRange> UnreadableBytesOf(const TDirItem& Item) const;
  // A repair in place replaces the archive as a commit writes it: under its lock
  // (held while the returned stream lives), and only when it is still the file the
  // repair read (ReadStamp).  EZAArchiveBusy when the reads under way do not end
  // within BusyTimeout, EZAArchiveChanged when it changed; nothing replaced.
  std::unique_ptr<TStream> LockArchiveAsRead(const std::optional<TZAArchiveStamp>& ReadStamp);

  // The damaged archive's archiver, for what the repairer is not yet given on its
  // own: its name, its open archive (directory, reading stream, open and close), its
  // reading road (ExtractItemToStream) and the settings a recovered item is written
  // with.
  TZABaseArchiver& FArc;
  const std::string FOutputFileName;
  TZAOperationContext& FContext;
  const TZARepairHooks FHooks;
  // The damaged archive as the repair's plans and checks read it, while it is open.
  const TZARepairSource* FSource = nullptr;
  // The damaged archive's local-header offsets, its directory's and its end, sorted
  // (NextRecordStart): made when first asked for.
  std::vector<int64_t> FRecordStarts;
};
