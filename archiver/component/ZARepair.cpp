// Damaged archives: RepairArchive, which writes what can be found of an archive
// into a new one, and IsValidArchiveFile.
//
// A repair opens the archive read-only (its directory rebuilt from the local
// headers when it cannot be read) and fills the directory of a second archiver,
// written to a new file without a name beside the output's place, as one update.  Every
// item enters it as a copy of its record; its commit settles each item just before
// it writes it, in directory order, while the data checks of the items after it
// run on worker threads (ZARepairAhead.h), so checking, copying and writing go on
// at once:
//  - a sound item (its data pass their check, or cannot be checked here) is a
//    record copied byte for byte, through the same road as a merged record;
//  - a damaged item is extracted as far as its data go (ExtractCorruptedFiles)
//    into a scratch file and entered as a new item of those bytes, with its own
//    time and attributes;
//  - an item that yields nothing is lost.
// A damaged item, kept or lost, is reported through OnProcessFileFailure and named
// in the result: its new CRC-32 will vouch for whatever was extracted.  Without a
// handler the repair goes on, since damaged items are what it is there for.
// The one commit of that update writes every record and the directory once and
// flushes the file; only then is the file linked into the output's place.  The
// damaged archive is never written: whatever fails, it stays as it was, and the
// new file goes with the repair, killed or not.  A set of volumes is refused.
//
// A rebuilt directory holds the items of an archive stored inside an item too;
// when that item is copied whole, so are they, and they are not taken again.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "archiver/ZABaseArchiver.h"
#include "archiver/ZAErrorCodes.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/ZAUnsupported.h"
#include "archiver/component/ZARepairAhead.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/internal/format/ZAByteBuffer.h"
#include "archiver/internal/format/ZAExtraArea.h"
#include "archiver/internal/format/ZALocalRecord.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/internal/io/ZAJoinedStream.h"
#include "archiver/internal/support/ZAFileUtils.h"
#include "archiver/internal/support/ZAStreamWindow.h"
#include "archiver/state/ZAArchiverState.h"
#include "platform/DosTime.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Streams.h"

namespace {

bool SameFile(const std::string& A, const std::string& B) {
  const platform::FileFacts a = platform::GetFileFacts(A, true);
  const platform::FileFacts b = platform::GetFileFacts(B, true);
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

// Name is a volume of a split set ("x.z01", "x.Z02", ...) whose last volume
// ("x.zip") stands beside it.
bool IsVolumeBesideItsSet(const std::string& Name) {
  const std::string ext = platform::ExtractFileExt(Name);
  if (ext.size() < 4 || (ext[1] != 'z' && ext[1] != 'Z')) return false;
  if (!std::all_of(ext.begin() + 2, ext.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  const std::string base = Name.substr(0, Name.size() - ext.size());
  return platform::FileExists(base + ".zip") || platform::FileExists(base + ".ZIP");
}

// Name holds nothing but separators: a new item cannot be stored under it.
bool StoresAsBlank(const std::string& Name) {
  return std::all_of(Name.begin(), Name.end(), [](char c) { return c == '/' || c == '\\'; });
}

// Puts a value back when the scope ends, however it ends.
template <typename T>
class TRestore {
 public:
  TRestore(T& Field, T Value) : FField(Field), FSaved(Field) { Field = Value; }
  ~TRestore() { FField = FSaved; }
  TRestore(const TRestore&) = delete;
  TRestore& operator=(const TRestore&) = delete;

 private:
  T& FField;
  T FSaved;
};

}  // namespace

// ------------------------------------------------------------------ RepairArchive

// Where a repair stands as its commit settles the output's items one by one.
struct TZABaseArchiver::TZARepairCursor {
  TStream& Archive;  // the block-buffered reader of the damaged archive
  TStream& Scratch;  // the bytes of recovered items
  TZARepairResult& Result;
  std::unique_ptr<TZARepairAhead> Ahead;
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

TZARepairResult TZABaseArchiver::RepairArchive(const std::string& OutputFileName) {
  if (FState->FActive) throw EZAException(NativeRepairArchiveOpen, this);
  const bool replacesArchive = OutputFileName.empty() || SameFile(OutputFileName, FState->FFileName);
  const std::string probeName = replacesArchive ? FState->FFileName : OutputFileName;
  // A link is followed: the file it names is repaired or replaced, never the link.
  const std::string target = platform::ResolveLinks(platform::ExpandFileName(probeName));

  // The archive is replaced by a rename: it must be writable by us, as a write of
  // it would need, and the folder must take a new file.  The output has no name
  // until it is whole, so a repair killed on the way leaves nothing behind.
  std::unique_ptr<TZAUnpublishedFile> output;
  try {
    if (replacesArchive) FileSystem().OpenFile(FState->FFileName, fmOpenReadWrite | fmShareExclusive);
    output = FileSystem().CreateUnpublishedFile(platform::ExtractFilePath(target));
  } catch (const EStreamError&) {
    throw EZAException(NativeRepairOutputLocked, this, probeName);
  }

  TZARepairResult result;
  bool flushedByCommit = false;
  {
    const TRestore<bool> corrupted(FState->FOpenCorruptedArchives, true);
    OpenArchiveToRepair();
    try {
      const std::unique_ptr<TZAUnpublishedFile> scratch = MakeScratchFile();
      // The repair's progress is its output's; reading the damaged archive is silent.
      const TRestore<bool> quiet(FState->FProgressEnabled, false);
      // The damaged archive does not change while it is repaired: one reader, whose
      // buffered block serves the headers and data of many small items, reads it all.
      StartOperation();
      TStream& archive = *ReadingStream();
      TZARepairCursor cursor{archive, scratch->Stream(), result, TZARepairAhead::Start(*this)};
      // The first checks run while the output's directory is filled.
      if (cursor.Ahead) cursor.Ahead->Begin();
      TZABaseArchiver out(nullptr);
      PrepareRepairOutput(out, output->Stream(), target);
      out.BeginUpdate();
      try {
        EnterItemsForRepair(out, archive);
      } catch (...) {
        out.CancelUpdate();
        throw;
      }
      // Checks run on ahead while the commit writes the records of the items before.
      out.FSettleItem = [&](int Index) { return SettleRepairItem(out, Index, cursor); };
      out.EndUpdate();
      out.FSettleItem = nullptr;
      flushedByCommit = cursor.Taken > 0;
      // An item whose record could not be written was reported by the commit and
      // left out; copied records name their source, recovered ones have none.
      const TZADirArray& written = out.DMHandle->CDir;
      const int writtenCount = written.Count();
      CloseSettledItem(cursor, writtenCount > cursor.SettledIndex);
      result.Lost += cursor.Taken - writtenCount;
      result.Copied = 0;
      result.Recovered = 0;
      for (int i = 0; i < writtenCount; ++i)
        ++(written.GetItemPtr(i)->Work().SrcFileName.empty() ? result.Recovered : result.Copied);
      out.CloseArchive();
      // Nothing of the archive made it: it is not replaced by an empty one.
      if ((cursor.Taken > 0 || result.Lost > 0) && writtenCount == 0)
        throw EZAException(NativeInvalidArchiveFile, nullptr);
    } catch (...) {
      CloseArchive();
      throw;
    }
    CloseArchive();
  }

  // The commit of an output with items flushed it; one without is flushed here.
  if (!flushedByCommit && !output->Stream().Flush()) throw EZAException(NativeRepairOutputLocked, this, probeName);
  if (!output->Publish(target)) throw EZAException(NativeRepairOutputLocked, this, probeName);
  FileSystem().SyncFolder(platform::ExtractFilePath(target));
  return result;
}

void TZABaseArchiver::OpenArchiveToRepair() {
  // A set of volumes is repaired nowhere: its items lie in files the repair does
  // not read, and one volume replaced would break the set.  Its volumes other than
  // the last are known by their names beside the last, Info-ZIP's first volume by
  // the split marker it begins with (a data descriptor's signature, which no
  // single archive begins with); a plain cut ("x.001") is read whole, but is a set
  // all the same.  All of them are told before the open, which would take such a
  // volume for a damaged archive.
  if (IsVolumeBesideItsSet(FState->FFileName) || !TZAJoinedStream::PieceNames(FileSystem(), FState->FFileName).empty() ||
      BeginsWithSplitMarker())
    throw EZAException(NativeModifySpanning, this);
  try {
    OpenArchive(fmOpenRead | fmShareDenyNone);
  } catch (const EZAUnsupported&) {
    // The reader meets the end record of a multi-volume archive.
    throw EZAException(NativeModifySpanning, this);
  }
  // The last volume says so itself.
  if (SpansVolumes()) {
    CloseArchive();
    throw EZAException(NativeModifySpanning, this);
  }
}

bool TZABaseArchiver::BeginsWithSplitMarker() const {
  std::unique_ptr<TStream> file;
  try {
    file = FileSystem().OpenFile(FState->FFileName, fmOpenRead | fmShareDenyNone);
  } catch (const EStreamError&) {
    return false;  // the open to come says why
  }
  uint8_t first[4] = {};
  return file->Read(first, sizeof first) == sizeof first &&
         TZAByteReader(first, sizeof first).GetU32() == DataDescriptorSignature;
}

std::unique_ptr<TZAUnpublishedFile> TZABaseArchiver::MakeScratchFile() const {
  try {
    return FileSystem().CreateUnpublishedFile(FState->FTempDir);
  } catch (const EStreamError&) {
    const std::string folder = FState->FTempDir.empty() ? platform::GetTempDir() : FState->FTempDir;
    throw EZAException(NativeCannotCreateFile, this, ZAIncludeTrailingBackslash(folder) + "FC*");
  }
}

void TZABaseArchiver::EnterItemsForRepair(TZABaseArchiver& Output, TStream& Archive) {
  const TZADirArray& items = DMHandle->CDir;
  for (int i = 0; i < items.Count(); ++i) EnterCopiedItem(Output, i, Archive);
}

void TZABaseArchiver::CloseSettledItem(TZARepairCursor& Cursor, bool Written) {
  if (Cursor.SettledIndex < 0) return;
  const std::string& name = DMHandle->CDir.GetItemPtr(Cursor.SettledItem)->Name;
  if (!Written)
    Cursor.Result.LostNames.push_back(name);
  else if (Cursor.SettledDamaged)
    Cursor.Result.DamagedNames.push_back(name);
  Cursor.SettledIndex = -1;
}

bool TZABaseArchiver::SettleRepairItem(TZABaseArchiver& Output, int Index, TZARepairCursor& Cursor) {
  // The commit left out the item settled last when this one takes its place.
  CloseSettledItem(Cursor, Index > Cursor.SettledIndex);
  const int i = Cursor.Next++;
  // The commit counted the item's work as a copy's: an item left out or written
  // anew counts what it is.
  const uint64_t counted = EffectiveCompressedSize(*Output.DMHandle->CDir.GetItemPtr(Index));
  const auto leaveOut = [&] {
    Output.FState->FProcessedFilesTotalSize = RemoveWork(Output.FState->FProcessedFilesTotalSize, counted);
    --Output.FState->FProcessedFileCount;
    return false;
  };
  const int64_t offset = EffectiveLocalHeaderOffset(*DMHandle->CDir.GetItemPtr(i));
  // Inside the record copied last: there already, neither taken nor lost.
  if (offset > Cursor.CopiedStart && offset < Cursor.CopiedEnd) return leaveOut();
  ClearItemStops();
  std::optional<TZARepairPlan> planned = Cursor.Ahead ? Cursor.Ahead->Reach(i) : std::nullopt;
  const TZARepairPlan plan = planned ? std::move(*planned) : PlanRepairItem(Cursor.Archive, i);
  TZARepairRoad road = plan.Road;
  const bool checked = road == TZARepairRoad::Check;
  // A check that failed ahead is made again here: its outcome is this road's.
  if (checked)
    road = plan.Passed.value_or(false) || PassesDataCheck(i) ? TZARepairRoad::Copy : TZARepairRoad::Recover;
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
  const TZARecovery recovery = EnterRecoveredItem(Output, Index, i, Cursor.Scratch);
  if (recovery == TZARecovery::Lost) {
    ++Cursor.Result.Lost;
    Cursor.Result.LostNames.push_back(DMHandle->CDir.GetItemPtr(i)->Name);
    return leaveOut();
  }
  ++Cursor.Taken;
  Cursor.SettledIndex = Index;
  Cursor.SettledItem = i;
  Cursor.SettledDamaged = recovery == TZARecovery::Damaged;
  Output.FState->FProcessedFilesTotalSize = AddWork(RemoveWork(Output.FState->FProcessedFilesTotalSize, counted),
                                            EffectiveUncompressedSize(*Output.DMHandle->CDir.GetItemPtr(Index)));
  return true;
}

void TZABaseArchiver::ClearItemStops() {
  FProgressCancel = false;
}

void TZABaseArchiver::PrepareRepairOutput(TZABaseArchiver& Output, TStream& Stream, const std::string& Name) {
  Output.SetFileSystem(FState->FFileSystem);
  // The name its messages give; it writes to Stream alone.
  Output.SetFileName(Name);
  Output.SetTempDir(FState->FTempDir);
  Output.SetOptions(FState->FOptions);
  // The output takes the archive's place only once it is on the medium, whatever
  // the caller asks of the flushes of its own updates.
  Output.FState->FOptions.SetFlushBuffers(true);
  Output.FState->isZIPFormat = FState->isZIPFormat;
  // Damaged items are written anew with this archiver's settings.
  Output.FPassword = FPassword;
  Output.FZACryptoAlgorithm = FZACryptoAlgorithm;
  Output.FCompressionAlgorithm = FCompressionAlgorithm;
  Output.FCompressionMode = FCompressionMode;
  Output.FCompressionLevel = FCompressionLevel;
  Output.FCompressionMethod = FCompressionMethod;
  Output.FState->FUnicodeFilenames = FState->FUnicodeFilenames;
  // What goes wrong while the output is written is this archiver's caller's to hear.
  Output.OnProcessFileFailure = [this](TZABaseArchiver*, const std::string& FileName, TZAProcessOperation Operation,
                                       int NativeError, int ErrorCode, const std::string& ErrorMessage,
                                       TZAAction& Action) {
    RunHandler(&TZABaseArchiver::DoProcessFileFailure, FileName, Operation, NativeError, ErrorCode, ErrorMessage, Action);
  };
  Output.OnDiskFull = [this](TZABaseArchiver*, int VolumeNumber, const std::string& VolumeFileName, bool& Cancel) {
    RunHandler(&TZABaseArchiver::DoDiskFull, VolumeNumber, VolumeFileName, Cancel);
  };
  // A new file of the repair's own that nobody sees before it is published: its
  // commit has no old bytes to keep a journal of.
  Output.OpenArchive(&Stream, true);
  Output.DMHandle->ArchiveComment = DMHandle->ArchiveComment;
}

// ------------------------------------------------------------------ one item

std::optional<int64_t> TZABaseArchiver::WholeRecordEnd(TStream& Archive, int ItemNo) {
  const TDirItem& item = *DMHandle->CDir.GetItemPtr(ItemNo);
  TZALocalRecord local;
  const uint32_t signature = FState->isZIPFormat ? ZipLocalHeaderSignature : NativeLocalHeaderSignature;
  if (!ReadLocalRecord(Archive, EffectiveLocalHeaderOffset(item), local) || local.Header.signature != signature)
    return std::nullopt;
  if (!LocalRecordAgrees(local, CentralClaimsOf(item))) return std::nullopt;
  // A record is copied as it lies only when readers take its header as it lies:
  // its extra area a run of whole blocks, and the flags readers compare with the
  // directory's (encryption, a UTF-8 name) the same.
  if (!IsWholeExtraArea(local.Extra)) return std::nullopt;
  constexpr uint16_t comparedFlags = FlagEncrypted | FlagUtf8Name;
  if ((local.Header.genPurposeFlag & comparedFlags) != (item.CentralDir.genPurposeFlag & comparedFlags))
    return std::nullopt;
  const std::optional<TZALocalSpan> span = MeasureLocalRecord(Archive, local, EffectiveCompressedSize(item));
  if (!span) return std::nullopt;
  return span->End();
}

TZABaseArchiver::TZARepairPlan TZABaseArchiver::PlanRepairItem(TStream& Archive, int ItemNo) {
  TZARepairPlan plan;
  plan.RecordEnd = WholeRecordEnd(Archive, ItemNo);
  plan.Road = RepairRoadBeforeCheck(Archive, ItemNo, plan.RecordEnd);
  return plan;
}

// Copy what passes its check, and what cannot be checked here (kept as it is,
// nothing lost); recover what fails.
TZABaseArchiver::TZARepairRoad TZABaseArchiver::RepairRoadBeforeCheck(TStream& Archive, int ItemNo,
                                                                      const std::optional<int64_t>& RecordEnd) {
  if (!FState->isZIPFormat || !RecordEnd) return TZARepairRoad::Recover;
  const TDirItem& item = *DMHandle->CDir.GetItemPtr(ItemNo);
  const bool decodable = item.CompressionMethod == MethodStored || item.CompressionMethod == MethodDeflated;
  if (IsFolderItem(item)) {
    // A folder holds nothing: a record that claims data, a CRC-32 or encryption is
    // written anew as the folder it is.  An empty deflate stream (Java writes one
    // for a folder) goes through the check.
    const bool claims = item.CentralDir.crc32 != 0 || EffectiveUncompressedSize(item) != 0 ||
                        (item.CentralDir.genPurposeFlag & FlagEncrypted) != 0;
    if (EffectiveCompressedSize(item) == 0 && !claims) return TZARepairRoad::Copy;
    if (claims || !decodable) return TZARepairRoad::Recover;
    return TZARepairRoad::Check;
  }
  if (!decodable) return TZARepairRoad::Copy;
  if ((item.CentralDir.genPurposeFlag & FlagEncrypted) != 0) {
    try {
      // Encrypted with another password: it stays readable with that one.
      if (FPassword.empty() || !EncryptionHeaderAccepts(ItemNo, FPassword, &Archive)) return TZARepairRoad::Copy;
    } catch (const EZAException&) {
      return TZARepairRoad::Recover;
    }
  }
  return TZARepairRoad::Check;
}

bool TZABaseArchiver::PassesDataCheck(int ItemNo) {
  const TRestore<bool> strict(FState->FExtractCorruptedFiles, false);
  const TRestore<bool> filled(FDataMustFill, true);
  try {
    TNullStream nothing;
    ExtractItemToStream(ItemNo, nothing, 0, 0, &FPassword);
  } catch (const EZAException&) {
    return false;
  } catch (const EStreamError&) {
    return false;
  }
  return true;
}

void TZABaseArchiver::EnterCopiedItem(TZABaseArchiver& Output, int ItemNo, TStream& Archive) {
  TDirItem item = DMHandle->CDir.GetItem(ItemNo);
  item.Tagged = false;
  item.Modified = true;
  item.Operation = poMerge;
  item.SnapshotIndex = -1;
  item.EditWork().SrcFileName = FState->FFileName + "/" + item.Name;
  item.SetSourceStream(&Archive, false);
  // Appended whatever its name: items of one name all reach the output.
  TZADirArray& dir = Output.DMHandle->CDir;
  const int k = dir.Count();
  dir.SetItemCount(k + 1);
  dir.SetItem(k, std::move(item));
}

TZAAction TZABaseArchiver::AskAboutDamagedItem(const std::string& Name, const EZAException& Failure) {
  const TRestore<bool> goesOn(FDamagedItemGoesOn, true);
  return AskFailure(Name, poExtract, Failure);
}

TZABaseArchiver::TZARecovery TZABaseArchiver::EnterRecoveredItem(TZABaseArchiver& Output, int Index, int ItemNo,
                                                                 TStream& Scratch) {
  const TDirItem source = DMHandle->CDir.GetItem(ItemNo);
  const bool folder = IsFolderItem(source);
  int64_t start = 0;
  int64_t count = 0;
  bool damaged = false;
  for (;;) {
    try {
      // A new item needs a name ("/" names nothing once its separators go).
      if (StoresAsBlank(source.Name)) throw EZAException(NativeBlankFileName, this);
      if (!folder) {
        // Without its local header no byte of the item can be found.
        TZALocalRecord local;
        if (!ReadLocalRecord(*ReadingStream(), EffectiveLocalHeaderOffset(source), local))
          throw EZAException(NativeBadItemData, this);
        start = Scratch.Size();
        Scratch.SetPosition(start);
        const TRestore<bool> lenient(FState->FExtractCorruptedFiles, true);
        ClearItemStops();
        damaged = !ExtractItemToStream(ItemNo, Scratch, 0, 0, &FPassword);
        count = Scratch.Size() - start;
        if (count == 0 && EffectiveUncompressedSize(source) > 0) throw EZAException(NativeBadItemData, this);
      }
    } catch (const EZAException& e) {
      const TZAAction action = AskAboutDamagedItem(source.Name, e);
      if (action == fxaAbort) throw;
      if (action == fxaRetry) continue;
      return TZARecovery::Lost;
    }
    if (!damaged) break;
    // Kept as far as it goes, and told: its new CRC-32 will vouch for damaged data.
    const EZAException failure(NativeBadItemData, this);
    const TZAAction action = AskAboutDamagedItem(source.Name, failure);
    if (action == fxaAbort) throw failure;
    if (action != fxaRetry) break;
  }

  TZADirArray& dir = Output.DMHandle->CDir;
  const int k = Index;
  dir.SetItem(k, TDirItem{});
  dir.GetItemPtr(k)->Operation = poAdd;
  const uint32_t attributes = source.CentralDir.externalAttr | (folder ? ItemFolderAttr : 0);
  // Every new item the output writes sets the output's method from its mode the way
  // of its own class, the base archiver's, which names no zip method: each
  // recovered item takes this archiver's, as the first did.
  Output.FCompressionMethod = FCompressionMethod;
  Output.FillNewDirItem(k, source.Name, false, static_cast<int>(attributes),
                        platform::DosToDateTime(ItemDosTime(source)), std::string());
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
  if (folder) return TZARecovery::Sound;
  item.SetSourceStream(std::make_unique<TZAStreamWindow>(Scratch, start, count));
  if (count < static_cast<int64_t>(Zip64Escape32)) {
    item.CentralDir.unCompSize = static_cast<uint32_t>(count);
  } else {
    item.bHugeFile = true;
    item.CentralDir.unCompSize = Zip64Escape32;
    item.EditZip64ExtInfo().uncompSize = count;
  }
  return damaged ? TZARecovery::Damaged : TZARecovery::Sound;
}

// ------------------------------------------------------------------ IsValidArchiveFile

bool TZABaseArchiver::IsValidArchiveFile() {
  if (FState->FActive) return true;
  if (!platform::FileExists(FState->FFileName)) return false;
  {
    const std::unique_ptr<TStream> stream = FileSystem().OpenFile(FState->FFileName, fmOpenRead | fmShareDenyNone);
    const TRestore<bool> endRecordOnly(FState->FOpenCorruptedArchives, false);
    TZADirManager probe(stream.get(), false, *FState->FDirHost);
    if (probe.HasCentralDirEnd()) return true;
    try {
      probe.LoadDir();
    } catch (const EZAException&) {
      return false;
    } catch (const EStreamError&) {
      return false;
    }
    if (probe.CDir.Count() == 0) return false;
  }
  const TRestore<bool> corrupted(FState->FOpenCorruptedArchives, true);
  bool valid = true;
  try {
    OpenArchive(fmOpenRead | fmShareDenyNone);
    // Its items decide: the rebuilt directory is what makes such a file readable.
    TagItemsByMask("*.*", AnyItemSearchAttr, "");
    ProcessTaggedItems(poTest, -1);
  } catch (const std::exception&) {
    valid = false;
  }
  CloseArchive();
  return valid;
}
