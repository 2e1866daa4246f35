// One packing run of the tool: a folder's whole tree into "<folder> [brindlex].zip"
// beside it.  The archive is built in the same folder as a file without a name
// and given its name only when it is whole, so that a failure, an Abort, a stop or
// a kill leaves the archive that was there before byte for byte, and no other file.
//
// Runs on any thread: its hooks are called on the thread that runs it.
#pragma once

#include <functional>
#include <string>

struct TPackHooks {
  // The share of the run done (0 to 100) and the file being packed, as the
  // archiver reports them.
  std::function<void(double Percent, const std::string& FileName)> OnProgress;
  // Asked at each progress step: true stops the run at once.
  std::function<bool()> StopRequested;
};

struct TPackOutcome {
  enum class TResult {
    rPacked,   // the new archive is in place
    rFailed,   // nothing changed: Reason says why
    rAborted,  // the user answered Abort to a file's failure; nothing changed
    rStopped,  // StopRequested said so; nothing changed
  };
  TResult Result = TResult::rPacked;
  // "<folder> [brindlex].zip".
  std::string Archive;
  // The failure as the program reports it on standard output; empty when packed.
  std::string Message;
  // What went wrong, for the user: the system's own words where it gave any.
  std::string Reason;
  // Packed: how many files and folders the user chose to leave out (Ignore).
  int Skipped = 0;
};

// The archive's name for Folder: "<Folder> [brindlex].zip".
std::string ArchiveNameOf(const std::string& Folder);

// Packs Folder (no trailing "/", the root excepted).  A file of the folder that
// cannot be read is put to the archiver's failure dialog (Abort, Retry, Ignore),
// its text followed by the system's reason on a line of its own.
TPackOutcome PackFolderToZip(const std::string& Folder, const TPackHooks& Hooks);
