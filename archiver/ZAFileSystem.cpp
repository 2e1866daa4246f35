// The default file system: the disk, through the platform layer.
#include "archiver/ZAFileSystem.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/Paths.h"

namespace {

// A temporary file standing in for an unpublished one: renamed into place, or
// removed when freed.
class TTempUnpublishedFile : public TZAUnpublishedFile {
 public:
  // Keeps only a reference to FileSystem, so that file system must outlive this object; the
  // temporary's name and stream move in and belong to it from here on.
  TTempUnpublishedFile(TZAFileSystem& FileSystem, TZAFileSystem::TTempFile Temp)
      : FFileSystem(FileSystem), FTemp(std::move(Temp)) {}
  // The destructor body runs before the members are destroyed, so the stream is reset here to
  // close the file first; only then is the file removed, and only when it was never published. The
  // removal goes through the same file system that made the file, so a wrapping file system sees
  // it.
  ~TTempUnpublishedFile() override {
    FTemp.Stream.reset();
    if (!FPublished) FFileSystem.DeleteFile(FTemp.Name);
  }
  // Stays valid for the object's whole life, because only the destructor resets FTemp.Stream.
  TStream& Stream() override { return *FTemp.Stream; }
  // Perms of -1 (ReplacedFilePerms) skips the permission step, leaving the bits the temporary file
  // was made with.
  bool Publish(const std::string& FinalName, int Perms = ReplacedFilePerms) override {
    // The check above keeps this cast from turning a negative value into a huge bit mask.
    if (Perms >= 0) FFileSystem.FileSetPermissions(FTemp.Name, static_cast<uint32_t>(Perms));
    // A failed rename leaves FPublished false, so the destructor still removes the temporary file.
    FPublished = FFileSystem.RenameFile(FTemp.Name, FinalName);
    return FPublished;
  }

 private:
  // The file system that made the temporary file, and that renames or removes it.
  TZAFileSystem& FFileSystem;
  TZAFileSystem::TTempFile FTemp;
  // Set only by a successful Publish; while it is false, the destructor deletes the file.
  bool FPublished = false;
};

// A file on the disk without a name until it is published (or, on a file system
// that cannot make one, with a temporary name, removed when freed unpublished).
class TDiskUnpublishedFile : public TZAUnpublishedFile {
 public:
  // Messages about the unnamed file name the folder it is in.
  TDiskUnpublishedFile(int Handle, std::string TempName, const std::string& Folder)
      : FStream(Handle, TempName.empty() ? Folder : TempName), FTempName(std::move(TempName)) {}
  ~TDiskUnpublishedFile() override {
    if (!FPublished && !FTempName.empty()) platform::DeleteFile(FTempName);
  }
  TStream& Stream() override { return FStream; }
  bool Publish(const std::string& FinalName, int Perms = ReplacedFilePerms) override {
    FPublished = platform::PublishFile(FStream.Handle(), FTempName, FinalName, Perms);
    return FPublished;
  }

 private:
  TFileStream FStream;
  std::string FTempName;
  bool FPublished = false;
};

}  // namespace

// The default ignores any override of CreateTempFile and reports the system's temporary folder.
std::string TZAFileSystem::TempFolder() { return platform::GetTempDir(); }

// The default: a CreateTempFile file wrapped so that it is renamed on Publish and deleted
// otherwise. Any EFCreateError from CreateTempFile passes straight through. The wrapper holds
// *this.
std::unique_ptr<TZAUnpublishedFile> TZAFileSystem::CreateUnpublishedFile(const std::string& Dir) {
  return std::make_unique<TTempUnpublishedFile>(*this, CreateTempFile(Dir));
}

std::unique_ptr<TZAUnpublishedFile> TZAFileSystem::CreateFileToPublish(const std::string& FinalName) {
  // For a bare name such as "out.zip" the path is empty, so "." puts the file in the current
  // folder, next to where FinalName will be.
  const std::string folder = platform::ExtractFilePath(FinalName);
  return CreateUnpublishedFile(folder.empty() ? "." : folder);
}

std::unique_ptr<TStream> TZADiskFileSystem::OpenFile(const std::string& Name, uint16_t Mode) {
  return std::make_unique<TFileStream>(Name, Mode);
}

// Every call builds its own stream and touches no state of this object, which lets packing's
// worker threads call it at once.
std::unique_ptr<TStream> TZADiskFileSystem::OpenSource(const std::string& Name) {
  return std::make_unique<TFileStream>(Name, static_cast<uint16_t>(fmOpenRead | fmOpenRegular));
}

std::unique_ptr<TStream> TZADiskFileSystem::OpenSourceBelow(const std::string& Base, const std::string& Name) {
  // Without a Base nothing needs guarding against links, so this is the plain open.
  if (Base.empty()) return OpenSource(Name);
  const int fd = platform::OpenRegularFileBelow(Base, Name);
  if (fd < 0) {
    // errno is read before the message is built; ENXIO gets its own wording because the platform
    // call reports a file that is not regular that way, e.g. "Cannot open file "a/fifo". Not a
    // regular file".
    const std::string reason = errno == ENXIO ? "Not a regular file" : std::strerror(errno);
    throw EFOpenError("Cannot open file \"" + Name + "\". " + reason);
  }
  // The stream wraps the descriptor opened below Base; Name serves as its name in messages.
  return std::make_unique<TFileStream>(fd, Name);
}

TZAFileSystem::TTempFile TZADiskFileSystem::CreateTempFile(const std::string& Dir) {
  TTempFile temp;
  // On success platform::CreateTempFile fills temp.Name with the path of the file it made.
  const int fd = platform::CreateTempFile(Dir, temp.Name);
  if (fd < 0) {
    // The message names the folder that was actually used: for an empty Dir, that is the system's
    // temporary folder.
    const std::string folder = Dir.empty() ? platform::GetTempDir() : Dir;
    throw EFCreateError("Cannot create a temporary file in \"" + folder + "\". " +
                        std::strerror(errno));
  }
  // The stream is built on the descriptor already opened, so the file is never reopened by name.
  temp.Stream = std::make_unique<TFileStream>(fd, temp.Name);
  return temp;
}

namespace {

// The file of descriptor Handle (-1: none could be made, errno set) made in Folder.
std::unique_ptr<TZAUnpublishedFile> DiskUnpublishedFile(int Handle, std::string TempName, const std::string& Folder) {
  // Handle is -1 when the platform could make no file, and errno still holds its reason, e.g.
  // "Cannot create a new file in "/tmp". Permission denied".
  if (Handle < 0) throw EFCreateError("Cannot create a new file in \"" + Folder + "\". " + std::strerror(errno));
  return std::make_unique<TDiskUnpublishedFile>(Handle, std::move(TempName), Folder);
}

}  // namespace

std::unique_ptr<TZAUnpublishedFile> TZADiskFileSystem::CreateUnpublishedFile(const std::string& Dir) {
  std::string tempName;
  const int fd = platform::CreateUnpublishedFile(Dir, tempName);
  // Folder is only used for messages: the failure text, and the stream's name when the file has no
  // name.
  return DiskUnpublishedFile(fd, std::move(tempName), Dir.empty() ? platform::GetTempDir() : Dir);
}

std::unique_ptr<TZAUnpublishedFile> TZADiskFileSystem::CreateFileToPublish(const std::string& FinalName) {
  std::string tempName;
  const int fd = platform::CreateUnpublishedFileFor(FinalName, tempName);
  const std::string folder = platform::ExtractFilePath(FinalName);
  // A bare FinalName has no folder part, so messages then name "." instead.
  return DiskUnpublishedFile(fd, std::move(tempName), folder.empty() ? "." : folder);
}

void TZADiskFileSystem::RemoveStalePublish(const std::string& FinalName) { platform::RemoveStalePublishLink(FinalName); }

bool TZADiskFileSystem::DeleteFile(const std::string& Name) { return platform::DeleteFile(Name); }

bool TZADiskFileSystem::DeleteFileBelow(const std::string& Base, const std::string& Name) {
  // With an empty Base there is no folder to stay below, so the plain delete is used.
  return Base.empty() ? platform::DeleteFile(Name) : platform::DeleteFileBelow(Base, Name);
}

bool TZADiskFileSystem::RenameFile(const std::string& OldName, const std::string& NewName) {
  // Delegated to platform::ReplaceFile, so an existing file at NewName is replaced rather than
  // refused.
  return platform::ReplaceFile(OldName, NewName);
}

bool TZADiskFileSystem::SyncFolder(const std::string& Dir) { return platform::SyncFolder(Dir); }

int64_t TZADiskFileSystem::FreeSpace(const std::string& Path) { return platform::DiskFree(Path); }

bool TZADiskFileSystem::LockExclusive(TStream& Stream, bool Wait) {
  // Only disk streams carry a handle; any other stream, such as a memory one, succeeds without a
  // lock.
  const auto* file = dynamic_cast<TFileStream*>(&Stream);
  return file == nullptr || platform::LockFile(file->Handle(), Wait) == 0;
}

bool TZADiskFileSystem::LockShared(TStream& Stream, bool Wait) {
  const auto* file = dynamic_cast<TFileStream*>(&Stream);
  if (file == nullptr) return true;
  // Past a writer's turn only: a writer waiting for the readers under way keeps
  // every later one out.
  if (platform::LockWriterTurn(file->Handle(), false, Wait) != 0) return false;
  const bool locked = platform::LockFileShared(file->Handle(), Wait) == 0;
  // The turn is let go whether or not the shared lock was won: a reader holds the turn only for as
  // long as it asks for the shared lock.
  platform::UnlockWriterTurn(file->Handle());
  return locked;
}

bool TZADiskFileSystem::TakeWriterTurn(TStream& Stream, bool Wait) {
  const auto* file = dynamic_cast<TFileStream*>(&Stream);
  if (file == nullptr) return true;
  // Asked for as a writer (true); with Wait false, a rc other than 0 or EBADF means another writer
  // holds the turn.
  const int rc = platform::LockWriterTurn(file->Handle(), true, Wait);
  // A file open for reading only is never written: it has no turn to wait for.
  return rc == 0 || rc == EBADF;
}

void TZADiskFileSystem::Unlock(TStream& Stream) {
  // A stream that is not a file has no lock to release, so nothing is done for it.
  if (const auto* file = dynamic_cast<TFileStream*>(&Stream)) platform::UnlockFile(file->Handle());
}

bool TZADiskFileSystem::OpenFileState(TStream& Stream, platform::FileState& State) {
  const auto* file = dynamic_cast<TFileStream*>(&Stream);
  // Fails for a non-file stream before any platform call is made.
  return file != nullptr && platform::GetFileState(file->Handle(), State);
}

bool TZADiskFileSystem::NamedFileState(const std::string& Name, platform::FileState& State) {
  return platform::GetFileState(Name, State);
}

bool TZADiskFileSystem::MarkModified(TStream& Stream) {
  const auto* file = dynamic_cast<TFileStream*>(&Stream);
  // A non-file stream has no modification time to set and counts as success.
  return file == nullptr || platform::MarkModifiedNow(file->Handle());
}

int TZADiskFileSystem::FindFirst(const std::string& Path, int Attr, platform::TSearchRec& Rec) {
  return platform::FindFirst(Path, Attr, Rec);
}

int TZADiskFileSystem::FindFirstBelow(const std::string& Base, const std::string& Path, int Attr,
                                      platform::TSearchRec& Rec) {
  return platform::FindFirstBelow(Base, Path, Attr, Rec);
}

int TZADiskFileSystem::FindNext(platform::TSearchRec& Rec) { return platform::FindNext(Rec); }

void TZADiskFileSystem::FindClose(platform::TSearchRec& Rec) { platform::FindClose(Rec); }

bool TZADiskFileSystem::FileExists(const std::string& Name) { return platform::FileExists(Name, true); }

bool TZADiskFileSystem::DirectoryExists(const std::string& Name) { return platform::DirectoryExists(Name, true); }

platform::FileFacts TZADiskFileSystem::GetFileFacts(const std::string& Name, bool FollowLinks) {
  return platform::GetFileFacts(Name, FollowLinks);
}

platform::FileFacts TZADiskFileSystem::OpenFileFacts(TStream& Stream) {
  const auto* file = dynamic_cast<TFileStream*>(&Stream);
  // A non-file stream gets default-constructed facts instead of a platform call.
  return file != nullptr ? platform::GetOpenFileFacts(file->Handle()) : platform::FileFacts{};
}

int TZADiskFileSystem::FileGetAttr(const std::string& Name, bool FollowLinks) {
  return platform::FileGetAttr(Name, FollowLinks);
}

int32_t TZADiskFileSystem::FileAge(const std::string& Name) { return platform::FileAge(Name); }

std::string TZADiskFileSystem::ResolveLinks(const std::string& Name) { return platform::ResolveLinks(Name); }

bool TZADiskFileSystem::IsRemovablePath(const std::string& Path) { return platform::IsRemovablePath(Path); }

bool TZADiskFileSystem::ForceDirectories(const std::string& Dir) { return platform::ForceDirectories(Dir); }

bool TZADiskFileSystem::RemoveDir(const std::string& Dir) { return platform::RemoveDir(Dir); }

int TZADiskFileSystem::OpenFolder(const std::string& Path) { return platform::OpenFolder(Path); }

platform::FolderWalk TZADiskFileSystem::OpenFolderIn(int Folder, const std::string& Name, int& Opened, bool& Made) {
  return platform::OpenFolderIn(Folder, Name, Opened, Made);
}

void TZADiskFileSystem::CloseFolder(int Folder) { platform::CloseFolder(Folder); }

std::unique_ptr<TStream> TZADiskFileSystem::CreateNewFileIn(int Folder, const std::string& Name,
                                                            const std::string& Path) {
  const int fd = platform::CreateNewFileIn(Folder, Name);
  // On failure this returns nullptr and leaves errno as the platform call set it; Path only names
  // the stream and is never opened.
  return fd >= 0 ? std::make_unique<TFileStream>(fd, Path) : nullptr;
}

bool TZADiskFileSystem::DeleteFileIn(int Folder, const std::string& Name) {
  return platform::DeleteFileIn(Folder, Name);
}

int TZADiskFileSystem::FileSetAttr(const std::string& Name, int Attr, bool FollowLinks) {
  return platform::FileSetAttr(Name, Attr, FollowLinks);
}

int TZADiskFileSystem::FileSetAttrBelow(const std::string& Base, const std::string& Name, int Attr) {
  // An empty Base means no folder to stay below, so this falls back to FileSetAttr with links
  // followed.
  return Base.empty() ? platform::FileSetAttr(Name, Attr, true) : platform::FileSetAttrBelow(Base, Name, Attr);
}

int TZADiskFileSystem::FileSetDate(const std::string& Name, int32_t DosDateTime) {
  return platform::FileSetDate(Name, DosDateTime);
}

int TZADiskFileSystem::FileSetPermissions(const std::string& Name, uint32_t Perms) {
  return platform::FileSetPermissions(Name, Perms);
}

int TZADiskFileSystem::CopyPermissions(const std::string& Model, const std::string& Name) {
  return platform::CopyPermissions(Model, Name);
}

int TZADiskFileSystem::OpenFileSetAttr(TStream& Stream, int Attr) {
  const auto* file = dynamic_cast<TFileStream*>(&Stream);
  // These three work on the open handle, so a name swapped since the file was opened cannot
  // redirect them.
  return file != nullptr ? platform::FileSetAttr(file->Handle(), Attr) : EBADF;
}

int TZADiskFileSystem::OpenFileSetDate(TStream& Stream, int32_t DosDateTime) {
  const auto* file = dynamic_cast<TFileStream*>(&Stream);
  return file != nullptr ? platform::FileSetDate(file->Handle(), DosDateTime) : EBADF;
}

int TZADiskFileSystem::OpenFileSetPermissions(TStream& Stream, uint32_t Perms) {
  const auto* file = dynamic_cast<TFileStream*>(&Stream);
  return file != nullptr ? platform::FileSetPermissions(file->Handle(), Perms) : EBADF;
}

TZADiskFileSystem& TZADiskFileSystem::Instance() {
  // A function-local static, built on the first call (thread-safe since C++11) and destroyed at
  // exit, so every archiver that takes the default shares this one object.
  static TZADiskFileSystem disk;
  return disk;
}
