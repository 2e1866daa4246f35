// Self-extracting copies of an archive: a stub program, then the archive byte for
// byte, then its central directory written anew so that every offset counts from
// the stub's first byte - the layout `zip -A` gives a stub and an archive joined.
//
// Nothing that exists is ever changed: every check comes before the first byte is
// written, the copy is made under a temporary name beside its final one and takes
// that name only when it is complete, and the archive itself is only read.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "archiver/ZABaseArchiver.h"
#include "archiver/ZAErrorCodes.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/ZAUnsupported.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/internal/support/ZAFileUtils.h"
#include "archiver/internal/support/ZASystemReason.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace {

constexpr int64_t AppendBlockSize = 0x100000;

// A new file being written under a temporary name in its final folder; removed
// unless Complete gives it its final name.
class TFileBeingMade {
 public:
  TFileBeingMade(TZAFileSystem& FileSystem, const std::string& FinalName, const TComponent* Owner)
      : FFileSystem(FileSystem), FFinalName(FinalName), FFolder(platform::ExtractFilePath(FinalName)), FOwner(Owner) {
    // The folder of the final name, so that the rename never crosses file systems.
    try {
      TZAFileSystem::TTempFile temp = FFileSystem.CreateTempFile(FFolder.empty() ? "." : FFolder);
      FName = temp.Name;
      FStream = std::move(temp.Stream);
    } catch (const EStreamError& failure) {
      throw WithSystemReason(NativeCannotCreateFile, FOwner, FFinalName, SystemReasonOf(failure));
    }
  }
  ~TFileBeingMade() {
    if (FName.empty()) return;
    FStream.reset();
    FFileSystem.DeleteFile(FName);
  }
  TFileBeingMade(const TFileBeingMade&) = delete;
  TFileBeingMade& operator=(const TFileBeingMade&) = delete;

  TStream& Stream() { return *FStream; }

  // Flushes the file to the medium, gives it the permission bits of Model and its
  // final name.
  void Complete(const std::string& Model) {
    if (!FStream->Flush()) throw EZAException(NativeWriteToStreamError, FOwner);
    FStream.reset();
    platform::CopyPermissions(Model, FName);
    if (!FFileSystem.RenameFile(FName, FFinalName)) throw EZAException(NativeCannotCreateFile, FOwner, FFinalName);
    FName.clear();
    FFileSystem.SyncFolder(FFolder);
  }

 private:
  TZAFileSystem& FFileSystem;
  std::string FFinalName;
  std::string FFolder;
  const TComponent* FOwner;
  std::string FName;
  std::unique_ptr<TStream> FStream;
};

}  // namespace

// ------------------------------------------------------------------ MakeSFX

void TZABaseArchiver::MakeSFX(const std::string& SFXFileName) {
  // It commits a pending update first, and reads the archive a commit is writing.
  CheckNoChangeFromHandler("MakeSFX");
  if (FSFXStub.empty()) throw EZAException(NativeNoSFXStub, this);
  if (!FileSystem().FileExists(FSFXStub)) throw EZAException(NativeSFXStubNotFound, this, FSFXStub);
  if (FSpanningMode != TZASpanningMode::smNone || (FActive && SpansVolumes()))
    throw EZAException(NativeSFXOnVolumes, this);
  const bool overArchive = FActive ? IsArchiveFile(SFXFileName) : ZASameFile(FileSystem(), SFXFileName, FFileName);
  if (overArchive || ZASameFile(FileSystem(), SFXFileName, FSFXStub)) throw EZAException(NativeCannotCreateFile, this, SFXFileName);
  if (InUpdate()) {
    FUpdated = true;
    CommitUpdates();
  }

  // The archive's bytes and directory: the open archive's own, or the file's.
  std::unique_ptr<TStream> file;
  std::unique_ptr<TZADirManager> fileDir;
  if (!FActive) {
    if (!FInMemory) RollBackInterruptedUpdate();
    file = FileSystem().OpenFile(FFileName, fmOpenRead | fmShareDenyNone);
    fileDir = std::make_unique<TZADirManager>(file.get(), false, *FDirHost);
    try {
      fileDir->LoadDir();
    } catch (const EZAUnsupported&) {
      // The reader meets the end record of a multi-volume archive.
      throw EZAException(NativeSFXOnVolumes, this);
    }
    if (fileDir->CentralDirEnd.diskNumber != 0 || fileDir->CentralDirEnd.startDiskNumber != 0)
      throw EZAException(NativeSFXOnVolumes, this);
  }
  TStream& archive = FActive ? FArchive->Base() : *file;
  const TZADirManager& dir = FActive ? *DMHandle : *fileDir;
  if (dir.IsSFXArchive()) throw EZAException(NativeAlreadyHasSFX, this);
  // Where the directory begins: nothing after it is kept.
  const int64_t dirStart = dir.CDir.Count() > 0 ? dir.CentralDirOffset : dir.StubSize;
  if (dirStart < 0 || dirStart > archive.Size()) throw EZAException(NativeArchiveDamaged, nullptr);

  const std::unique_ptr<TStream> stub = FileSystem().OpenFile(FSFXStub, fmOpenRead | fmShareDenyNone);
  const int64_t stubSize = stub->Size();
  TFileBeingMade made(FileSystem(), SFXFileName, this);
  TStream& out = made.Stream();
  if (stubSize > 0) out.CopyFrom(*stub, stubSize);

  FProgressEnabled = true;
  FProgressCancel = false;
  if (!FastFileAppend(out, archive, FFileName)) {
    if (FProgressCancel) return;  // the caller's wish: no file is left
    throw EZAException(NativeMakeSFXError, this);
  }

  // The copied directory goes, and the directory is written again with every
  // offset moved on by the stub's size: known here, never searched for (a search
  // for the first local header finds nothing when it defers its CRC to a data
  // descriptor).
  TZADirManager copy(&out, false, *FDirHost);
  copy.CDir.Assign(dir.CDir);
  copy.ArchiveComment = dir.ArchiveComment;
  copy.CentralDirEnd = dir.CentralDirEnd;
  copy.StubSize = stubSize;
  copy.ApplyStubOffset();
  out.SetSize(stubSize + dirStart);
  out.SetPosition(stubSize + dirStart);
  copy.SaveDir(true);
  made.Complete(FSFXStub);
}

bool TZABaseArchiver::FastFileAppend(TStream& OutFileStream, TStream& InFileStream, const std::string& FileName) {
  // False when a handler cancelled.
  auto progress = [&](double Percent, TZAProgressPhase Phase) {
    if (!FProgressEnabled) return true;
    RunHandler(&TZABaseArchiver::DoFileProgress, FileName, Percent, poMakeSFX, Phase, FProgressCancel);
    if (FProgressCancel) return false;
    RunHandler(&TZABaseArchiver::DoOverallProgress, Percent, poMakeSFX, Phase, FProgressCancel);
    return !FProgressCancel;
  };
  OutFileStream.Seek(0, TSeekOrigin::soEnd);
  const int64_t total = InFileStream.Size();
  InFileStream.SetPosition(0);
  if (!progress(0.0, ppStart)) return false;
  std::vector<uint8_t> block(static_cast<size_t>(std::clamp<int64_t>(total, 0, AppendBlockSize)));
  int64_t done = 0;
  do {
    FProgressMax = total;
    FProgress = done;
    if (!progress(ProgressPercent(done, total), ppProcess)) return false;
    const int64_t want = std::min(AppendBlockSize, total - done);
    const int64_t got = want > 0 ? InFileStream.Read(block.data(), want) : 0;
    if (got < want) return false;
    if (got > 0 && OutFileStream.Write(block.data(), got) != got) return false;
    done += got;
  } while (done < total);
  // The copy is complete: a cancel this late has nothing left to stop.
  bool lateCancel = false;
  if (FProgressEnabled) {
    RunHandler(&TZABaseArchiver::DoFileProgress, FileName, 100.0, poMakeSFX, ppEnd, lateCancel);
    RunHandler(&TZABaseArchiver::DoOverallProgress, 100.0, poMakeSFX, ppEnd, lateCancel);
  }
  return true;
}
