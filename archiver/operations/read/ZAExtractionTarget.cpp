// Where an extraction's files land (see ZAExtractionTarget.h).
#include "archiver/operations/read/ZAExtractionTarget.h"

#include <cerrno>
#include <cstring>

#include "archiver/ZAExcept.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/internal/format/ZAMadeByHost.h"
#include "archiver/internal/support/ZAExtractPath.h"
#include "archiver/internal/support/ZASystemReason.h"
#include "archiver/operations/ZAOperationContext.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Streams.h"

namespace {

constexpr int kReadOnlyAttr = 0x01;

}  // namespace

// The last folder walked: the destination, the folders below it, and each folder
// on the way held open (files are made and removed in the last one by name, and
// the next walk starts from the deepest folder both share).
class TZAExtractionTarget::TWalkedFolder {
 public:
  TWalkedFolder(TZAFileSystem& Files, std::string ADestDir, int Base)
      : FFiles(Files), DestDir(std::move(ADestDir)), Path(DestDir), FChain{{0, Base}} {}
  ~TWalkedFolder() {
    for (const TStep& step : FChain) FFiles.CloseFolder(step.Handle);
  }
  TWalkedFolder(const TWalkedFolder&) = delete;
  TWalkedFolder& operator=(const TWalkedFolder&) = delete;

  // The entry of File in this folder (its last name), or empty when File lies elsewhere.
  std::string EntryOf(const std::string& File) const {
    if (File.size() <= Path.size() || File.compare(0, Path.size(), Path) != 0) return {};
    if (File.find('/', Path.size()) != std::string::npos) return {};
    return File.substr(Path.size());
  }
  int Handle() const { return FChain.back().Handle; }

  // Keeps the folders of the walk that AFolders begins with, closing the others.
  void KeepShared(const std::string& AFolders) {
    // Whole folder names only: "ab/" shares nothing with "a/".
    size_t shared = 0;
    const size_t common = std::min(Folders.size(), AFolders.size());
    for (size_t i = 0; i < common && Folders[i] == AFolders[i]; ++i)
      if (Folders[i] == '/') shared = i + 1;
    while (FChain.size() > 1 && FChain.back().End > shared) {
      FFiles.CloseFolder(FChain.back().Handle);
      FChain.pop_back();
    }
    Folders.resize(FChain.back().End);
    Path = DestDir + Folders;
  }

  // Handle -1: the walk ends at End, in the folder entered last.  A deep stored name
  // must not hold a descriptor per level: past a few levels the folder above the new
  // one is closed, and a later walk enters from the deepest one still held.
  void Enter(const std::string& AFolders, size_t End, int AHandle) {
    constexpr size_t MaxHeld = 16;
    if (AHandle >= 0 && FChain.size() >= MaxHeld) {
      FFiles.CloseFolder(FChain.back().Handle);
      FChain.pop_back();
    }
    if (AHandle >= 0) FChain.push_back({End, AHandle});
    Folders = AFolders.substr(0, End);
    Path = DestDir + Folders;
  }

 private:
  struct TStep {
    size_t End;  // where this folder's name ends in Folders
    int Handle;
  };
  TZAFileSystem& FFiles;

 public:
  const std::string DestDir;
  std::string Folders;
  std::string Path;  // DestDir + Folders

 private:
  std::vector<TStep> FChain;  // DestDir, then each folder of Folders
};

TZAExtractionTarget::TZAExtractionTarget(TZAOperationContext& Context, const TComponent* Owner,
                                         bool MakesFilesInWalk)
    : FContext(Context), FFiles(Context.Files), FOwner(Owner), FMakesFilesInWalk(MakesFilesInWalk) {}

TZAExtractionTarget::~TZAExtractionTarget() = default;

// The folders of an extracted item below the destination, which stored names never
// leave: a link already standing on the way would carry the item out of it, so the
// item fails instead (native 19 for ItemPath).  Items of one folder come one after
// another, and the next folder is mostly a neighbour: only the folders the last
// walk does not share are walked.
void TZAExtractionTarget::MakeFoldersBelow(const std::string& DestDir, const std::string& Folders,
                                           const std::string& ItemPath, std::vector<std::string>* MadeFolders) {
  if (FWalkedFolder && FWalkedFolder->DestDir == DestDir && FWalkedFolder->Folders == Folders) return;
  if (!FWalkedFolder || FWalkedFolder->DestDir != DestDir) {
    FWalkedFolder.reset();
    const bool stood = MadeFolders == nullptr || FFiles.GetFileFacts(DestDir, false).exists;
    if (!FFiles.ForceDirectories(DestDir))
      throw WithSystemReason(NativeCannotCreateFolder, FOwner, DestDir, SystemReason(errno));
    if (!stood) MadeFolders->push_back(DestDir);
    const int base = FFiles.OpenFolder(DestDir);
    if (base < 0) throw WithSystemReason(NativeCannotCreateFolder, FOwner, DestDir + Folders, SystemReason(errno));
    FWalkedFolder = std::make_unique<TWalkedFolder>(FFiles, DestDir, base);
  }
  FWalkedFolder->KeepShared(Folders);
  size_t start = FWalkedFolder->Folders.size();
  size_t end = 0;
  std::string name;
  while (platform::NextFolderName(Folders, start, name, end)) {
    int folder = -1;
    bool made = false;
    switch (FFiles.OpenFolderIn(FWalkedFolder->Handle(), name, folder, made)) {
      case platform::FolderWalk::Opened:
        break;
      case platform::FolderWalk::LinkInTheWay:
        FWalkedFolder.reset();
        throw WithSystemReason(NativeCannotCreateOutput, FOwner, ItemPath,
                               "a symbolic link on its way would lead it out of the destination");
      case platform::FolderWalk::Failed: {
        const int error = errno;
        FWalkedFolder.reset();
        throw WithSystemReason(NativeCannotCreateFolder, FOwner, DestDir + Folders, SystemReason(error));
      }
    }
    FWalkedFolder->Enter(Folders, start, folder);
    if (made && MadeFolders != nullptr) MadeFolders->push_back(platform::JoinPath(DestDir, Folders.substr(0, end)));
  }
  FWalkedFolder->Enter(Folders, Folders.size(), -1);
}

std::string TZAExtractionTarget::WalkedEntryOf(const std::string& Path) const {
  return FMakesFilesInWalk && FWalkedFolder ? FWalkedFolder->EntryOf(Path) : std::string();
}

// Made by name in the folder the walk opened, a file cannot be carried out of the
// destination by a folder on the way that was swapped for a link after the walk.
std::unique_ptr<TStream> TZAExtractionTarget::CreateExtractedFile(const std::string& Path) {
  const std::string entry = WalkedEntryOf(Path);
  if (entry.empty()) return FFiles.OpenFile(Path, fmCreate | fmCreateNew);
  std::unique_ptr<TStream> file = FFiles.CreateNewFileIn(FWalkedFolder->Handle(), entry, Path);
  if (!file) throw EFCreateError("Cannot create file \"" + Path + "\". " + std::strerror(errno));
  return file;
}

bool TZAExtractionTarget::DeleteExtractTarget(const std::string& Path) {
  const std::string entry = WalkedEntryOf(Path);
  if (entry.empty()) return FFiles.DeleteFile(Path);
  return FFiles.DeleteFileIn(FWalkedFolder->Handle(), entry);
}

void TZAExtractionTarget::RemoveFolders(const std::vector<std::string>& Folders) {
  bool removed = false;
  for (auto it = Folders.rbegin(); it != Folders.rend(); ++it) removed = FFiles.RemoveDir(*it) || removed;
  // The walk may hold a removed folder open: the next item walks again, and makes
  // it again where it needs it.
  if (removed) FWalkedFolder.reset();
}

std::string TZAExtractionTarget::MakeExtractPath(const TDirItem& Item, const std::string& Name, bool Chosen,
                                                 const std::string& DestDir, std::vector<std::string>* MadeFolders) {
  TZAExtractTarget target;
  if (!MakeExtractTarget(DestDir, Name, Chosen, target))
    throw EZAException(NativeCannotCreateOutput, FOwner, platform::JoinPath(DestDir, Name));
  const bool folder = IsFolderItem(Item);
  // The folders to make: a folder item stored without its "/" is one of them.
  const std::string folders =
      platform::ExtractFilePath(folder && !target.Name.empty() && target.Name.back() != '/' ? target.Name + "/"
                                                                                             : target.Name);
  if (!FContext.Options.CreateDirs()) {
    target.Name = platform::ExtractFileName(target.Name);
  } else if (target.DestDir.empty()) {
    // A full path that an OnExtractFile handler chose: its folders are its own.
    if (!folders.empty() && !FFiles.ForceDirectories(folders))
      throw WithSystemReason(NativeCannotCreateFolder, FOwner, folders, SystemReason(errno));
  } else {
    MakeFoldersBelow(target.DestDir, folders, target.Path(), MadeFolders);
  }
  if (folder) return {};
  // A file item whose name leaves nothing to name a file by (such as "/" or "C:").
  if (target.Name.empty() || target.Name.back() == '/')
    throw EZAException(NativeCannotCreateOutput, FOwner, target.Path());
  return target.Path();
}

std::unique_ptr<TStream> TZAExtractionTarget::CreateWhereNothingStands(const std::string& Path) {
  const std::string entry = WalkedEntryOf(Path);
  if (entry.empty()) return nullptr;
  std::unique_ptr<TStream> file = FFiles.CreateNewFileIn(FWalkedFolder->Handle(), entry, Path);
  if (file) return file;
  const int error = errno;
  if (error == EEXIST) return nullptr;
  throw WithSystemReason(NativeCannotCreateOutput, FOwner, Path, SystemReason(error));
}

std::unique_ptr<TStream> TZAExtractionTarget::ReplaceExtractTarget(const TDirItem& Item, const std::string& Name,
                                                                   std::string& Path) {
  // lstat: a link at the target's place counts as an existing entry and is itself
  // replaced, so the file never lands wherever the link points.
  platform::FileFacts facts = FFiles.GetFileFacts(Path, false);
  if (facts.exists) {
    if (!FContext.Options.ReplaceReadOnly() && !facts.isSymlink &&
        (FFiles.FileGetAttr(Path, false) & kReadOnlyAttr) != 0)
      return nullptr;
    const bool replace =
        FContext.ShouldOverwrite(Name, Path, ItemDosTime(Item), static_cast<uint32_t>(FFiles.FileAge(Path)));
    if (!replace) return nullptr;
    facts = FFiles.GetFileFacts(Path, false);
  }
  try {
    if (facts.exists) {
      if (!facts.isSymlink) FFiles.FileSetAttr(Path, 0, false);
      if (!DeleteExtractTarget(Path))
        throw WithSystemReason(NativeCannotCreateOutput, FOwner, Path,
                               "what stands there cannot be replaced (" + SystemReason(errno) + ")");
    }
    return CreateExtractedFile(Path);
  } catch (const EStreamError& failure) {
    throw WithSystemReason(NativeCannotCreateOutput, FOwner, Path, SystemReasonOf(failure));
  }
}

// Flushes (on a removable drive), dates and gives its access to an extracted
// file, then closes it.  Through the open file when it is one: no path is looked
// up again for each of these steps.
void TZAExtractionTarget::FinishExtractedFile(std::unique_ptr<TStream> File, const std::string& Path,
                                              uint32_t DosTime, const std::optional<TZAFileAccess>& Access) {
  if (FlushesFile(Path)) File->Flush();
  if (dynamic_cast<const TFileStream*>(File.get()) != nullptr) {
    DateAndAttributes(FFiles, *File, DosTime, ChangeForNewFile(Access));
    return;
  }
  // A stream of another file system: its file is reached by its name.
  File.reset();
  FFiles.FileSetDate(Path, static_cast<int32_t>(DosTime));
  if (!Access) return;
  if (Access->Mode)
    FFiles.FileSetPermissions(Path, *Access->Mode);
  else
    FFiles.FileSetAttr(Path, static_cast<int>(Access->Attr), false);
}

void TZAExtractionTarget::DateAndAttributes(TZAFileSystem& Files, TStream& File, uint32_t DosTime,
                                            const std::optional<TZAFileAccess>& Access) {
  Files.OpenFileSetDate(File, static_cast<int32_t>(DosTime));
  if (!Access) return;
  if (Access->Mode)
    Files.OpenFileSetPermissions(File, *Access->Mode);
  else
    Files.OpenFileSetAttr(File, static_cast<int>(Access->Attr));
}

// An item made on Unix takes its own permission bits under the umask, as a new
// file does (never more than the writer gave, and never set-user-ID, set-group-ID
// or sticky bits); when the umask cannot be told, they go to the owner alone.
std::optional<TZAFileAccess> TZAExtractionTarget::ExtractedFileAccess(const TDirItem& Item, uint32_t Attr) {
  if (!FContext.Options.SetAttributes()) return std::nullopt;
  const std::optional<uint32_t> perms = UnixPermissionsOf(Item.CentralDir.versionMadeBy, Attr);
  if (!perms) return TZAFileAccess{Attr, std::nullopt};
  const int umask = NewFileUmask();
  return TZAFileAccess{Attr, *perms & ~static_cast<uint32_t>(umask >= 0 ? umask : 077)};
}

// A file the extraction just made has mode 0666 less the umask: as most items
// ask (a Unix item's 0644 under the umask 022, DOS attributes that are not
// read-only while the umask lets the owner write), it needs no change.
std::optional<TZAFileAccess> TZAExtractionTarget::ChangeForNewFile(const std::optional<TZAFileAccess>& Access) {
  if (!Access) return Access;
  const int umask = NewFileUmask();
  if (umask < 0) return Access;
  const uint32_t newMode = 0666 & ~static_cast<uint32_t>(umask);
  const bool asMade = Access->Mode ? *Access->Mode == newMode
                                   : (Access->Attr & kReadOnlyAttr) == 0 && (newMode & 0200) != 0;
  return asMade ? std::nullopt : Access;
}

int TZAExtractionTarget::NewFileUmask() {
  if (!FNewFileUmask) FNewFileUmask = platform::ProcessUmask();
  return *FNewFileUmask;
}

bool TZAExtractionTarget::FlushesFile(const std::string& Path) {
  return FContext.Options.FlushBuffers() && OnRemovableDrive(Path);
}

// Whether Path's folder is on a removable drive; asked of the system once per
// folder, since extracted files come folder by folder.
bool TZAExtractionTarget::OnRemovableDrive(const std::string& Path) {
  const std::string folder = platform::ExtractFilePath(Path);
  if (!FRemovableFolder || FRemovableFolder->first != folder)
    FRemovableFolder = std::make_pair(folder, FFiles.IsRemovablePath(Path));
  return FRemovableFolder->second;
}
