// Flushing a file's data while it is written (see FlushBehind.h).
#include "platform/FlushBehind.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

int FlushToMedium(int Fd, bool DataOnly) {
  while ((DataOnly ? ::fdatasync(Fd) : ::fsync(Fd)) != 0) {
    if (errno == EINTR) continue;
    return errno == EINVAL || errno == EROFS ? 0 : errno;
  }
  return 0;
}

TFlushBehind::TFlushBehind(int Fd, int64_t Step) : FFd(Fd), FStep(Step > 0 ? Step : 1) {}

TFlushBehind::~TFlushBehind() {
  // Nobody waits for the data any more (an aborted commit, a stream closed
  // without a flush): a flush asked for but not begun is dropped.
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FAbandoned = true;
  }
  Finish(nullptr);
}

void TFlushBehind::Wrote(int64_t Count) {
  bool due = false;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FWritten += Count;
    due = FWritten - FRequested >= FStep;
    if (due) {
      FRequested = FWritten;
      if (!FThread.joinable()) {
        try {
          FThread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
          // No thread to spare: the final flush does all of it, as without this.
          return;
        }
      }
    }
  }
  if (due) FWake.notify_one();
}

int TFlushBehind::Finish(const std::function<int()>& FinalFlush) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStop = true;
  }
  FWake.notify_one();
  const int final = FinalFlush ? FinalFlush() : 0;
  if (FThread.joinable()) FThread.join();
  std::lock_guard<std::mutex> lock(FMutex);
  FStop = false;
  FRequested = FWritten;
  const int error = final != 0 ? final : FError;
  FError = 0;
  return error;
}

void TFlushBehind::Run() {
  int64_t flushed = 0;
  std::unique_lock<std::mutex> lock(FMutex);
  for (;;) {
    FWake.wait(lock, [&] { return FStop || FRequested > flushed; });
    // A flush asked for is made even when the thread is told to stop: it runs
    // beside the final one, and its failure is reported all the same.
    if (FRequested <= flushed || FAbandoned) return;
    flushed = FRequested;
    lock.unlock();
    const int error = FlushToMedium(FFd, true);
    lock.lock();
    if (error != 0 && FError == 0) FError = error;
  }
}
