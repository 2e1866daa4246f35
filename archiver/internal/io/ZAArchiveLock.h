// Taking an archive's lock (the exclusive advisory lock every commit holds for its
// whole run) without waiting for ever: a commit stopped halfway (its process
// stopped, a disk that hangs) must not hold everyone who opens the archive after it.
#pragma once

#include <chrono>

#include "platform/Streams.h"

class TZAFileSystem;

// Takes the lock on Archive (a stream FileSystem opened), trying again while
// another holds it, for at most Timeout (0: one try); false when it was not had.
bool LockArchiveWithin(TZAFileSystem& FileSystem, TStream& Archive, std::chrono::milliseconds Timeout);
