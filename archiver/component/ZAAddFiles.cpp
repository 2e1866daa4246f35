// Adding to the open archive: AddFiles and MoveFiles run a disk search
// (TZADiskSearch) that enters what it finds here, and the items added from
// streams, buffers and strings.  Each public operation is an update of its own;
// the items entered here are written by its commit.
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "archiver/internal/support/ZAAnsiText.h"
#include "archiver/ZABaseArchiver.h"
#include "archiver/component/ZAArchiverEvents.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/internal/support/ZAFileUtils.h"
#include "archiver/internal/format/ZARecords.h"
#include "archiver/internal/support/ZAWildcard.h"
#include "archiver/internal/support/ZAStreamWindow.h"
#include "archiver/internal/support/ZASystemReason.h"
#include "archiver/operations/ZAOperationContext.h"
#include "archiver/operations/add/ZADiskSearch.h"
#include "archiver/operations/write/ZANewItemWriter.h"
#include "archiver/internal/io/ZAVolumeLedger.h"
#include "archiver/state/ZAArchiverState.h"
#include "platform/CodePages.h"
#include "platform/DosTime.h"
#include "platform/FileSystem.h"
#include "platform/Lock.h"
#include "platform/Paths.h"

namespace {

constexpr int AttrDirectory = platform::faDirectory;

std::string WithTrailingSlash(const std::string& Path) {
  return Path.empty() || Path.back() == '/' ? Path : Path + '/';
}

// The name an item from memory is stored under: "/" separators, no leading "/",
// and a folder's trailing "/".
std::string MemoryItemName(const std::string& FileName, bool IsFolder) {
  std::string name = FileName;
  for (char& c : name)
    if (c == '\\') c = '/';
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  while (!name.empty() && name.back() == '/') name.pop_back();
  if (IsFolder && !name.empty()) name += '/';
  return name;
}

// An empty exclusion mask excludes nothing.
TZAMaskList MaskListOf(const std::string& Mask) {
  return Mask.empty() ? TZAMaskList{} : TZAMaskList{Mask};
}

}  // namespace

// ------------------------------------------------------------------ public

void TZABaseArchiver::AddFiles() {
  AddOrMoveFiles(FState->FFileMasks, FState->FOptions.SearchAttr(), FState->FExclusionMasks, false);
}

void TZABaseArchiver::AddFiles(const std::string& FileMask, int SearchAttr,
                               const std::string& ExclusionMask) {
  AddOrMoveFiles({FileMask}, SearchAttr, MaskListOf(ExclusionMask), false);
}

void TZABaseArchiver::MoveFiles() {
  AddOrMoveFiles(FState->FFileMasks, FState->FOptions.SearchAttr(), FState->FExclusionMasks, true);
}

void TZABaseArchiver::MoveFiles(const std::string& FileMask, int SearchAttr,
                                const std::string& ExclusionMask) {
  AddOrMoveFiles({FileMask}, SearchAttr, MaskListOf(ExclusionMask), true);
}

// The four public forms differ only in where the masks come from and whether the
// sources go afterwards.  The lists are copied: a handler may change the archiver's
// own lists while the search runs.
void TZABaseArchiver::AddOrMoveFiles(TZAMaskList Masks, int SearchAttr, TZAMaskList Exclusions,
                                     bool Move) {
  CheckNoChangeFromHandler(Move ? "MoveFiles" : "AddFiles");
  CheckActive();
  CheckModifySpanning();
  RunAsUpdate([&] { InternalAddFiles(Masks, SearchAttr, Exclusions, Move, FState->FOptions.Recurse()); });
}

void TZABaseArchiver::AddFromStream(const std::string& FileName, TStream* Stream,
                                    bool CopyToBuffer, int64_t Position, int64_t Count, int Attr,
                                    time_t DateTime) {
  CheckNoChangeFromHandler("AddFromStream");
  InternalAddFromStream(FileName, Stream, CopyToBuffer, false, Position, Count, Attr, DateTime);
}

void TZABaseArchiver::AddFromBuffer(const std::string& FileName, const void* Buffer,
                                    int64_t Count, int Attr, time_t DateTime) {
  CheckNoChangeFromHandler("AddFromBuffer");
  auto stream = std::make_unique<TMemoryStream>();
  if (Count > 0) stream->WriteBuffer(Buffer, Count);
  InternalAddFromStream(FileName, stream.release(), false, true, 0, Count, Attr, DateTime);
}

void TZABaseArchiver::AddFromString(const std::string& FileName, const std::string& Text, int Attr,
                                    time_t DateTime) {
  CheckNoChangeFromHandler("AddFromString");
  CheckActive();
  auto stream = std::make_unique<TStringStream>(ItemTextBytes(Text, FileName, this));
  const int64_t size = stream->Size();
  InternalAddFromStream(FileName, stream.release(), false, true, 0, size, Attr, DateTime);
}

// ------------------------------------------------------------------ from memory

namespace {

// A caller's stream is read from its start (or the part the call chose) and put
// back where the caller had it, at once when copied, else at the commit: one that
// cannot seek could be read once and never put back, and is refused before anything
// is written.  So is the archive itself, unless copied now: read at the commit,
// while the archive is rewritten, it would give bytes that are no longer there.
void CheckCallerSource(TZAFileSystem& Files, TStream& Stream, bool CopyNow, const std::string& ItemName,
                       const std::string& ArchiveName, const TComponent* Owner) {
  try {
    static_cast<void>(Stream.Position());
  } catch (const EStreamError& e) {
    throw WithSystemReason(NativeCannotOpenSource, Owner, ItemName,
                           std::string("the stream cannot seek (") + e.what() + ")");
  }
  if (CopyNow || ArchiveName.empty()) return;
  // A stream that is no file has no facts, and cannot be the archive.
  const platform::FileFacts source = Files.OpenFileFacts(Stream);
  if (!source.exists) return;
  const platform::FileFacts archive = Files.GetFileFacts(ArchiveName, true);
  if (archive.exists && source.device == archive.device && source.inode == archive.inode)
    throw WithSystemReason(NativeCannotOpenSource, Owner, ItemName,
                           "the stream is the archive itself, which the update rewrites");
}

}  // namespace

void TZABaseArchiver::InternalAddFromStream(const std::string& FileName, TStream* Stream,
                                            bool CopyToBuffer, bool Own, int64_t Position,
                                            int64_t Count, int Attr, time_t DateTime) {
  // A stream made for this call is freed on every way out unless an item takes it.
  std::unique_ptr<TStream> owned(Own ? Stream : nullptr);
  CheckActive();
  CheckModifySpanning();
  if (MemoryItemName(FileName, (Attr & AttrDirectory) != 0).empty())
    throw EZAException(NativeBlankFileName, this);
  if (!owned) CheckCallerSource(FileSystem(), *Stream, CopyToBuffer, FileName, FState->FFileName, this);
  RunAsUpdate([&] {
    const int index = AddOrReplaceDirItem(FileName, std::string(), nullptr, Attr, DateTime);
    if (index < 0) return;
    TDirItem* item = DMHandle->CDir.GetItemPtr(index);
    item->CentralDir.externalAttr = static_cast<uint32_t>(Attr);
    // A folder holds no data: bytes given for one are neither read nor stored (nor
    // encrypted, which would give it a cipher header as its only bytes).
    if (IsFolderItem(*item)) return;
    if (!CopyToBuffer && Count != 0 && !owned) {
      // The part of the caller's stream the arguments choose, as the copying form
      // takes it; the caller's stream stays the caller's and must outlive the commit.
      item->SetSourceStream(std::make_unique<TZAStreamWindow>(*Stream, Position, Count));
    } else if (!CopyToBuffer) {
      // Count 0: the whole stream, whatever Position says, as when copying.
      if (owned)
        item->SetSourceStream(std::move(owned));
      else
        item->SetSourceStream(Stream, false);
    } else {
      auto copy = std::make_unique<TMemoryStream>();
      const int64_t saved = Stream->Position();
      if (Count == 0) {
        Stream->SetPosition(0);
        Count = Stream->Size();
      } else {
        Stream->SetPosition(Position);
      }
      try {
        if (Count > 0) copy->CopyFrom(*Stream, Count);
      } catch (...) {
        Stream->SetPosition(saved);
        throw;
      }
      Stream->SetPosition(saved);
      item = DMHandle->CDir.GetItemPtr(index);
      item->SetSourceStream(std::move(copy));
    }
    SetUncompressedSize(*item, item->Work().Stream->Size(), FZip64Mode == zmAlways);
  });
}

// ------------------------------------------------------------------ items

// Exact, never another case: Linux folders may hold names that differ only in
// case, and each must stay an item of its own.
int TZABaseArchiver::FindExactItem(const std::string& Name) {
  return std::as_const(DMHandle->CDir).IndexOfExact(Name);
}

int TZABaseArchiver::AddOrReplaceDirItem(const std::string& Path, const std::string& StoredRoot,
                                         const TZADiskEntry* Disk, int Attr, time_t DateTime) {
  const bool fromDisk = Disk != nullptr;
  std::string stored;
  int attributes = Attr;
  if (fromDisk) {
    stored = MakeStoredNameUnder(FileSystem(), Path, StoredRoot, FState->FOptions.StorePath(), StoredRoot);
    if (Disk->IsFolder && !stored.empty() && stored.back() != '/') stored += '/';
    attributes = Disk->Exists ? Disk->Attr : platform::faArchive;
  } else {
    stored = MemoryItemName(Path, (Attr & AttrDirectory) != 0);
  }
  std::string name = stored;
  std::string comment;
  RunHandler(&TZABaseArchiver::DoStoreFile, name, attributes, comment, Path);
  if (name.empty()) return -1;

  TZADirArray& dir = DMHandle->CDir;
  int index = FindExactItem(name);
  if (index >= 0) {
    const uint32_t newTime = fromDisk ? static_cast<uint32_t>(Disk->DosTime)
                                      : platform::DateTimeToDos(DateTime == 0 ? std::time(nullptr) : DateTime);
    const bool replace = ShouldOverwrite(Path, name, newTime, ItemDosTime(*dir.GetItemPtr(index)));
    if (!replace) return -1;
    TDirItem& item = *dir.GetItemPtr(index);
    // An item entered earlier in this same update is still a new one: it has no
    // old record to fall back to.
    const bool inSnapshot = std::as_const(DMHandle->RBCDir).IndexOfExact(item.Name) >= 0;
    item.Modified = true;
    item.EditWork().SrcFileName = fromDisk ? Path : std::string();
    item.Operation = inSnapshot ? poUpdate : poAdd;
    item.ReleaseStream();
  } else {
    index = dir.Count();
    dir.SetItemCount(index + 1);
    dir.GetItemPtr(index)->Operation = poAdd;
  }

  if (fromDisk)
    WithNewItemWriter([&](TZANewItemWriter& Writer) { Writer.FillNewDiskItem(index, Path, stored, *Disk); });
  else
    FillNewDirItem(index, Path, false, attributes, DateTime, std::string());
  dir.SetItemName(index, name);
  TDirItem& item = *dir.GetItemPtr(index);
  item.CentralDir.nameLength = static_cast<uint16_t>(platform::CodePointCount(name));
  item.CentralDir.externalAttr = static_cast<uint32_t>(attributes);
  item.SetComment(comment);
  item.CentralDir.commentLength = static_cast<uint16_t>(std::min<size_t>(comment.size(), MaxFieldLength16));
  item.EditWork().UseOldRijndael = false;
  item.ExtraFields.clear();
  return index;
}

// ------------------------------------------------------------------ disk search

void TZABaseArchiver::InternalAddFiles(const TZAMaskList& Masks, int SearchAttr,
                                       const TZAMaskList& Exclusions, bool Move, bool Recurse) {
  const std::lock_guard<std::recursive_mutex> lock(platform::ArchiverLock());
  TZADiskSearchRequest request;
  request.Masks = Masks;
  request.Exclusions = Exclusions;
  request.NoCompressionMasks = FState->FNoCompressionMasks;
  request.SearchAttr = SearchAttr;
  request.Move = Move;
  request.Recurse = Recurse;
  request.BaseDir = FState->FBaseDir;
  request.BaseFolder = WithTrailingSlash(ExpandPath(FileSystem(), FState->FBaseDir, "", FState->FCurrentDir));
  if (!FState->FInMemory && !WorksOnCallerStream()) request.ArchiveFiles = {FState->FFileName, FOpenArchive->VolumeFileName};
  if (FOpenArchive->FVolumeLedger) request.ArchiveFiles.push_back(TZAVolumeLedger::NameFor(FState->FFileName));
  request.Settings = Settings();
  TZAArchiverEvents events(*this);
  TZAOperationContext context = OperationContext(events);
  TZADiskSearch search(context, this, std::move(request),
                       [this](const std::string& Path, const std::string& StoredRoot, const TZADiskEntry& Disk) {
                         const int index = AddOrReplaceDirItem(Path, StoredRoot, &Disk, 0, 0);
                         return index < 0 ? nullptr : DMHandle->CDir.GetItemPtr(index);
                       });
  search.Run();
}

// ------------------------------------------------------------------ masks

bool TZABaseArchiver::DiskFileMatchesMask(const std::string& Path, const std::string& Mask,
                                          bool IsDir, const std::string& BaseFolder) const {
  return DiskPathMatchesMask(FileSystem(), Path, Mask, IsDir, BaseFolder, FState->FBaseDir);
}
