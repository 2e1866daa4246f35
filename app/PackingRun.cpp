// The packing run: a temporary archive beside the folder, the archiver's create-
// and-add road into it, then one rename into the final name.
#include "PackingRun.h"

#include <exception>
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

// Removes the temporary archive however the run ends, unless it was put in place.
class TTempArchive {
 public:
  explicit TTempArchive(std::string Path) : FPath(std::move(Path)) {}
  ~TTempArchive() {
    if (!FKept) static_cast<void>(platform::DeleteFile(FPath));
  }
  TTempArchive(const TTempArchive&) = delete;
  TTempArchive& operator=(const TTempArchive&) = delete;
  const std::string& Path() const { return FPath; }
  void Keep() { FKept = true; }

 private:
  std::string FPath;
  bool FKept = false;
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
  // A hidden name that never ends in the archive's own, so that no one takes an
  // unfinished archive for the real one.
  const std::string prefix =
      platform::ExtractFilePath(archive) + "." + platform::ExtractFileName(Folder) + ".";
  std::string tempPath;
  if (const int error = platform::CreateUniqueFile(prefix, ".packing", tempPath)) {
    const std::string reason = platform::SystemErrorText(error);
    return Failure(TResult::rFailed, archive,
                   "Cannot create file \"" + prefix + "XXXXXX.packing\". " + reason, reason);
  }
  TTempArchive temp(tempPath);
  TPackingArchiver zip(Hooks);
  try {
    zip.SetFileName(temp.Path());
    zip.OpenArchive(fmCreate);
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
  if (const int error = platform::PutFileInPlace(temp.Path(), archive)) {
    const std::string reason = platform::SystemErrorText(error);
    return Failure(TResult::rFailed, archive, "Cannot replace file \"" + archive + "\". " + reason, reason);
  }
  temp.Keep();
  return TPackOutcome{TResult::rPacked, archive, "", "", zip.IgnoreAnswers()};
}
