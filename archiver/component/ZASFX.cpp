// MakeSFX and FastFileAppend: the self-extracting maker (operations/sfx) run on
// this archive.
#include <string>

#include "archiver/ZABaseArchiver.h"
#include "archiver/component/ZAArchiverEvents.h"
#include "archiver/operations/ZAOperationContext.h"
#include "archiver/operations/sfx/ZASFXMaker.h"
#include "archiver/state/ZAArchiverState.h"

void TZABaseArchiver::MakeSFX(const std::string& SFXFileName) {
  CheckNoChangeFromHandler("MakeSFX");
  TZAArchiverEvents events(*this);
  TZAOperationContext context = OperationContext(events);
  TZASFXMaker maker(*this, context);
  maker.CheckTarget(SFXFileName);
  // A pending update is committed first: the copy reads the archive it wrote.
  if (InUpdate()) {
    FState->FUpdated = true;
    CommitUpdates();
  }
  // A cancel returns normally, as a cancelled update does.
  maker.MakeSFX(SFXFileName);
}

bool TZABaseArchiver::FastFileAppend(TStream& OutFileStream, TStream& InFileStream, const std::string& FileName) {
  TZAArchiverEvents events(*this);
  TZAOperationContext context = OperationContext(events);
  return TZASFXMaker(*this, context).FastFileAppend(OutFileStream, InFileStream, FileName, FState->FProgressEnabled);
}
