// Event types of the archiver: what a handler receives and may answer.
//
// Every event is a public std::function member of TZABaseArchiver, empty when no
// handler is assigned.  The archiver fires each one (AfterOpen excepted) through
// a protected virtual Do... method that calls the handler or, without one, takes
// the default answer (plain consent, a dialog through the dialog provider of
// ZADialogs.h, or an error).  Sender is the archiver that fires the event.
// Handlers run on the caller's thread, inside the operation, with the process-wide
// archiver lock possibly held; they may call the archiver again, but a call that
// would change the archive (adding, deleting, renaming, a comment, beginning,
// ending or cancelling an update, opening or closing) made while an update of it is
// under way is refused with EZAException NativeInUpdate, and the update goes on
// without it.
// Names handed to handlers use "/" as the separator, as stored names do.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archiver/ZATypes.h"

class TZABaseArchiver;

// Overall progress of an operation, 0.0 .. 100.0.  Setting Cancel stops it.
using TZAProgressEvent = std::function<void(TZABaseArchiver* Sender, double Progress,
                                            TZAProcessOperation Operation,
                                            TZAProgressPhase ProgressPhase, bool& Cancel)>;
// Progress of one item, 0.0 .. 100.0.
using TZAFileProgressEvent =
    std::function<void(TZABaseArchiver* Sender, const std::string& FileName, double Progress,
                       TZAProcessOperation Operation, TZAProgressPhase ProgressPhase,
                       bool& Cancel)>;
// Progress of copying a temporary file into volumes.
using TZACopyTempFileProgressEvent = std::function<void(
    TZABaseArchiver* Sender, double Progress, TZAProgressPhase ProgressPhase, bool& Cancel)>;
// An added or extracted name exists: Confirm replaces; DestFileName may be changed.
using TZAConfirmOverwriteEvent =
    std::function<void(TZABaseArchiver* Sender, const std::string& SourceFileName,
                       std::string& DestFileName, bool& Confirm)>;
// One file is about to be processed; Confirm starts True.
using TZAConfirmProcessFileEvent =
    std::function<void(TZABaseArchiver* Sender, const std::string& FileName,
                       TZAProcessOperation Operation, bool& Confirm)>;
// A password is needed for FileName; NewPassword is a byte string in the ANSI page.
using TZAOnPasswordEvent = std::function<void(
    TZABaseArchiver* Sender, const std::string& FileName, std::string& NewPassword,
    bool& SkipFile)>;
// One item of a multi-item operation failed; Action starts as fxaIgnore.
using TZAProcessFileFailureEvent = std::function<void(
    TZABaseArchiver* Sender, const std::string& FileName, TZAProcessOperation Operation,
    int NativeError, int ErrorCode, const std::string& ErrorMessage, TZAAction& Action)>;
// Volume requests; volume numbers reach handlers counted from 1.
using TZAOnRequestBlankVolumeEvent = std::function<void(
    TZABaseArchiver* Sender, int VolumeNumber, std::string& VolumeFileName, bool& Cancel)>;
using TZAOnRequestFirstVolumeEvent =
    std::function<void(TZABaseArchiver* Sender, std::string& VolumeFileName, bool& Cancel)>;
using TZAOnRequestLastVolumeEvent =
    std::function<void(TZABaseArchiver* Sender, std::string& VolumeFileName, bool& Cancel)>;
using TZAOnRequestMiddleVolumeEvent = std::function<void(
    TZABaseArchiver* Sender, int VolumeNumber, std::string& VolumeFileName, bool& Cancel)>;
// A write to the archive came up short.  Cancel False retries the same write.
using TZAOnDiskFullEvent = std::function<void(
    TZABaseArchiver* Sender, int VolumeNumber, const std::string& VolumeFileName, bool& Cancel)>;
using TZAProcessVolumeFailureEvent =
    std::function<void(TZABaseArchiver* Sender, TZAProcessOperation Operation,
                       int VolumeNumber, const std::string& VolumeFileName, bool& Cancel)>;
// A file is being stored: the handler may change its stored name, attributes and
// comment (a byte string).
using TZAOnStoreFileEvent =
    std::function<void(TZABaseArchiver* Sender, std::string& FileName, int& FileAttr,
                       std::string& Comment, const std::string& OriginalFileName)>;
// An item is being extracted: the handler may change the target name and attributes.
using TZAOnExtractFileEvent = std::function<void(
    TZABaseArchiver* Sender, std::string& FileName, uint32_t& FileAttr, const std::string& Comment)>;
using TZANotifyEvent = std::function<void(TZABaseArchiver* Sender)>;
