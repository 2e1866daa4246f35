// Extraction of items to disk files, and of single items by name to a caller's
// stream, buffer or string.
//
// A stored name never decides where a file lands by itself: MakeExtractTarget
// keeps it under the destination folder, and only a name that an OnExtractFile
// handler chose may be a full path.  A link standing at the target's place is
// replaced, never written through.
#include <cerrno>
#include <cstring>

#include "archiver/ZABaseArchiver.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/support/ZAExtractPath.h"
#include "archiver/internal/support/ZASystemReason.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/internal/format/ZAMadeByHost.h"
#include "archiver/ZAOptions.h"
#include "platform/CodePages.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace {

constexpr int kReadOnlyAttr = 0x01;

}  // namespace

// The folders of an extracted item below the destination, which stored names never
// leave: a link already standing on the way (say dest/docs -> /elsewhere) would
// carry the item out of it, so the item fails instead (native 19 for itemPath).
// Items of one folder come one after another, and the next folder is mostly a
// neighbour: only the folders the last walk does not share are walked.
void TZABaseArchiver::MakeFoldersBelow(const std::string& DestDir, const std::string& Folders,
                                       const std::string& ItemPath, std::vector<std::string>* MadeFolders) {
  if (FWalkedFolder && FWalkedFolder->DestDir == DestDir && FWalkedFolder->Folders == Folders) return;
  if (!FWalkedFolder || FWalkedFolder->DestDir != DestDir) {
    FWalkedFolder.reset();
    const bool stood = MadeFolders == nullptr || platform::GetFileFacts(DestDir, false).exists;
    if (!platform::ForceDirectories(DestDir)) throw WithSystemReason(NativeCannotCreateFolder, this, DestDir, SystemReason(errno));
    if (!stood) MadeFolders->push_back(DestDir);
    const int base = platform::OpenFolder(DestDir);
    if (base < 0) throw WithSystemReason(NativeCannotCreateFolder, this, DestDir + Folders, SystemReason(errno));
    FWalkedFolder = std::make_unique<TZAWalkedFolder>(DestDir, base);
  }
  FWalkedFolder->KeepShared(Folders);
  size_t start = FWalkedFolder->Folders.size();
  size_t end = 0;
  std::string name;
  while (platform::NextFolderName(Folders, start, name, end)) {
    int folder = -1;
    bool made = false;
    switch (platform::OpenFolderIn(FWalkedFolder->Handle(), name, folder, made)) {
      case platform::FolderWalk::Opened:
        break;
      case platform::FolderWalk::LinkInTheWay:
        FWalkedFolder.reset();
        throw WithSystemReason(NativeCannotCreateOutput, this, ItemPath, "a symbolic link on its way would lead it out of the destination");
      case platform::FolderWalk::Failed: {
        const int error = errno;
        FWalkedFolder.reset();
        throw WithSystemReason(NativeCannotCreateFolder, this, DestDir + Folders, SystemReason(error));
      }
    }
    FWalkedFolder->Enter(Folders, start, folder);
    if (made && MadeFolders != nullptr) MadeFolders->push_back(platform::JoinPath(DestDir, Folders.substr(0, end)));
  }
  FWalkedFolder->Enter(Folders, Folders.size(), -1);
}

TZABaseArchiver::TZAWalkedFolder::TZAWalkedFolder(std::string ADestDir, int ABase)
    : DestDir(std::move(ADestDir)), Path(DestDir), Chain{{0, ABase}} {}

TZABaseArchiver::TZAWalkedFolder::~TZAWalkedFolder() {
  for (const TStep& step : Chain) platform::CloseFolder(step.Handle);
}

void TZABaseArchiver::TZAWalkedFolder::KeepShared(const std::string& AFolders) {
  // Whole folder names only: "ab/" shares nothing with "a/".
  size_t shared = 0;
  const size_t common = std::min(Folders.size(), AFolders.size());
  for (size_t i = 0; i < common && Folders[i] == AFolders[i]; ++i)
    if (Folders[i] == '/') shared = i + 1;
  while (Chain.size() > 1 && Chain.back().End > shared) {
    platform::CloseFolder(Chain.back().Handle);
    Chain.pop_back();
  }
  Folders.resize(Chain.back().End);
  Path = DestDir + Folders;
}

// Handle -1: the walk ends at End, in the folder entered last.  A deep stored name
// must not hold a descriptor per level: past a few levels the folder above the new
// one is closed, and a later walk enters from the deepest one still held.
void TZABaseArchiver::TZAWalkedFolder::Enter(const std::string& AFolders, size_t End, int AHandle) {
  constexpr size_t MaxHeld = 16;
  if (AHandle >= 0 && Chain.size() >= MaxHeld) {
    platform::CloseFolder(Chain.back().Handle);
    Chain.pop_back();
  }
  if (AHandle >= 0) Chain.push_back({End, AHandle});
  Folders = AFolders.substr(0, End);
  Path = DestDir + Folders;
}

std::string TZABaseArchiver::TZAWalkedFolder::EntryOf(const std::string& File) const {
  if (File.size() <= Path.size() || File.compare(0, Path.size(), Path) != 0) return {};
  if (File.find('/', Path.size()) != std::string::npos) return {};
  return File.substr(Path.size());
}

std::string TZABaseArchiver::WalkedEntryOf(const std::string& Path) const {
  return FFileSystem == nullptr && FWalkedFolder ? FWalkedFolder->EntryOf(Path) : std::string();
}

// Made by name in the folder the walk opened, a file cannot be carried out of the
// destination by a folder on the way that was swapped for a link after the walk.
std::unique_ptr<TStream> TZABaseArchiver::CreateExtractedFile(const std::string& Path) {
  const std::string entry = WalkedEntryOf(Path);
  if (entry.empty()) return FileSystem().OpenFile(Path, fmCreate | fmCreateNew);
  const int handle = platform::CreateNewFileIn(FWalkedFolder->Handle(), entry);
  if (handle < 0) throw EFCreateError("Cannot create file \"" + Path + "\". " + std::strerror(errno));
  return std::make_unique<TFileStream>(handle, Path);
}

bool TZABaseArchiver::DeleteExtractTarget(const std::string& Path) {
  const std::string entry = WalkedEntryOf(Path);
  if (entry.empty()) return FileSystem().DeleteFile(Path);
  return platform::DeleteFileIn(FWalkedFolder->Handle(), entry);
}

bool TZABaseArchiver::FindItemByName(const std::string& FileName, int& ItemNo) {
  if (DMHandle->CDir.FileExists(FileName, ItemNo)) return true;
  // Without recursion: a name is looked up exactly, a mask in its own folder only.
  TZAArchiveItem F;
  const bool found = FindFirst(FileName, F, AnyItemSearchAttr, "", false) && NamesOneItem(F);
  ItemNo = found ? F.Handle.ItemNo : -1;
  return found;
}

// Where an item is extracted to, its folders made on the way; empty for a folder
// item, which is whole once its folders stand.  Name is the stored name, or one an
// OnExtractFile handler chose (Chosen).  MadeFolders, when given, learns the
// folders this call made, the outermost first.
std::string TZABaseArchiver::MakeExtractPath(const TDirItem& Item, const std::string& Name, bool Chosen,
                                             const std::string& DestDir, std::vector<std::string>* MadeFolders) {
  TZAExtractTarget target;
  if (!MakeExtractTarget(DestDir, Name, Chosen, target))
    throw EZAException(NativeCannotCreateOutput, this, platform::JoinPath(DestDir, Name));
  if (!FOptions->CreateDirs()) {
    target.Name = platform::ExtractFileName(target.Name);
  } else if (target.DestDir.empty()) {
    // A full path that an OnExtractFile handler chose: its folders are its own.
    const std::string dir = platform::ExtractFilePath(target.Name);
    if (!dir.empty() && !platform::ForceDirectories(dir))
      throw WithSystemReason(NativeCannotCreateFolder, this, dir, SystemReason(errno));
  } else {
    MakeFoldersBelow(target.DestDir, platform::ExtractFilePath(target.Name), target.Path(), MadeFolders);
  }
  if (IsFolderItem(Item)) return {};
  // A file item whose name leaves nothing to name a file by (such as "/" or "C:").
  if (target.Name.empty() || target.Name.back() == '/')
    throw EZAException(NativeCannotCreateOutput, this, target.Path());
  return target.Path();
}

void TZABaseArchiver::ExtractItemToFile(int ItemNo, const std::string& FileName,
                                        const std::string& DestDir) {
  // A copy: handlers may call the archiver again, and the item's slot may move.
  const TDirItem item = DMHandle->CDir.GetItem(ItemNo);
  std::string name = FileName;
  uint32_t attr = item.CentralDir.externalAttr;
  RunHandler(&TZABaseArchiver::DoExtractFile, name, attr, item.Comment());

  std::string path = MakeExtractPath(item, name, name != FileName, DestDir);
  if (path.empty()) return;

  std::unique_ptr<TStream> file = CreateWhereNothingStands(path);
  if (!file) file = ReplaceExtractTarget(item, name, path);
  if (!file) return;

  try {
    ExtractItemToStream(ItemNo, *file, 0, 0);
  } catch (...) {
    // A failed item leaves no partial file behind; the failure goes on to the caller.
    file.reset();
    DeleteExtractTarget(path);
    throw;
  }
  if (FSkipFile || FProgressCancel) {
    file.reset();
    DeleteExtractTarget(path);
    return;
  }
  FinishExtractedFile(std::move(file), path, ItemDosTime(item), ExtractedFileAccess(item, attr));
}

// The new file at Path, made in the walked folder in one step when nothing stands
// there, as is the rule in a fresh destination: no look beforehand.  nullptr when
// an entry stands there, or when Path lies elsewhere than the walked folder.
std::unique_ptr<TStream> TZABaseArchiver::CreateWhereNothingStands(const std::string& Path) {
  const std::string entry = WalkedEntryOf(Path);
  if (entry.empty()) return nullptr;
  const int handle = platform::CreateNewFileIn(FWalkedFolder->Handle(), entry);
  if (handle >= 0) return std::make_unique<TFileStream>(handle, Path);
  const int error = errno;
  if (error == EEXIST) return nullptr;
  throw WithSystemReason(NativeCannotCreateOutput, this, Path, SystemReason(error));
}

// The new file at Path in place of what stands there, when the options and the
// overwrite question let it be replaced; nullptr when it stays.  An OnConfirmOverwrite
// handler may name another Path.
std::unique_ptr<TStream> TZABaseArchiver::ReplaceExtractTarget(const TDirItem& Item, const std::string& Name,
                                                               std::string& Path) {
  // lstat: a link at the target's place counts as an existing entry and is itself
  // replaced, so the file never lands wherever the link points.
  platform::FileFacts facts = platform::GetFileFacts(Path, false);
  if (facts.exists) {
    if (!FOptions->ReplaceReadOnly() && !facts.isSymlink &&
        (platform::FileGetAttr(Path, false) & kReadOnlyAttr) != 0)
      return nullptr;
    const bool replace =
        ShouldOverwrite(Name, Path, ItemDosTime(Item), static_cast<uint32_t>(platform::FileAge(Path)));
    if (!replace) return nullptr;
    facts = platform::GetFileFacts(Path, false);
  }
  try {
    if (facts.exists) {
      if (!facts.isSymlink) platform::FileSetAttr(Path, 0, false);
      if (!DeleteExtractTarget(Path))
        throw WithSystemReason(NativeCannotCreateOutput, this, Path, "what stands there cannot be replaced (" + SystemReason(errno) + ")");
    }
    return CreateExtractedFile(Path);
  } catch (const EStreamError& failure) {
    throw WithSystemReason(NativeCannotCreateOutput, this, Path, SystemReasonOf(failure));
  }
}

// Flushes (on a removable drive), dates and gives its access to an extracted
// file, then closes it.  Through the open file when it is one: no path is looked
// up again for each of these steps.
void TZABaseArchiver::FinishExtractedFile(std::unique_ptr<TStream> File, const std::string& Path,
                                          uint32_t DosTime, const std::optional<TZAFileAccess>& Access) {
  if (FOptions->FlushBuffers() && OnRemovableDrive(Path)) File->Flush();
  if (const auto* disk = dynamic_cast<const TFileStream*>(File.get())) {
    DateAndAttributes(*disk, DosTime, ChangeForNewFile(Access));
    return;
  }
  // A stream of another file system: its file is reached by its name.
  File.reset();
  platform::FileSetDate(Path, static_cast<int32_t>(DosTime));
  if (!Access) return;
  if (Access->Mode)
    platform::FileSetPermissions(Path, *Access->Mode);
  else
    platform::FileSetAttr(Path, static_cast<int>(Access->Attr), false);
}

void TZABaseArchiver::DateAndAttributes(const TFileStream& File, uint32_t DosTime,
                                        const std::optional<TZAFileAccess>& Access) {
  platform::FileSetDate(File.Handle(), static_cast<int32_t>(DosTime));
  if (!Access) return;
  if (Access->Mode)
    platform::FileSetPermissions(File.Handle(), *Access->Mode);
  else
    platform::FileSetAttr(File.Handle(), static_cast<int>(Access->Attr));
}

// An item made on Unix takes its own permission bits under the umask, as a new
// file does (never more than the writer gave, and never set-user-ID, set-group-ID
// or sticky bits); when the umask cannot be told, they go to the owner alone.
std::optional<TZABaseArchiver::TZAFileAccess> TZABaseArchiver::ExtractedFileAccess(const TDirItem& Item,
                                                                                  uint32_t Attr) {
  if (!FOptions->SetAttributes()) return std::nullopt;
  const std::optional<uint32_t> perms = UnixPermissionsOf(Item.CentralDir.versionMadeBy, Attr);
  if (!perms) return TZAFileAccess{Attr, std::nullopt};
  const int umask = NewFileUmask();
  return TZAFileAccess{Attr, *perms & ~static_cast<uint32_t>(umask >= 0 ? umask : 077)};
}

// A file the extraction just made has mode 0666 less the umask: as most items
// ask (a Unix item's 0644 under the umask 022, DOS attributes that are not
// read-only while the umask lets the owner write), it needs no change.
std::optional<TZABaseArchiver::TZAFileAccess> TZABaseArchiver::ChangeForNewFile(
    const std::optional<TZAFileAccess>& Access) {
  if (!Access) return Access;
  const int umask = NewFileUmask();
  if (umask < 0) return Access;
  const uint32_t newMode = 0666 & ~static_cast<uint32_t>(umask);
  const bool asMade = Access->Mode ? *Access->Mode == newMode
                                   : (Access->Attr & kReadOnlyAttr) == 0 && (newMode & 0200) != 0;
  return asMade ? std::nullopt : Access;
}

int TZABaseArchiver::NewFileUmask() {
  if (!FNewFileUmask) FNewFileUmask = platform::ProcessUmask();
  return *FNewFileUmask;
}

// Whether Path's folder is on a removable drive; asked of the system once per
// folder, since extracted files come folder by folder.
bool TZABaseArchiver::OnRemovableDrive(const std::string& Path) {
  const std::string folder = platform::ExtractFilePath(Path);
  if (!FRemovableFolder || FRemovableFolder->first != folder)
    FRemovableFolder = std::make_pair(folder, platform::IsRemovablePath(Path));
  return FRemovableFolder->second;
}

void TZABaseArchiver::ExtractToStream(const std::string& FileName, TStream* Stream) {
  CheckActive();
  CheckNotInUpdate();
  if (Stream == nullptr) throw EZAException(NativeNilPointer, this);
  StartOperation();
  FProgressEnabled = true;
  FProcessedFileNo = 0;
  RunHandler(&TZABaseArchiver::DoOverallProgress, 0, poExtract, ppStart, FProgressCancel);
  int itemNo = -1;
  if (!FindItemByName(FileName, itemNo)) throw EZAException(NativeExtractItemNotFound, this, FileName);
  FProcessedFileCount = 1;
  const std::string source = std::as_const(DMHandle->CDir).GetItemPtr(itemNo)->Work().SrcFileName;
  RunHandler(&TZABaseArchiver::DoFileProgress, source, 0, poExtract, ppStart, FProgressCancel);
  ExtractItemToStream(itemNo, *Stream, 0, 0);
  RaiseIfOutputRefused();
  RunHandler(&TZABaseArchiver::DoFileProgress, source, 100, poExtract, ppEnd, FProgressCancel);
  RunHandler(&TZABaseArchiver::DoOverallProgress, 100, poExtract, ppEnd, FProgressCancel);
}

void TZABaseArchiver::ExtractToBuffer(const std::string& FileName, void* Buffer, int64_t Count,
                                      int64_t StartPosition) {
  CheckActive();
  CheckNotInUpdate();
  // Neither a negative count nor a negative position names bytes of the item.
  if (Count < 0 || StartPosition < 0) throw EZAException(NativeExtractRange, this);
  if (Buffer == nullptr && Count > 0) throw EZAException(NativeNilPointer, this);
  StartOperation();
  FProgressEnabled = false;
  int itemNo = -1;
  if (!FindItemByName(FileName, itemNo)) throw EZAException(NativeExtractItemNotFound, this, FileName);
  // The engine delivers exactly the requested bytes (or fewer, when the item ends
  // first), so the memory held is Count bytes whatever the item's size.
  TMemoryStream part;
  ExtractItemToStream(itemNo, part, Count, StartPosition);
  RaiseIfOutputRefused();
  if (Count == 0) return;
  part.SetPosition(0);
  part.ReadBuffer(Buffer, Count);
}

void TZABaseArchiver::ExtractToString(const std::string& FileName, std::string& Text) {
  CheckActive();
  CheckNotInUpdate();
  StartOperation();
  FProgressEnabled = false;
  int itemNo = -1;
  if (!FindItemByName(FileName, itemNo)) throw EZAException(NativeExtractItemNotFound, this, FileName);
  TStringStream bytes;
  ExtractItemToStream(itemNo, bytes, 0, 0);
  RaiseIfOutputRefused();
  Text = platform::DecodeCodePage(bytes.DataString(), platform::AnsiCodePage());
}
