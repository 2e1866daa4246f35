// TFlushBehind: the bytes written to a file reach the medium while more are being
// written, so that the flush at the end finds little left to do.
//
// A file that is flushed once at its end (an archive made durable before it is
// renamed into place) otherwise sends everything to the medium at that moment; on a
// virtual disk the flush also empties the host's cache, and for a hundred megabytes
// it costs as long as writing them did.  Told of each write, this object flushes the
// file's data (fdatasync) on a thread of its own every Step bytes, while the writer
// goes on; the thread starts only once Step bytes were written, so a small file
// costs nothing.
//
// A failed flush here is remembered and reported by Finish: the system reports a
// write-back failure to one flush only, so the final flush alone would miss it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// Flushes Fd to the medium (fsync, or fdatasync when DataOnly); returns 0, or the
// errno of the failure.  What cannot be flushed (a pipe, a device) has nothing to
// lose: that is no failure.
int FlushToMedium(int Fd, bool DataOnly);

class TFlushBehind {
 public:
  // Fd must stay open until Finish or destruction.
  TFlushBehind(int Fd, int64_t Step);
  ~TFlushBehind();
  TFlushBehind(const TFlushBehind&) = delete;
  TFlushBehind& operator=(const TFlushBehind&) = delete;

  // Called on the writer's thread only.
  // Count more bytes were written to the file.
  void Wrote(int64_t Count);
  // Runs FinalFlush (the file's own flush, returning 0 or an errno) while the flush
  // under way here, if any, ends, and stops the thread: the two overlap.  Returns
  // FinalFlush's errno, or else that of the first flush that failed here, or 0.
  // Writes after it start over.
  int Finish(const std::function<int()>& FinalFlush);

 private:
  void Run();

  const int FFd;
  const int64_t FStep;
  std::mutex FMutex;
  std::condition_variable FWake;
  std::thread FThread;
  int64_t FWritten = 0;    // bytes told of
  int64_t FRequested = 0;  // FWritten when the thread was last woken
  bool FStop = false;
  bool FAbandoned = false;  // being destroyed: no flush is begun any more
  int FError = 0;
};
