// Update transactions: BeginUpdate / EndUpdate / CancelUpdate and the primitives
// that change the live directory inside one.  The outermost EndUpdate commits
// (TZACommit, ZACommit.cpp); until then the changes live in the directory only,
// and the snapshot taken by BeginUpdate is what a cancel or a failed commit
// brings back.
#include <optional>
#include <string>
#include <utility>

#include "archiver/ZAArchiveChanged.h"
#include "archiver/ZABaseArchiver.h"
#include "archiver/ZAErrorCodes.h"
#include "archiver/operations/commit/ZACommit.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/io/ZAArchiveWriter.h"
#include "archiver/operations/ZAArchiverSettings.h"
#include "archiver/operations/ZAOperationContext.h"
#include "archiver/component/ZAArchiverEvents.h"
#include "archiver/state/ZAArchiverState.h"

namespace {


// Mode bits that allow writing: the create mode or a write access.
constexpr uint16_t WritableModeBits = 0xFF03;

}  // namespace

// ------------------------------------------------------------------ nesting

void TZABaseArchiver::BeginUpdate() {
  CheckNoChangeFromHandler("BeginUpdate");
  if (FState->FSpanningMode != TZASpanningMode::smNone && FState->FUpdated)
    throw EZAException(NativeMultiVolumeTransactions, nullptr);
  if (FState->FUpdateCount == 0) {
    SetActive(true);
    // The volumes of an existing set are never rewritten in place: only a new
    // archive, created in this session, is written across volumes.
    if (FState->FSpanningMode != TZASpanningMode::smNone && FOpenArchive->FileOpenMode != fmCreate)
      throw EZAException(NativeModifySpanning, this);
    if ((FOpenArchive->FileOpenMode & WritableModeBits) == 0 && !WorksOnCallerStream())
      throw EZAException(NativeReadOnlyArchive, this);
    RefuseUpdateOverStrayItems();
    TZADirArray& dir = DMHandle->CDir;
    for (int i = 0; i < dir.Count(); ++i) {
      TDirItem& item = *dir.GetItemPtr(i);
      item.Modified = false;
      item.SnapshotIndex = i;
    }
    DMHandle->RBCDir.ShareItemsOf(dir);
    FOpenArchive->RollbackComment = DMHandle->ArchiveComment;
    // Until a commit writes it, a new archive that an update was begun on must
    // not replace the file as an empty one.
    if (FState->FReplacePending) FState->FReplaceFailed = true;
  }
  ++FState->FUpdateCount;
}

// A commit leaves each kept record where it lies, or copies it from the offset the
// directory gives it, and writes a sound directory over them.  After an open that
// read past damage, that keeps every item only where each local header lies where
// the directory places it (a rebuilt directory was made from the headers
// themselves): otherwise a new directory would hide the damage behind records it
// does not describe.  Such an archive stays as it is, for a repair.
void TZABaseArchiver::RefuseUpdateOverStrayItems() {
  if (DMHandle && DMHandle->DirRebuilt) RefuseUpdateOverClashingRecords();
  if (!DMHandle || DMHandle->StructureDamage.empty() || DMHandle->DirRebuilt) return;
  const std::optional<std::string> stray = DMHandle->ItemNotWhereDirectorySays();
  if (!stray) return;
  throw EZAException(NativeArchiveDamaged, this,
                     TZAMessageText{"Archive \"" + FState->FFileName + "\" is damaged (" + DMHandle->StructureDamage +
                                    "; the local header of \"" + *stray +
                                    "\" is not where the central directory places it) and is left unchanged: "
                                    "RepairArchive writes a sound copy of it"});
}

// A rebuilt directory is written back record for record: records that overlap
// would be refused when read again, and unzip refuses a whole archive so made.
void TZABaseArchiver::RefuseUpdateOverClashingRecords() {
  const std::optional<std::string> clash = DMHandle->RebuiltRecordsClash();
  if (!clash) return;
  throw EZAException(NativeArchiveDamaged, this,
                     TZAMessageText{"Archive \"" + FState->FFileName + "\" is damaged (" + DMHandle->StructureDamage +
                                    "; " + *clash + ") and is left unchanged: RepairArchive writes a sound copy of it"});
}

void TZABaseArchiver::EndUpdate() { EndUpdateWith({}); }

void TZABaseArchiver::EndUpdateWith(TZACommitHooks Hooks) {
  CheckNoChangeFromHandler("EndUpdate");
  if (FState->FUpdateCount <= 0) return;
  if (FState->FUpdateCount > 1) {
    --FState->FUpdateCount;
    return;
  }
  FState->FUpdated = true;
  CommitUpdatesWith(std::move(Hooks));
  if (FState->FSpanningMode != TZASpanningMode::smNone && FOpenArchive->FileOpenMode == fmCreate)
    FOpenArchive->FileOpenMode = fmOpenReadWrite | fmShareDenyWrite;
}

void TZABaseArchiver::CancelUpdate() {
  CheckNoChangeFromHandler("CancelUpdate");
  if (FState->FUpdateCount <= 0) return;
  FState->FUpdateCount = 0;
  // The changes never reach the archive, so they must leave the live directory
  // too: a later close or update would otherwise write entries with no data.
  RestoreSnapshot();
  ReleaseSnapshot();
}

void TZABaseArchiver::RestoreSnapshot() { FOpenArchive->RestoreSnapshot(); }

void TZABaseArchiver::ReleaseSnapshot() {
  // Blocks the live directory still shares with the snapshot become its own
  // again, so that changes after the update copy nothing.
  if (DMHandle) DMHandle->RBCDir.SetItemCount(0);
}

void TZABaseArchiver::RunAsUpdate(const std::function<void()>& Changes) {
  BeginUpdate();
  try {
    Changes();
    EndUpdate();
  } catch (...) {
    CancelUpdate();
    throw;
  }
}

// ------------------------------------------------------------------ primitives

void TZABaseArchiver::RefillItemForUpdate(int Index, const std::string& FileName,
                                          const std::string& BaseFolder) {
  if (Index < 0 || Index >= DMHandle->CDir.Count()) throw EZAException(NativeRefillIndex, this);
  if (!InUpdate()) throw EZAException(NativeRefillNotInUpdate, this);
  FillNewDirItem(Index, FileName, true, 0, 0, BaseFolder);
  DMHandle->CDir.GetItemPtr(Index)->Operation = poUpdate;
}

void TZABaseArchiver::DeleteDirItem(int Index) {
  if (Index < 0 || Index >= DMHandle->CDir.Count()) throw EZAException(NativeDeleteDirItemIndex, this);
  if (!InUpdate()) throw EZAException(NativeDeleteNotInUpdate, this);
  DMHandle->CDir.DeleteItem(Index);
}

// ------------------------------------------------------------------ flush

void TZABaseArchiver::FlushArchive() {
  if (FState->FOptions.FlushBuffers() && !FArchive->Sync())
    throw EZAException(NativeWriteToStreamError, this);
}

// ------------------------------------------------------------------ the commit

void TZABaseArchiver::CommitUpdates() { CommitUpdatesWith({}); }

void TZABaseArchiver::CommitUpdatesWith(TZACommitHooks Hooks) {
  if (FState->FUpdateCount <= 0) return;
  FState->FUpdateCount = 0;
  // Handlers the commit fires may call back: they must find an update under way.
  FState->FCommitting = true;
  struct TCommittingScope {
    bool& Committing;
    ~TCommittingScope() { Committing = false; }
  } committing{FState->FCommitting};
  try {
    RunCommit(std::move(Hooks), true);
  } catch (const EZAArchiveChanged&) {
    ReleaseSnapshot();
    ReadArchiveAgain();
    throw;
  } catch (...) {
    ReleaseSnapshot();
    throw;
  }
  ReleaseSnapshot();
}

void TZABaseArchiver::FinishReplacement() {
  BeginUpdate();
  FState->FUpdateCount = 0;
  try {
    RunCommit({}, false);
  } catch (...) {
    ReleaseSnapshot();
    throw;
  }
  ReleaseSnapshot();
}

void TZABaseArchiver::RunCommit(TZACommitHooks Hooks, bool Announce) {
  TZAArchiverEvents events(*this);
  TZAOperationContext context = OperationContext(events);
  TZACommitSettings settings{Settings(), FState->FBusyTimeout, WorkerThreads(), FState->FReplacePending};
  TZACommitSteps steps;
  steps.WriteNewItem = [this](int Index, TZAPackedFeed* Packed) { return WriteNewItem(Index, Packed); };
  steps.PackRecipeFor = [this](const TDirItem& Item, int64_t Size) { return PackRecipeFor(Item, Size); };
  steps.DiscardWrittenVolumes = [this](int64_t KeepOfFirst) { DiscardWrittenVolumes(KeepOfFirst); };
  steps.Written = [this] {
    FState->FReplacePending = false;
    FState->FReplaceFailed = false;
  };
  TZACommit(*FOpenArchive, context, std::move(settings), FState->FTally, this, std::move(steps), std::move(Hooks),
            Announce)
      .Run();
}
