// TZAOperationContext: what the archiver hands every operation it runs.
//
// An operation object (a repair, a merge, an extraction ...) is made by the
// archiver's public call, runs, and returns; it reads nothing of the archiver but
// what it is given here and in its own constructor:
//   Events   where its progress and questions go (the archiver's events);
//   Cancel   the token a handler's Cancel sets, which every step looks at;
//   Files    the file system every file it touches goes through;
//   Options  the archiver's options, read as they stand: the default overwrite
//            prompt's "Yes to all" and "No to all" set the overwrite mode for the
//            rest of the operation that asked.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "archiver/ZAExcept.h"
#include "archiver/ZAOptions.h"
#include "archiver/internal/support/ZACancelToken.h"
#include "archiver/operations/ZAEventSink.h"

class TZAFileSystem;

// Done / Total as the percentage a progress event reports (100 for nothing to do).
inline double ZAProgressPercent(int64_t Done, int64_t Total) {
  if (Total <= 0) return 100.0;
  return std::min(100.0, static_cast<double>(Done) * 100.0 / static_cast<double>(Total));
}

struct TZAOperationContext {
  TZAEventSink& Events;
  TZACancelToken& Cancel;
  TZAFileSystem& Files;
  const TZAOptions& Options;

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

  // Asks what to do about Failure of FileName (OnProcessFileFailure): Retry,
  // Ignore (also when no one answers) or Abort.
  TZAAction AskFailure(const std::string& FileName, TZAProcessOperation Operation, const EZAException& Failure) {
    TZAAction action = fxaIgnore;
    Events.ProcessFileFailure(FileName, Operation, Failure.NativeError(), Failure.ErrorCode(), Failure.what(), action);
    return action;
  }

  // Whether the file DestFileName may be replaced by SourceFileName, as the
  // overwrite mode says: asked (OnConfirmOverwrite, which may rename the target),
  // always, never, or by the two DOS times.  Packed DOS times order correctly only
  // as unsigned numbers: a date from 2044 on sets the top bit.
  bool ShouldOverwrite(const std::string& SourceFileName, std::string& DestFileName, uint32_t SourceDosTime,
                       uint32_t DestDosTime) {
    switch (Options.OverwriteMode()) {
      case omPrompt: {
        bool confirm = false;
        Events.ConfirmOverwrite(SourceFileName, DestFileName, confirm);
        return confirm;
      }
      case omAlways:
        return true;
      case omNever:
        return false;
      case omIfNewer:
        return SourceDosTime > DestDosTime;
      case omIfOlder:
        return SourceDosTime < DestDosTime;
    }
    return false;
  }
};
