// Damaged archives: RepairArchive, whose work the repairer does
// (operations/repair/ZARepairer.h), and IsValidArchiveFile.
#include <memory>
#include <string>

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
  return TZARepairer(*this, OutputFileName, context).Run();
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
