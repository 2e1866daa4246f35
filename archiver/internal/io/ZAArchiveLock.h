// Taking an archive's lock without waiting for ever.  A commit holds the exclusive
// advisory lock for its whole run; a reader holds the shared one while it reads the
// directory, and for each test or extraction, so that it never reads a commit half
// written.  A writer first takes its turn (TZAFileSystem::TakeWriterTurn): readers
// that come after it wait for its commit, so the reads it waits for are only those
// under way when it asked.  Neither side waits for the other for ever: a commit
// stopped halfway (its process stopped, a disk that hangs) must not hold everyone
// who opens the archive after it, nor a reader stopped halfway every writer.
#pragma once

#include <chrono>

#include "platform/Streams.h"

class TZAFileSystem;

// Takes the exclusive lock on Archive (a stream FileSystem opened), trying again
// while another holds it, for at most Timeout (0: one try); false when it was not had.
bool LockArchiveWithin(TZAFileSystem& FileSystem, TStream& Archive, std::chrono::milliseconds Timeout);
// Takes the shared lock on Archive the same way, tried again while a writer holds
// the exclusive lock or waits for it.
bool LockArchiveSharedWithin(TZAFileSystem& FileSystem, TStream& Archive, std::chrono::milliseconds Timeout);
// A writer's lock: its turn, waiting for the writers before it as long as their
// commits take, then the exclusive lock, waiting for the reads under way at most
// ReadersTimeout.  False when those did not end in time: nothing is held then.
bool LockArchiveForWriting(TZAFileSystem& FileSystem, TStream& Archive, std::chrono::milliseconds ReadersTimeout);
