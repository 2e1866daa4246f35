// TZAArchiveStamp: what tells whether an archive file is still the one an archiver
// read.
//
// An archiver holds no lock between its calls, so another process may commit
// between its reading of an archive's directory and its own commit; a commit
// written from the directory read before would then write over that other
// commit's items, and a read would look for items where they no longer are.  So
// the archive is stamped when it is opened (under the shared lock its directory is
// read with; no stamp when it changed while its directory was read) and after each
// commit of this archiver (still under the lock), and a commit compares the stamp,
// under the lock, before it writes anything, as a test or extraction does before
// it reads.  The archive is as stamped when its
// name still stands for the file open (not replaced by a rename, nor removed) and
// that file has the same size, modification time and last bytes (the end records
// and the comment).  Every commit sets the time to the nanosecond, so that even a
// commit that keeps the size and the end records (a new name of the same length)
// changes the stamp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/FileSystem.h"
#include "platform/Streams.h"

class TZAFileSystem;

class TZAArchiveStamp {
 public:
  // The stamp of Archive, a file FileSystem opened; nullopt when Archive is no
  // file or cannot be read.  Archive's position is kept.
  static std::optional<TZAArchiveStamp> Take(TZAFileSystem& FileSystem, TStream& Archive);

  // Whether Archive, open under the name Name, is as this stamp took it.
  bool Matches(TZAFileSystem& FileSystem, TStream& Archive, const std::string& Name) const;
  // Whether the file open as Archive is as this stamp took it, whatever its name
  // stands for now (a reader of it reads what was read before).
  bool StillHolds(TZAFileSystem& FileSystem, TStream& Archive) const;
  // Whether the file was State when the stamp was taken (which file, size, time).
  bool HadState(const platform::FileState& State) const { return FState == State; }

 private:
  TZAArchiveStamp(const platform::FileState& State, uint32_t EndCrc) : FState(State), FEndCrc(EndCrc) {}

  platform::FileState FState;
  // CRC-32 of the file's last bytes, as many as the largest end records take.
  uint32_t FEndCrc;
};
