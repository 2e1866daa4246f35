// The self-extracting maker (see ZASFXMaker.h).
#include "archiver/operations/sfx/ZASFXMaker.h"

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
#include "archiver/operations/ZAOperationContext.h"
#include "archiver/state/ZAArchiverState.h"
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

TZASFXMaker::TZASFXMaker(TZABaseArchiver& Arc, TZAOperationContext& Context) : FArc(Arc), FContext(Context) {}

void TZASFXMaker::CheckTarget(const std::string& SFXFileName) const {
  const std::string& stubName = FArc.FState->FSFXStub;
  if (stubName.empty()) throw EZAException(NativeNoSFXStub, &FArc);
  if (!FContext.Files.FileExists(stubName)) throw EZAException(NativeSFXStubNotFound, &FArc, stubName);
  if (FArc.FState->FSpanningMode != TZASpanningMode::smNone || (FArc.FState->FActive && FArc.SpansVolumes()))
    throw EZAException(NativeSFXOnVolumes, &FArc);
  const bool overArchive =
      FArc.FState->FActive ? FArc.IsArchiveFile(SFXFileName) : ZASameFile(FContext.Files, SFXFileName, FArc.FState->FFileName);
  if (overArchive || ZASameFile(FContext.Files, SFXFileName, stubName))
    throw EZAException(NativeCannotCreateFile, &FArc, SFXFileName);
}

TZAOutcome TZASFXMaker::MakeSFX(const std::string& SFXFileName) {
  // The archive's bytes and directory: the open archive's own, or the file's.
  std::unique_ptr<TStream> file;
  std::unique_ptr<TZADirManager> fileDir;
  if (!FArc.FState->FActive) {
    if (!FArc.FState->FInMemory) FArc.RollBackInterruptedUpdate();
    file = FContext.Files.OpenFile(FArc.FState->FFileName, fmOpenRead | fmShareDenyNone);
    fileDir = std::make_unique<TZADirManager>(file.get(), false, *FArc.FState->FDirHost);
    try {
      fileDir->LoadDir();
    } catch (const EZAUnsupported&) {
      // The reader meets the end record of a multi-volume archive.
      throw EZAException(NativeSFXOnVolumes, &FArc);
    }
    if (fileDir->CentralDirEnd.diskNumber != 0 || fileDir->CentralDirEnd.startDiskNumber != 0)
      throw EZAException(NativeSFXOnVolumes, &FArc);
  }
  TStream& archive = FArc.FState->FActive ? FArc.FArchive->Base() : *file;
  const TZADirManager& dir = FArc.FState->FActive ? *FArc.DMHandle : *fileDir;
  if (dir.IsSFXArchive()) throw EZAException(NativeAlreadyHasSFX, &FArc);
  // Where the directory begins: nothing after it is kept.
  const int64_t dirStart = dir.CDir.Count() > 0 ? dir.CentralDirOffset : dir.StubSize;
  if (dirStart < 0 || dirStart > archive.Size()) throw EZAException(NativeArchiveDamaged, nullptr);

  const std::string& stubName = FArc.FState->FSFXStub;
  const std::unique_ptr<TStream> stub = FContext.Files.OpenFile(stubName, fmOpenRead | fmShareDenyNone);
  const int64_t stubSize = stub->Size();
  TFileBeingMade made(FContext.Files, SFXFileName, &FArc);
  TStream& out = made.Stream();
  if (stubSize > 0) out.CopyFrom(*stub, stubSize);

  // The archiver's progress switch stays on afterwards, as after every operation
  // that reports progress (its own FastFileAppend reads it).
  FArc.FState->FProgressEnabled = true;
  FContext.Cancel.Reset();
  if (!FastFileAppend(out, archive, FArc.FState->FFileName, true)) {
    // The caller's wish: no file is left.
    if (FContext.Cancel.Cancelled()) return TZAOutcome::Cancelled();
    throw EZAException(NativeMakeSFXError, &FArc);
  }

  // The copied directory goes, and the directory is written again with every
  // offset moved on by the stub's size: known here, never searched for (a search
  // for the first local header finds nothing when it defers its CRC to a data
  // descriptor).
  TZADirManager copy(&out, false, *FArc.FState->FDirHost);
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
    if (!progress(TZABaseArchiver::ProgressPercent(done, total), ppProcess)) return false;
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
