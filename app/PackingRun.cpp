// The packing run: a new archive beside the folder without a name of its own, the
// archiver's create-and-add road into it, then its final name in one step.
#include "PackingRun.h"

#include <cerrno>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "archiver/ZAErrorCodes.h"
#include "archiver/ZipArchiver.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/window/FileReplace.h"

namespace {

constexpr const char* kArchiveSuffix = " [brindlex].zip";


using TResult = TPackOutcome::TResult;

// Ends the search when the run is stopped before anything is written.
class TPackingStopped : public std::runtime_error {
 public:
  TPackingStopped() : std::runtime_error("Packing stopped") {}
};

// The tool's archiver: reports progress, stops when asked, and tells the user why a
// file could not be read.
class TPackingArchiver : public TZipArchiver {
 public:
  explicit TPackingArchiver(const TPackHooks& Hooks) : TZipArchiver(nullptr), FHooks(Hooks) {}

  bool AbortAnswered() const { return FAbortAnswered; }
  int IgnoreAnswers() const { return FIgnoreAnswers; }
  bool Stopped() const { return FStopped; }

 protected:
  void DoOverallProgress(double Progress, TZAProcessOperation Operation,
                         TZAProgressPhase ProgressPhase, bool& Cancel) override {
    TZipArchiver::DoOverallProgress(Progress, Operation, ProgressPhase, Cancel);
    FPercent = Progress;
    Report(Cancel);
  }

  void DoFileProgress(const std::string& FileName, double Progress, TZAProcessOperation Operation,
                      TZAProgressPhase ProgressPhase, bool& Cancel) override {
    TZipArchiver::DoFileProgress(FileName, Progress, Operation, ProgressPhase, Cancel);
    FFileName = FileName;
    Report(Cancel);
  }

  // Every file the search finds passes here before anything is written: where the
  // search of a large tree shows that it moves, and where it is stopped.
  void DoConfirmProcessFile(const std::string& FileName, TZAProcessOperation Operation,
                            bool& Confirm) override {
    TZipArchiver::DoConfirmProcessFile(FileName, Operation, Confirm);
    FFileName = FileName;
    bool stop = false;
    Report(stop);
    if (stop) throw TPackingStopped();
  }

  void DoProcessFileFailure(const std::string& FileName, TZAProcessOperation Operation,
                            int NativeError, int ErrorCode, const std::string& ErrorMessage,
                            TZAAction& Action) override {
    const int problem = NativeError == NativeCannotOpenSource ? platform::ReadProblem(FileName) : 0;
    if (problem == 0) {
      TZipArchiver::DoProcessFileFailure(FileName, Operation, NativeError, ErrorCode, ErrorMessage,
                                         Action);
    } else {
      // The dialog's own text names only a full disk; the system's reason says what
      // really kept the file from being read.
      const std::string text = ZAFormatMessage(za_dialog_texts::ProcessFileFailure, {ErrorMessage}) +
                               "\n" + platform::SystemErrorText(problem);
      Action = ActionOf(ZAMessageDlg(text, TZAMsgDlgType::mtConfirmation, mbAbort | mbRetry | mbIgnore));
    }
    if (Action == fxaAbort) FAbortAnswered = true;
    // Ignore is the last word on an item (Retry asks again): it stays out of the archive.
    if (Action == fxaIgnore) ++FIgnoreAnswers;
  }

 private:
  static TZAAction ActionOf(TZAModalResult Answer) {
    switch (Answer) {
      case TZAModalResult::mrRetry: return fxaRetry;
      case TZAModalResult::mrIgnore: return fxaIgnore;
      default: return fxaAbort;
    }
  }

  void Report(bool& Cancel) {
    if (FHooks.OnProgress) FHooks.OnProgress(FPercent, FFileName);
    if (FHooks.StopRequested && FHooks.StopRequested()) {
      Cancel = true;
      FStopped = true;
    }
  }

  const TPackHooks& FHooks;
  double FPercent = 0;
  std::string FFileName;
  bool FAbortAnswered = false;
  int FIgnoreAnswers = 0;
  bool FStopped = false;
};

TPackOutcome Failure(TResult Result, std::string Archive, std::string Message, std::string Reason) {
  return TPackOutcome{Result, std::move(Archive), std::move(Message), std::move(Reason)};
}

// The archive being built, in the folder of its final name: a file without a name
// (so that a run killed on the way leaves nothing), or where that folder's file
// system cannot make one, a named one the next run for the same folder removes
// if this one was killed.  Gone however the run ends, unless put in place.
class TNewArchive {
 public:
  explicit TNewArchive(std::string Archive) : FArchive(std::move(Archive)) {
    const int fd = platform::CreateUnpublishedFileFor(FArchive, FTempName);
    if (fd < 0) {
      FError = errno;
      return;
    }
    // Messages about it name the archive it becomes.
    FStream = std::make_unique<TFileStream>(fd, FArchive);
  }
  ~TNewArchive() {
    FStream.reset();
    if (!FPublished && !FTempName.empty()) static_cast<void>(platform::DeleteFile(FTempName));
  }
  TNewArchive(const TNewArchive&) = delete;
  TNewArchive& operator=(const TNewArchive&) = delete;

  // 0 when the file was made, else the errno.
  int Error() const { return FError; }
  TStream& Stream() { return *FStream; }
  // On the medium, then in the archive's place with the mode a new file gets; 0
  // or the errno (nothing has changed then).
  int PutInPlace() {
    if (!FStream->Flush()) return EIO;
    if (const int refused = platform::CheckReplaceable(FArchive)) return refused;
    if (!platform::PublishFile(FStream->Handle(), FTempName, FArchive, platform::NewFileMode())) return errno;
    FPublished = true;
    static_cast<void>(platform::SyncFolder(platform::ExtractFilePath(FArchive)));
    return 0;
  }

 private:
  std::string FArchive;
  std::string FTempName;  // the stand-in's name; empty for a file without one
  std::unique_ptr<TFileStream> FStream;
  int FError = 0;
  bool FPublished = false;
};

}  // namespace

std::string ArchiveNameOf(const std::string& Folder) { return Folder + kArchiveSuffix; }

TPackOutcome PackFolderToZip(const std::string& Folder, const TPackHooks& Hooks) {
  const std::string archive = ArchiveNameOf(Folder);
  // Refused before the work, not after it: a folder or a write-protected file
  // under the archive's name would only make the rename fail at the end.
  if (const int refused = platform::CheckReplaceable(archive)) {
    const std::string reason = platform::SystemErrorText(refused);
    return Failure(TResult::rFailed, archive, "Cannot replace file \"" + archive + "\". " + reason, reason);
  }
  TNewArchive made(archive);
  if (const int error = made.Error()) {
    const std::string reason = platform::SystemErrorText(error);
    return Failure(TResult::rFailed, archive, "Cannot create file \"" + archive + "\". " + reason, reason);
  }
  TPackingArchiver zip(Hooks);
  try {
    zip.SetFileName(archive);
    zip.OpenArchive(&made.Stream(), true);
    zip.SetBaseDir(Folder);
    // The old archive lies inside the tree only when the root itself is packed;
    // it must not go into the new one.
    zip.AddFiles("*.*", AnyItemSearchAttr, archive);
    zip.CloseArchive();
  } catch (const std::exception& e) {
    if (zip.Stopped()) return Failure(TResult::rStopped, archive, e.what(), "");
    const TResult result = zip.AbortAnswered() ? TResult::rAborted : TResult::rFailed;
    return Failure(result, archive, e.what(), e.what());
  }
  if (zip.Stopped()) return Failure(TResult::rStopped, archive, "Packing stopped", "");
  if (zip.AbortAnswered()) return Failure(TResult::rAborted, archive, "Packing aborted", "");
  if (const int error = made.PutInPlace()) {
    const std::string reason = platform::SystemErrorText(error);
    return Failure(TResult::rFailed, archive, "Cannot replace file \"" + archive + "\". " + reason, reason);
  }
  return TPackOutcome{TResult::rPacked, archive, "", "", zip.IgnoreAnswers()};
}
