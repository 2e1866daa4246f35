// TZAOperationContext: what the archiver hands every operation it runs.
//
// An operation object (a repair, a merge, an extraction ...) is made by the
// archiver's public call, runs, and returns; it reads nothing of the archiver but
// what it is given here and in its own constructor:
//   Events   where its progress and questions go (the archiver's events);
//   Cancel   the token a handler's Cancel sets, which every step looks at;
//   Files    the file system every file it touches goes through;
//   Options  the archiver's options as they stood when the operation began.
#pragma once

#include "archiver/ZAOptions.h"
#include "archiver/internal/support/ZACancelToken.h"
#include "archiver/operations/ZAEventSink.h"

class TZAFileSystem;

struct TZAOperationContext {
  TZAEventSink& Events;
  TZACancelToken& Cancel;
  TZAFileSystem& Files;
  const TZAOptions Options;

  // Raises a progress event and keeps its answer in the token: false once the
  // operation is to stop.  A handler sees Cancel as the token stands.
  bool FileProgress(const std::string& FileName, double Progress, TZAProcessOperation Operation,
                    TZAProgressPhase Phase) {
    bool cancel = Cancel.Cancelled();
    Events.FileProgress(FileName, Progress, Operation, Phase, cancel);
    if (cancel) Cancel.Cancel();
    return !Cancel.Cancelled();
  }
  bool OverallProgress(double Progress, TZAProcessOperation Operation, TZAProgressPhase Phase) {
    bool cancel = Cancel.Cancelled();
    Events.OverallProgress(Progress, Operation, Phase, cancel);
    if (cancel) Cancel.Cancel();
    return !Cancel.Cancelled();
  }
};
