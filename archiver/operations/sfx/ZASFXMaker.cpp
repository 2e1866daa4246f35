// The self-extracting maker (see ZASFXMaker.h).
#include "archiver/operations/sfx/ZASFXMaker.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archiver/ZAComponent.h"
#include "archiver/ZAErrorCodes.h"
#include "archiver/ZAExcept.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/ZAUnsupported.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/internal/support/ZAFileUtils.h"
#include "archiver/internal/support/ZASystemReason.h"
#include "archiver/operations/ZAOperationContext.h"
#include "archiver/operations/archive/ZAOpenArchive.h"
#include "platform/Paths.h"

namespace {

constexpr int64_t AppendBlockSize = 0x100000;

// A new file being written in its final folder without a name (or, where the
// file system cannot make such a file, under a temporary one); gone unless
// Complete gives it its final name, and gone too when the process is killed.
class TFileBeingMade {
 public:
  TFileBeingMade(TZAFileSystem& FileSystem, const std::string& FinalName, const TComponent* Owner)
      : FFileSystem(FileSystem), FFinalName(FinalName), FFolder(platform::ExtractFilePath(FinalName)), FOwner(Owner) {
    // The folder of the final name, so that it takes that name in one step.
    try {
      FFile = FFileSystem.CreateFileToPublish(FFinalName);
    } catch (const EStreamError& failure) {
      throw WithSystemReason(NativeCannotCreateFile, FOwner, FFinalName, SystemReasonOf(failure));
    }
  }

  TStream& Stream() { return FFile->Stream(); }

  // Flushes the file to the medium and gives it the permission bits of Model and
  // its final name.
  void Complete(const std::string& Model) {
    if (!FFile->Stream().Flush()) throw EZAException(NativeWriteToStreamError, FOwner);
    const platform::FileFacts model = FFileSystem.GetFileFacts(Model, true);
    const int perms = model.exists ? static_cast<int>(model.perms) : TZAUnpublishedFile::ReplacedFilePerms;
    if (!FFile->Publish(FFinalName, perms)) throw EZAException(NativeCannotCreateFile, FOwner, FFinalName);
    FFileSystem.SyncFolder(FFolder);
  }

 private:
  TZAFileSystem& FFileSystem;
  std::string FFinalName;
  std::string FFolder;
  const TComponent* FOwner;
  std::unique_ptr<TZAUnpublishedFile> FFile;
};

}  // namespace

TZASFXMaker::TZASFXMaker(const TZAOpenArchive* Open, const TZAArchiverSettings& Settings, TZADirHost& DirHost,
                         TZAOperationContext& Context, const TComponent* Owner, std::function<void()> StartsProgress)
    : FOpen(Open),
      FSettings(Settings),
      FDirHost(DirHost),
      FContext(Context),
      FOwner(Owner),
      FStartsProgress(std::move(StartsProgress)) {}

void TZASFXMaker::CheckTarget(const std::string& SFXFileName) const {
  const std::string& stubName = FSettings.SFXStub;
  if (stubName.empty()) throw EZAException(NativeNoSFXStub, FOwner);
  if (!FContext.Files.FileExists(stubName)) throw EZAException(NativeSFXStubNotFound, FOwner, stubName);
  if (FSettings.SpanningMode != TZASpanningMode::smNone || (FOpen != nullptr && FOpen->DirectorySpansVolumes()))
    throw EZAException(NativeSFXOnVolumes, FOwner);
  const bool overArchive =
      FOpen != nullptr ? FOpen->IsFile(FContext.Files, FSettings.ArchiveName, FSettings.InMemory, SFXFileName)
                       : ZASameFile(FContext.Files, SFXFileName, FSettings.ArchiveName);
  if (overArchive || ZASameFile(FContext.Files, SFXFileName, stubName))
    throw EZAException(NativeCannotCreateFile, FOwner, SFXFileName);
}

TZAOutcome TZASFXMaker::MakeSFX(const std::string& SFXFileName) {
  // The archive's bytes and directory: the open archive's own, or the file's.
  std::unique_ptr<TStream> file;
  std::unique_ptr<TZADirManager> fileDir;
  if (FOpen == nullptr) {
    file = FContext.Files.OpenFile(FSettings.ArchiveName, fmOpenRead | fmShareDenyNone);
    fileDir = std::make_unique<TZADirManager>(file.get(), false, FDirHost);
    try {
      fileDir->LoadDir();
    } catch (const EZAUnsupported&) {
      // The reader meets the end record of a multi-volume archive.
      throw EZAException(NativeSFXOnVolumes, FOwner);
    }
    if (fileDir->CentralDirEnd.diskNumber != 0 || fileDir->CentralDirEnd.startDiskNumber != 0)
      throw EZAException(NativeSFXOnVolumes, FOwner);
  }
  TStream& archive = FOpen != nullptr ? FOpen->Writer->Base() : *file;
  const TZADirManager& dir = FOpen != nullptr ? *FOpen->Dir : *fileDir;
  if (dir.IsSFXArchive()) throw EZAException(NativeAlreadyHasSFX, FOwner);
  // Where the directory begins: nothing after it is kept.
  const int64_t dirStart = dir.CDir.Count() > 0 ? dir.CentralDirOffset : dir.StubSize;
  if (dirStart < 0 || dirStart > archive.Size()) throw EZAException(NativeArchiveDamaged, nullptr);

  const std::string& stubName = FSettings.SFXStub;
  const std::unique_ptr<TStream> stub = FContext.Files.OpenFile(stubName, fmOpenRead | fmShareDenyNone);
  const int64_t stubSize = stub->Size();
  TFileBeingMade made(FContext.Files, SFXFileName, FOwner);
  TStream& out = made.Stream();
  if (stubSize > 0) out.CopyFrom(*stub, stubSize);

  // The archiver's progress switch stays on afterwards, as after every operation
  // that reports progress (its own FastFileAppend reads it).
  if (FStartsProgress) FStartsProgress();
  FContext.Cancel.Reset();
  if (!FastFileAppend(out, archive, FSettings.ArchiveName, true)) {
    // The caller's wish: no file is left.
    if (FContext.Cancel.Cancelled()) return TZAOutcome::Cancelled();
    throw EZAException(NativeMakeSFXError, FOwner);
  }

  // The copied directory goes, and the directory is written again with every
  // offset moved on by the stub's size: known here, never searched for (a search
  // for the first local header finds nothing when it defers its CRC to a data
  // descriptor).
  TZADirManager copy(&out, false, FDirHost);
  copy.CDir.Assign(dir.CDir);
  copy.ArchiveComment = dir.ArchiveComment;
  copy.CentralDirEnd = dir.CentralDirEnd;
  copy.StubSize = stubSize;
  copy.ApplyStubOffset();
  out.SetSize(stubSize + dirStart);
  out.SetPosition(stubSize + dirStart);
  copy.SaveDir(true);
  made.Complete(stubName);
  return TZAOutcome::Done();
}

bool TZASFXMaker::FastFileAppend(TStream& OutFileStream, TStream& InFileStream, const std::string& FileName,
                                 bool Announce) {
  // False when a handler cancelled.
  auto progress = [&](double Percent, TZAProgressPhase Phase) {
    if (!Announce) return true;
    return FContext.FileProgress(FileName, Percent, poMakeSFX, Phase) &&
           FContext.OverallProgress(Percent, poMakeSFX, Phase);
  };
  OutFileStream.Seek(0, TSeekOrigin::soEnd);
  const int64_t total = InFileStream.Size();
  InFileStream.SetPosition(0);
  if (!progress(0.0, ppStart)) return false;
  std::vector<uint8_t> block(static_cast<size_t>(std::clamp<int64_t>(total, 0, AppendBlockSize)));
  int64_t done = 0;
  do {
    if (!progress(ZAProgressPercent(done, total), ppProcess)) return false;
    const int64_t want = std::min(AppendBlockSize, total - done);
    const int64_t got = want > 0 ? InFileStream.Read(block.data(), want) : 0;
    if (got < want) return false;
    if (got > 0 && OutFileStream.Write(block.data(), got) != got) return false;
    done += got;
  } while (done < total);
  // The copy is complete: a cancel this late has nothing left to stop.
  bool lateCancel = false;
  if (Announce) {
    FContext.Events.FileProgress(FileName, 100.0, poMakeSFX, ppEnd, lateCancel);
    FContext.Events.OverallProgress(100.0, poMakeSFX, ppEnd, lateCancel);
  }
  return true;
}
