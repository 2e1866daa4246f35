// TZAArchiverState: what an archiver holds that neither its users nor its
// subclasses touch: its settings behind the public properties, whether an archive
// is open (the open archive itself is a TZAOpenArchive), its updates under way,
// and the running operation's progress and cancel.  The public face (ZABaseArchiver.h) only names
// it, so a change here rebuilds the archiver's own files and nothing that merely
// uses an archiver.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archiver/ZABaseArchiver.h"
#include "archiver/ZAEvents.h"
#include "archiver/ZAOptions.h"
#include "archiver/ZATypes.h"
#include "archiver/internal/codec/ZAChunkFeed.h"
#include "archiver/internal/codec/ZAItemData.h"
#include "archiver/internal/directory/ZADirHost.h"
#include "archiver/operations/ZAProgressTally.h"
#include "archiver/operations/archive/ZAOpenArchive.h"
#include "archiver/internal/support/ZACancelToken.h"
#include "platform/FileSystem.h"

struct TZAArchiverState {
  // ---------------------------------------------------------------- settings
  // The folder that relative disk paths resolve against during an operation.
  std::string FCurrentDir;
  std::string FFileName;
  std::string FTempDir;
  std::string FBaseDir;
  std::string FSFXStub;
  TZAOptions FOptions{};
  TZAMaskList FFileMasks;
  TZAMaskList FExclusionMasks;
  TZAMaskList FNoCompressionMasks;
  bool FInMemory = false;
  TZASpanningMode FSpanningMode = TZASpanningMode::smNone;
  TZASpanningOptions FSpanningOptions{};
  bool FExtractCorruptedFiles = false;
  bool FOpenCorruptedArchives = true;
  // An open takes the local headers alone, the directory unused (a repair whose
  // first open could not use it).
  bool FRebuildDirectory = false;
  bool FUnicodeFilenames = false;
  // nullptr: the disk (TZADiskFileSystem).
  TZAFileSystem* FFileSystem = nullptr;
  std::chrono::milliseconds FBusyTimeout{5000};
  int FThreadCount = 0;
  // What the caller's thread makes new items' data with, kept from commit to commit.
  TZAPackTools FPackTools;
  TZAProcessVolumeFailureEvent FOnProcessVolumeFailure;

  // ---------------------------------------------------------------- the open archive
  bool FActive = false;
  // The zip format, not the native variant (a TZipArchiver is always zip).
  bool isZIPFormat = false;
  // Set by the outermost EndUpdate, cleared by every opening.
  bool FUpdated = false;
  // How DMHandle sees this archiver.
  std::unique_ptr<TZADirHost> FDirHost;

  // ---------------------------------------------------------------- updates
  // Nesting depth of BeginUpdate.
  int FUpdateCount = 0;
  // A new archive over a file that held something: the file keeps its bytes until
  // the first commit (or the close) replaces them, journalled as every update is,
  // so that a failed, cancelled or killed first commit leaves them as they were.
  bool FReplacePending = false;
  // An update of that new archive was begun and has not been committed: closing
  // then leaves the file as it stands instead of making it an empty archive.
  bool FReplaceFailed = false;
  // Reading calls under way that hold the archive's shared lock (ZAArchiveReadLock.h).
  int FReadLocks = 0;

  // ---------------------------------------------------------------- the running operation
  // Items and bytes done of the operation's (its progress events report from it).
  TZAProgressTally FTally;
  // The answer OnProcessFileFailure's default gives, without a handler, to the
  // question under way when that question has one of its own (a repair's damaged
  // item: Ignore, since finding such items is what a repair is for); none: the
  // dialog.  The question still goes through DoProcessFileFailure, so a subclass's
  // override hears it as a handler would.
  std::optional<TZAAction> FUnhandledFailureAnswer;
  // The running operation's cancel: the one token every operation this archiver
  // runs is given (OperationContext), reset as an operation starts.  A handler's
  // cancel sets it, and so does a full disk the user would not go on from
  // (WriteWithRetry) and a read made for a repair, a merge or a subclass that was
  // cancelled or refused (KeepReadStops): a delete or refresh batch stops on it.
  TZACancelToken FCancel;
  // The chunk and inflater of the last item read on the caller's thread, kept for
  // the next (each test or extraction borrows them).
  std::unique_ptr<TZAReadBuffers> FReadBuffers;
  // Event methods running now (RunHandler): while one runs, the frames below it
  // may hold items' addresses, so the windowed directory lets go of no block.
  int FHandlersRunning = 0;
  // A commit is writing (the update count is 0 by then).
  bool FCommitting = false;
};

// Counts an event method as running for as long as it is alive.
class TZAHandlerScope {
 public:
  explicit TZAHandlerScope(int& Running) : FRunning(Running) { ++FRunning; }
  ~TZAHandlerScope() { --FRunning; }
  TZAHandlerScope(const TZAHandlerScope&) = delete;
  TZAHandlerScope& operator=(const TZAHandlerScope&) = delete;

 private:
  int& FRunning;
};

template <class... TParams, class... TArgs>
void TZABaseArchiver::RunHandler(void (TZABaseArchiver::*Event)(TParams...), TArgs&&... Args) {
  const TZAHandlerScope running(FState->FHandlersRunning);
  (this->*Event)(std::forward<TArgs>(Args)...);
}
