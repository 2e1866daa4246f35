// The default file system: the disk, through the platform layer.
#include "archiver/ZAFileSystem.h"

#include <cstring>

std::unique_ptr<TStream> TZADiskFileSystem::OpenFile(const std::string& Name, uint16_t Mode) {
  return std::make_unique<TFileStream>(Name, Mode);
}

std::unique_ptr<TStream> TZADiskFileSystem::OpenSource(const std::string& Name) {
  return std::make_unique<TFileStream>(Name, static_cast<uint16_t>(fmOpenRead | fmOpenRegular));
}

TZAFileSystem::TTempFile TZADiskFileSystem::CreateTempFile(const std::string& Dir) {
  TTempFile temp;
  const int fd = platform::CreateTempFile(Dir, temp.Name);
  if (fd < 0) {
    const std::string folder = Dir.empty() ? platform::GetTempDir() : Dir;
    throw EFCreateError("Cannot create a temporary file in \"" + folder + "\". " +
                        std::strerror(errno));
  }
  temp.Stream = std::make_unique<TFileStream>(fd, temp.Name);
  return temp;
}

bool TZADiskFileSystem::DeleteFile(const std::string& Name) { return platform::DeleteFile(Name); }

bool TZADiskFileSystem::RenameFile(const std::string& OldName, const std::string& NewName) {
  return platform::ReplaceFile(OldName, NewName);
}

bool TZADiskFileSystem::SyncFolder(const std::string& Dir) { return platform::SyncFolder(Dir); }

int64_t TZADiskFileSystem::FreeSpace(const std::string& Path) { return platform::DiskFree(Path); }

bool TZADiskFileSystem::LockExclusive(TStream& Stream, bool Wait) {
  const auto* file = dynamic_cast<TFileStream*>(&Stream);
  return file == nullptr || platform::LockFile(file->Handle(), Wait) == 0;
}

void TZADiskFileSystem::Unlock(TStream& Stream) {
  if (const auto* file = dynamic_cast<TFileStream*>(&Stream)) platform::UnlockFile(file->Handle());
}

bool TZADiskFileSystem::OpenFileState(TStream& Stream, platform::FileState& State) {
  const auto* file = dynamic_cast<TFileStream*>(&Stream);
  return file != nullptr && platform::GetFileState(file->Handle(), State);
}

bool TZADiskFileSystem::NamedFileState(const std::string& Name, platform::FileState& State) {
  return platform::GetFileState(Name, State);
}

int TZADiskFileSystem::FindFirst(const std::string& Path, int Attr, platform::TSearchRec& Rec) {
  return platform::FindFirst(Path, Attr, Rec);
}

TZADiskFileSystem& TZADiskFileSystem::Instance() {
  static TZADiskFileSystem disk;
  return disk;
}
