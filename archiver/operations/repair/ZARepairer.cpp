// The repairer (see ZARepairer.h).
#include "archiver/operations/repair/ZARepairer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "archiver/ZAArchiveBusy.h"
#include "archiver/ZAArchiveChanged.h"
#include "archiver/ZAErrorCodes.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/ZAUnsupported.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/format/ZAByteBuffer.h"
#include "archiver/internal/format/ZALocalRecord.h"
#include "archiver/internal/format/ZAMadeByHost.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/internal/io/ZAArchiveLock.h"
#include "archiver/internal/io/ZAArchiveStamp.h"
#include "archiver/internal/io/ZAJoinedStream.h"
#include "archiver/internal/io/ZAUnreadableBytes.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/internal/support/ZAFileUtils.h"
#include "archiver/internal/support/ZANamedFailures.h"
#include "archiver/internal/support/ZARestore.h"
#include "archiver/internal/support/ZAStreamWindow.h"
#include "archiver/operations/ZAArchiverSettings.h"
#include "archiver/operations/ZAOperationContext.h"
#include "archiver/operations/ZAProgressTally.h"
#include "archiver/operations/commit/ZACommit.h"
#include "archiver/operations/open/ZAArchiveReadLock.h"
#include "archiver/operations/repair/ZARepairAhead.h"
#include "archiver/operations/repair/ZARepairOutput.h"
#include "archiver/operations/repair/ZARepairPlan.h"
#include "archiver/state/ZAArchiverState.h"
#include "platform/DosTime.h"
#include "platform/Paths.h"
#include "platform/Streams.h"

namespace {

bool SameFile(TZAFileSystem& Files, const std::string& A, const std::string& B) {
  const platform::FileFacts a = Files.GetFileFacts(A, true);
  const platform::FileFacts b = Files.GetFileFacts(B, true);
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

// Name is a volume of a split set ("x.z01", "x.Z02", ...) whose last volume
// ("x.zip") stands beside it.
bool IsVolumeBesideItsSet(TZAFileSystem& Files, const std::string& Name) {
  const std::string ext = platform::ExtractFileExt(Name);
  if (ext.size() < 4 || (ext[1] != 'z' && ext[1] != 'Z')) return false;
  if (!std::all_of(ext.begin() + 2, ext.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  const std::string base = Name.substr(0, Name.size() - ext.size());
  return Files.FileExists(base + ".zip") || Files.FileExists(base + ".ZIP");
}

// Name holds nothing but separators: a new item cannot be stored under it.
bool StoresAsBlank(const std::string& Name) {
  return std::all_of(Name.begin(), Name.end(), [](char c) { return c == '/' || c == '\\'; });
}

}  // namespace

// Where a repair stands as its commit settles the output's items one by one.
struct TZARepairer::TCursor {
  TStream& Archive;  // the block-buffered reader of the damaged archive
  TStream& Scratch;  // the bytes of recovered items
  TZARepairResult& Result;
  std::unique_ptr<TZARepairAhead> Ahead;
  // The items from this one on were found by the scan of the local headers alone:
  // only those may lie inside another's record as its bytes.
  int FoundFrom = 0;
  int Next = 0;   // the damaged archive's item the output's next item stands for
  int Taken = 0;  // items settled into the output
  // The item settled last, until the commit comes to the next one: the commit may
  // yet leave it out when its record cannot be written.
  int SettledIndex = -1;  // in the output
  int SettledItem = -1;   // in the damaged archive
  bool SettledDamaged = false;
  // The record copied last: a record inside it (an archive stored in an item) is
  // there already.
  int64_t CopiedStart = -1;
  int64_t CopiedEnd = -1;
};

TZARepairer::TZARepairer(TZABaseArchiver& Damaged, std::string OutputFileName, TZAOperationContext& Context,
                         TZARepairHooks Hooks)
    : FArc(Damaged), FOutputFileName(std::move(OutputFileName)), FContext(Context), FHooks(std::move(Hooks)) {}

TZARepairer::~TZARepairer() = default;

TZARepairResult TZARepairer::Run() {
  TZAFileSystem& files = FContext.Files;
  const std::string& archiveName = FArc.FState->FFileName;
  if (FArc.FState->FActive) throw EZAException(NativeRepairArchiveOpen, &FArc);
  const bool replacesArchive = FOutputFileName.empty() || SameFile(files, FOutputFileName, archiveName);
  const std::string probeName = replacesArchive ? archiveName : FOutputFileName;
  // A link is followed: the file it names is repaired or replaced, never the link.
  const std::string target = files.ResolveLinks(platform::ExpandFileName(probeName));

  // The archive is replaced by a rename: it must be writable by us, as a write of
  // it would need, and the folder must take a new file.  The output has no name
  // until it is whole, so a repair killed on the way leaves nothing behind.
  std::unique_ptr<TZAUnpublishedFile> output;
  try {
    if (replacesArchive) files.OpenFile(archiveName, fmOpenReadWrite | fmShareExclusive);
    output = files.CreateFileToPublish(target);
  } catch (const EStreamError&) {
    throw EZAException(NativeRepairOutputLocked, &FArc, probeName);
  }

  TZARepairResult result;
  bool flushedByCommit = false;
  std::optional<TZAArchiveStamp> readStamp;
  {
    const TRestore<bool> corrupted(FArc.FState->FOpenCorruptedArchives, true);
    OpenArchiveToRepair();
    // The archive as it was read: a repair in place replaces only that.
    if (FArc.FOpenArchive->FArchiveStamp) readStamp = *FArc.FOpenArchive->FArchiveStamp;
    try {
      // Read whole as it stood: no commit rewrites it under the repair.
      const TZAArchiveReadLock reading = FArc.ReadLock(false);
      // Every item the archive holds is taken, the directory's and those it lost.
      const int foundFrom = FArc.DMHandle->JoinLocalHeaders();
      const std::unique_ptr<TZAUnpublishedFile> scratch = MakeScratchFile();
      // The repair's progress is its output's; reading the damaged archive is silent.
      const TRestore<bool> quiet(FArc.FState->FTally.Enabled, false);
      // The damaged archive does not change while it is repaired: one reader, whose
      // buffered block serves the headers and data of many small items, reads it all.
      FArc.StartOperation();
      TStream& archive = *FArc.ReadingStream();
      // Its items as the plans and checks read them.
      const TZARepairSource source = FArc.RepairSource(FContext);
      FSource = &source;
      TCursor cursor{archive, scratch->Stream(), result, TZARepairAhead::Start(source), foundFrom};
      // The first checks run while the output's directory is filled.
      if (cursor.Ahead) cursor.Ahead->Begin();
      // Damaged items are written anew with the damaged archive's archiver's
      // settings; what goes wrong while the output is written is the repair's
      // caller's to hear.
      TZARepairOutput out(FContext.Events, files, FContext.Options, FArc.Settings(), target);
      // A new file of the repair's own that nobody sees before it is published: its
      // commit has no old bytes to keep a journal of.
      out.Open(output->Stream());
      out.Dir().ArchiveComment = FArc.DMHandle->ArchiveComment;
      out.BeginUpdate();
      try {
        EnterItems(out, archive);
      } catch (...) {
        out.CancelUpdate();
        throw;
      }
      // Checks run on ahead while the commit writes the records of the items before.
      TZACommitHooks hooks;
      hooks.SettleItem = [&](int Index) { return SettleItem(out, Index, cursor); };
      out.Commit(std::move(hooks));
      flushedByCommit = cursor.Taken > 0;
      // An item whose record could not be written was reported by the commit and
      // left out; copied records name their source, recovered ones have none.
      const TZADirArray& written = out.Dir().CDir;
      const int writtenCount = written.Count();
      CloseSettledItem(cursor, writtenCount > cursor.SettledIndex);
      result.Lost += cursor.Taken - writtenCount;
      result.Copied = 0;
      result.Recovered = 0;
      for (int i = 0; i < writtenCount; ++i)
        ++(written.GetItemPtr(i)->Work().SrcFileName.empty() ? result.Recovered : result.Copied);
      out.Close();
      // Nothing of the archive made it: it is not replaced by an empty one.
      if ((cursor.Taken > 0 || result.Lost > 0) && writtenCount == 0)
        throw NoItemFound(FArc.FState->FFileName, "holds no item that could be copied or recovered");
    } catch (...) {
      FArc.CloseArchive();
      throw;
    }
    FArc.CloseArchive();
  }

  // The commit of an output with items flushed it; one without is flushed here.
  if (!flushedByCommit && !output->Stream().Flush()) throw EZAException(NativeRepairOutputLocked, &FArc, probeName);
  // Held until the output stands in the archive's place.
  const std::unique_ptr<TStream> locked = replacesArchive ? LockArchiveAsRead(readStamp) : nullptr;
  if (!output->Publish(target)) throw EZAException(NativeRepairOutputLocked, &FArc, probeName);
  files.SyncFolder(platform::ExtractFilePath(target));
  return result;
}

std::unique_ptr<TStream> TZARepairer::LockArchiveAsRead(const std::optional<TZAArchiveStamp>& ReadStamp) {
  const std::string& archiveName = FArc.FState->FFileName;
  std::unique_ptr<TStream> archive;
  try {
    archive = FContext.Files.OpenFile(archiveName, fmOpenReadWrite | fmShareDenyNone);
  } catch (const EStreamError&) {
    throw EZAArchiveChanged(archiveName, &FArc);
  }
  if (!LockArchiveForWriting(FContext.Files, *archive, FArc.FState->FBusyTimeout))
    throw EZAArchiveBusy::BeingRead(archiveName, &FArc);
  // Unlocked as the stream is freed.
  if (!ReadStamp || !ReadStamp->Matches(FContext.Files, *archive, archiveName))
    throw EZAArchiveChanged(archiveName, &FArc);
  return archive;
}

void TZARepairer::OpenArchiveToRepair() {
  // A set of volumes is repaired nowhere: its items lie in files the repair does
  // not read, and one volume replaced would break the set.  Its volumes other than
  // the last are known by their names beside the last, Info-ZIP's first volume by
  // the split marker it begins with (a data descriptor's signature, which no
  // single archive begins with); a plain cut ("x.001") is read whole, but is a set
  // all the same.  All of them are told before the open, which would take such a
  // volume for a damaged archive.
  const std::string& name = FArc.FState->FFileName;
  const auto refused = [&] { return SpannedArchiveRefused(&FArc, name, "RepairArchive"); };
  if (IsVolumeBesideItsSet(FContext.Files, name) || !TZAJoinedStream::PieceNames(FContext.Files, name).empty() ||
      BeginsWithSplitMarker())
    throw refused();
  try {
    try {
      FArc.OpenArchive(fmOpenRead | fmShareDenyNone);
    } catch (const EZAException& e) {
      if (e.NativeError() != NativeArchiveDamaged && e.NativeError() != NativeNoZip64EndRecord) throw;
      // A directory that cannot be used at all (records that overlap, a Zip64 end
      // record that is not where its locator says) leaves the local headers.
      const TRestore<bool> rebuild(FArc.FState->FRebuildDirectory, true);
      FArc.OpenArchive(fmOpenRead | fmShareDenyNone);
    }
  } catch (const EZAUnsupported&) {
    // The reader meets the end record of a multi-volume archive.
    throw refused();
  }
  // The last volume says so itself.
  if (FArc.SpansVolumes()) {
    FArc.CloseArchive();
    throw refused();
  }
}

bool TZARepairer::BeginsWithSplitMarker() const {
  std::unique_ptr<TStream> file;
  try {
    file = FContext.Files.OpenFile(FArc.FState->FFileName, fmOpenRead | fmShareDenyNone);
  } catch (const EStreamError&) {
    return false;  // the open to come says why
  }
  uint8_t first[4] = {};
  return file->Read(first, sizeof first) == sizeof first &&
         TZAByteReader(first, sizeof first).GetU32() == DataDescriptorSignature;
}

std::unique_ptr<TZAUnpublishedFile> TZARepairer::MakeScratchFile() const {
  const std::string& tempDir = FArc.FState->FTempDir;
  try {
    return FContext.Files.CreateUnpublishedFile(tempDir);
  } catch (const EStreamError&) {
    const std::string folder = tempDir.empty() ? platform::GetTempDir() : tempDir;
    throw EZAException(NativeCannotCreateFile, &FArc, ZAIncludeTrailingBackslash(folder) + "FC*");
  }
}

// ------------------------------------------------------------------ the items

void TZARepairer::EnterItems(TZARepairOutput& Output, TStream& Archive) {
  const TZADirArray& items = FArc.DMHandle->CDir;
  for (int i = 0; i < items.Count(); ++i) EnterCopiedItem(Output, i, Archive);
}

void TZARepairer::EnterCopiedItem(TZARepairOutput& Output, int ItemNo, TStream& Archive) {
  TDirItem item = RecordFromArchive(FArc.DMHandle->CDir, ItemNo, Archive, FArc.FState->FFileName);
  // A record that holds data is the file they make it, whatever its attributes claim:
  // its copy says so to every reader.
  if (!IsFolderItem(item))
    item.CentralDir.externalAttr = FileAttributesOf(item.CentralDir.versionMadeBy, item.CentralDir.externalAttr);
  // Appended whatever its name: items of one name all reach the output.
  TZADirArray& dir = Output.Dir().CDir;
  const int k = dir.Count();
  dir.SetItemCount(k + 1);
  dir.SetItem(k, std::move(item));
}

void TZARepairer::CloseSettledItem(TCursor& Cursor, bool Written) {
  if (Cursor.SettledIndex < 0) return;
  const std::string& name = FArc.DMHandle->CDir.GetItemPtr(Cursor.SettledItem)->Name;
  if (!Written)
    Cursor.Result.LostNames.push_back(name);
  else if (Cursor.SettledDamaged)
    Cursor.Result.DamagedNames.push_back(name);
  Cursor.SettledIndex = -1;
}

bool TZARepairer::SettleItem(TZARepairOutput& Output, int Index, TCursor& Cursor) {
  // The commit left out the item settled last when this one takes its place.
  CloseSettledItem(Cursor, Index > Cursor.SettledIndex);
  const int i = Cursor.Next++;
  // The commit counted the item's work as a copy's: an item left out or written
  // anew counts what it is.
  const uint64_t counted = EffectiveCompressedSize(*Output.Dir().CDir.GetItemPtr(Index));
  const auto leaveOut = [&] {
    Output.Tally().TotalSize = RemoveWork(Output.Tally().TotalSize, counted);
    --Output.Tally().FileCount;
    return false;
  };
  const int64_t offset = EffectiveLocalHeaderOffset(*FArc.DMHandle->CDir.GetItemPtr(i));
  // Inside the record copied last: there already, neither taken nor lost.
  if (i >= Cursor.FoundFrom && offset > Cursor.CopiedStart && offset < Cursor.CopiedEnd) return leaveOut();
  FContext.Cancel.Reset();
  std::optional<TZARepairPlan> planned = Cursor.Ahead ? Cursor.Ahead->Reach(i) : std::nullopt;
  TZARepairPlan plan = planned ? std::move(*planned) : TZARepairPlanner(*FSource).PlanRepairItem(Cursor.Archive, i);
  TZARepairRoad road = plan.Road;
  if (road == TZARepairRoad::Recover && TakesLocalClaims(Output, Index, i, Cursor.Archive)) {
    // Its record lies whole and its data passed their check as plain data.
    plan = TZARepairPlanner(*FSource).PlanRepairItem(Cursor.Archive, i);
    plan.Passed = true;
    road = plan.Road;
  }
  const bool checked = road == TZARepairRoad::Check;
  // A check that failed ahead is made again here: its outcome is this road's.
  if (checked)
    road = plan.Passed.value_or(false) || TZARepairPlanner(*FSource).PassesDataCheck(i) ? TZARepairRoad::Copy : TZARepairRoad::Recover;
  if (road == TZARepairRoad::Copy) {
    // The items whose headers lie in a record its data fill are that record's bytes
    // (an archive stored in an item), passed by; a record copied unchecked (another
    // password, a method not decoded here) may claim more bytes than its data have,
    // and the items in those bytes are taken on their own.
    if (checked) {
      Cursor.CopiedStart = offset;
      Cursor.CopiedEnd = *plan.RecordEnd;
    }
    ++Cursor.Taken;
    Cursor.SettledIndex = Index;
    Cursor.SettledItem = i;
    Cursor.SettledDamaged = false;
    return true;
  }
  const TRecovery recovery = EnterRecoveredItem(Output, Index, i, Cursor.Scratch);
  if (recovery == TRecovery::Lost) {
    ++Cursor.Result.Lost;
    Cursor.Result.LostNames.push_back(FArc.DMHandle->CDir.GetItemPtr(i)->Name);
    return leaveOut();
  }
  ++Cursor.Taken;
  Cursor.SettledIndex = Index;
  Cursor.SettledItem = i;
  Cursor.SettledDamaged = recovery == TRecovery::Damaged;
  const int64_t rest = RemoveWork(Output.Tally().TotalSize, counted);
  Output.Tally().TotalSize = AddWork(rest, EffectiveUncompressedSize(*Output.Dir().CDir.GetItemPtr(Index)));
  return true;
}

namespace {

// What a local header tells alone of its item: that it is plain, and the CRC-32
// and sizes it does not leave to a descriptor or a Zip64 block.  Central holds the
// directory's claims, which stand where the header tells nothing.
TZAZipCentralDir LocalClaims(const TZALocalRecord& Local, TZAZipCentralDir Central) {
  const TZALocalFileHeader& header = Local.Header;
  if ((header.genPurposeFlag & FlagEncrypted) == 0)
    Central.genPurposeFlag &= static_cast<uint16_t>(~FlagEncrypted);
  const bool sized = !Local.HasDataDescriptor() && header.compSize != Zip64Escape32 &&
                     header.unCompSize != Zip64Escape32 && Central.compSize != Zip64Escape32 &&
                     Central.unCompSize != Zip64Escape32;
  if (sized) {
    Central.crc32 = header.crc32;
    Central.compSize = header.compSize;
    Central.unCompSize = header.unCompSize;
  }
  return Central;
}

// A record that leaves its sizes to a data descriptor: the compressed size of the
// descriptor with which the record ends where the next record begins, in place of
// the directory's (see SoundCompressedSize).
void TakeDescribedSize(TStream& Archive, const TZALocalRecord& Local, int64_t NextRecord, TZAZipCentralDir& Claims) {
  if (!Local.HasDataDescriptor() || Claims.compSize == Zip64Escape32) return;
  const std::optional<uint64_t> size = SoundCompressedSize(Archive, Local, Claims.compSize, NextRecord);
  if (size && *size < Zip64Escape32) Claims.compSize = static_cast<uint32_t>(*size);
}

bool SameClaims(const TZAZipCentralDir& A, const TZAZipCentralDir& B) {
  return A.genPurposeFlag == B.genPurposeFlag && A.crc32 == B.crc32 && A.compSize == B.compSize &&
         A.unCompSize == B.unCompSize;
}

void TakeClaims(TZAZipCentralDir& To, const TZAZipCentralDir& From) {
  To.genPurposeFlag = From.genPurposeFlag;
  To.crc32 = From.crc32;
  To.compSize = From.compSize;
  To.unCompSize = From.unCompSize;
}

}  // namespace

bool TZARepairer::TakesLocalClaims(TZARepairOutput& Output, int Index, int ItemNo, TStream& Archive) {
  TDirItem& item = *FArc.DMHandle->CDir.GetItemPtr(ItemNo);
  if (item.CompressionMethod != MethodStored && item.CompressionMethod != MethodDeflated) return false;
  TZALocalRecord local;
  if (!ReadLocalRecord(Archive, EffectiveLocalHeaderOffset(item), local)) return false;
  const TZAZipCentralDir central = item.CentralDir;
  TZAZipCentralDir claims = LocalClaims(local, central);
  TakeDescribedSize(Archive, local, NextRecordStart(local.Offset, Archive), claims);
  if (SameClaims(claims, central)) return false;
  // Taken only when the record then lies whole and its data pass their check:
  // encrypted data, or data cut at another size, inflate to the CRC-32 by no chance
  // worth naming.
  TakeClaims(item.CentralDir, claims);
  const TZARepairPlanner planner(*FSource);
  if (planner.PlanRepairItem(Archive, ItemNo).Road != TZARepairRoad::Check || !planner.PassesDataCheck(ItemNo)) {
    TakeClaims(item.CentralDir, central);
    return false;
  }
  // The commit counted the copy's work by the size it was entered with.
  TDirItem& copy = *Output.Dir().CDir.GetItemPtr(Index);
  int64_t& total = Output.Tally().TotalSize;
  total = AddWork(RemoveWork(total, EffectiveCompressedSize(copy)), EffectiveCompressedSize(item));
  TakeClaims(copy.CentralDir, claims);
  return true;
}

int64_t TZARepairer::NextRecordStart(int64_t Offset, TStream& Archive) {
  if (FRecordStarts.empty()) {
    const TZADirArray& dir = FArc.DMHandle->CDir;
    FRecordStarts.reserve(static_cast<size_t>(dir.Count()) + 2);
    for (int i = 0; i < dir.Count(); ++i) FRecordStarts.push_back(EffectiveLocalHeaderOffset(*dir.GetItemPtr(i)));
    FRecordStarts.push_back(FArc.DMHandle->CentralDirOffset);
    FRecordStarts.push_back(Archive.Size());
    std::sort(FRecordStarts.begin(), FRecordStarts.end());
  }
  const auto next = std::upper_bound(FRecordStarts.begin(), FRecordStarts.end(), Offset);
  return next == FRecordStarts.end() ? Archive.Size() : *next;
}

TZAAction TZARepairer::AskAboutDamagedItem(const TDirItem& Item, const EZAException& Failure) {
  TZAAction action = fxaIgnore;
  const std::vector<TZAByteRange> unreadable = UnreadableBytesOf(Item);
  const std::string message =
      unreadable.empty() ? std::string(Failure.what())
                         : EZAException(Failure.NativeError(), &FArc,
                                        TZAMessageText{"Item \"" + Item.Name + "\" of \"" +
                                                       FArc.FState->FFileName + "\" cannot be read whole: " +
                                                       UnreadableBytesText(unreadable) + " (" +
                                                       std::strerror(EIO) + ")"})
                               .what();
  FHooks.AskAboutDamagedItem(Item.Name, poExtract, Failure.NativeError(), Failure.ErrorCode(), message, action);
  return action;
}

std::vector<TZAByteRange> TZARepairer::UnreadableBytesOf(const TDirItem& Item) const {
  // As far as its record can reach: its header, name, extra area, data and a
  // descriptor behind them.
  constexpr auto DescriptorReach = static_cast<int64_t>(DataDescriptorSignatureSize + DataDescriptorFieldsSize64);
  const int64_t start = EffectiveLocalHeaderOffset(Item);
  const uint64_t data = std::min<uint64_t>(EffectiveCompressedSize(Item), INT64_MAX / 2);
  const int64_t end = start + static_cast<int64_t>(LocalHeaderRecordSize) + Item.CentralDir.nameLength +
                      Item.CentralDir.extraLength + static_cast<int64_t>(data) + DescriptorReach;
  std::vector<TZAByteRange> met;
  for (const TZAByteRange& range : FArc.DMHandle->Unreadable)
    if (range.From < end && start < range.To) met.push_back(range);
  return met;
}

TZARepairer::TRecovery TZARepairer::EnterRecoveredItem(TZARepairOutput& Output, int Index, int ItemNo,
                                                       TStream& Scratch) {
  const TDirItem source = FArc.DMHandle->CDir.GetItem(ItemNo);
  const bool folder = IsFolderItem(source);
  int64_t start = 0;
  int64_t count = 0;
  bool damaged = false;
  for (;;) {
    try {
      // A new item needs a name ("/" names nothing once its separators go).
      if (StoresAsBlank(source.Name)) throw EZAException(NativeBlankFileName, &FArc);
      if (!folder) {
        // Without its local header no byte of the item can be found.
        TZALocalRecord local;
        if (!ReadLocalRecord(*FArc.ReadingStream(), EffectiveLocalHeaderOffset(source), local))
          throw EZAException(NativeBadItemData, &FArc);
        start = Scratch.Size();
        Scratch.SetPosition(start);
        FContext.Cancel.Reset();
        damaged = ReadSourceItem(*FSource, ItemNo, Scratch, TZASourceRead::Recover) != TZAItemRead::Passed;
        count = Scratch.Size() - start;
        if (count == 0 && EffectiveUncompressedSize(source) > 0) throw EZAException(NativeBadItemData, &FArc);
      }
    } catch (const EZAException& e) {
      const TZAAction action = AskAboutDamagedItem(source, e);
      if (action == fxaAbort) throw;
      if (action == fxaRetry) continue;
      return TRecovery::Lost;
    }
    if (!damaged) break;
    // Kept as far as it goes, and told: its new CRC-32 will vouch for damaged data.
    const EZAException failure(NativeBadItemData, &FArc);
    const TZAAction action = AskAboutDamagedItem(source, failure);
    if (action == fxaAbort) throw failure;
    if (action != fxaRetry) break;
  }

  TZADirArray& dir = Output.Dir().CDir;
  const int k = Index;
  dir.SetItem(k, TDirItem{});
  dir.GetItemPtr(k)->Operation = poAdd;
  const uint32_t attributes = folder ? source.CentralDir.externalAttr | ItemFolderAttr
                                     : FileAttributesOf(source.CentralDir.versionMadeBy, source.CentralDir.externalAttr);
  Output.FillNewDirItem(k, source.Name, static_cast<int>(attributes), platform::DosToDateTime(ItemDosTime(source)));
  TDirItem& item = *dir.GetItemPtr(k);
  // An item that was not encrypted is not encrypted now.
  if ((source.CentralDir.genPurposeFlag & FlagEncrypted) == 0) {
    item.CentralDir.genPurposeFlag &= static_cast<uint16_t>(~FlagEncrypted);
    item.EditWork().Password.clear();
  }
  // Its own time, exactly, and its attributes and comment.
  item.CentralDir.lastModTime = source.CentralDir.lastModTime;
  item.CentralDir.lastModDate = source.CentralDir.lastModDate;
  item.CentralDir.externalAttr = attributes;
  item.CentralDir.internalAttr = source.CentralDir.internalAttr;
  item.SetComment(source.Comment());
  item.CentralDir.commentLength = static_cast<uint16_t>(std::min<size_t>(source.Comment().size(), MaxFieldLength16));
  if (folder) return TRecovery::Sound;
  item.SetSourceStream(std::make_unique<TZAStreamWindow>(Scratch, start, count));
  SetUncompressedSize(item, count);
  return damaged ? TRecovery::Damaged : TRecovery::Sound;
}
