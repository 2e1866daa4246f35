// Damaged archives: RepairArchive, whose work the repairer does
// (operations/repair/ZARepairer.h), and IsValidArchiveFile.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "archiver/ZABaseArchiver.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/component/ZAArchiverEvents.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/support/ZARestore.h"
#include "archiver/operations/ZAOperationContext.h"
#include "archiver/operations/repair/ZARepairer.h"
#include "archiver/state/ZAArchiverState.h"
#include "platform/Streams.h"

// ------------------------------------------------------------------ RepairArchive

TZARepairResult TZABaseArchiver::RepairArchive(const std::string& OutputFileName) {
  TZAArchiverEvents events(*this);
  TZAOperationContext context = OperationContext(events);
  TZARepairHooks hooks;
  hooks.AskAboutDamagedItem = [this, &events](const std::string& FileName, TZAProcessOperation Operation,
                                              int NativeError, int ErrorCode, const std::string& ErrorMessage,
                                              TZAAction& Action) {
    // Without a handler the repair goes on: damaged items are what it is there for.
    // The question still reaches the event method, so a subclass's override hears
    // it as a handler does.
    const TRestore<std::optional<TZAAction>> goesOn(FState->FUnhandledFailureAnswer, fxaIgnore);
    events.ProcessFileFailure(FileName, Operation, NativeError, ErrorCode, ErrorMessage, Action);
  };
  return TZARepairer(*this, OutputFileName, context, std::move(hooks)).Run();
}

// ------------------------------------------------------------------ IsValidArchiveFile

bool TZABaseArchiver::IsValidArchiveFile() {
  if (FState->FActive) return true;
  if (!FileSystem().FileExists(FState->FFileName)) return false;
  {
    const std::unique_ptr<TStream> stream = FileSystem().OpenFile(FState->FFileName, fmOpenRead | fmShareDenyNone);
    const TRestore<bool> endRecordOnly(FState->FOpenCorruptedArchives, false);
    TZADirManager probe(stream.get(), false, *FState->FDirHost);
    if (probe.HasCentralDirEnd()) return true;
    try {
      probe.LoadDir();
    } catch (const EZAException&) {
      return false;
    } catch (const EStreamError&) {
      return false;
    }
    if (probe.CDir.Count() == 0) return false;
  }
  const TRestore<bool> corrupted(FState->FOpenCorruptedArchives, true);
  bool valid = true;
  try {
    OpenArchive(fmOpenRead | fmShareDenyNone);
    // Its items decide: the rebuilt directory is what makes such a file readable.
    TagItemsByMask("*.*", AnyItemSearchAttr, "");
    ProcessTaggedItems(poTest, -1);
  } catch (const std::exception&) {
    valid = false;
  }
  CloseArchive();
  return valid;
}
