// An engine's worker threads (see ZAWorkerThreads.h).
#include "archiver/internal/support/ZAWorkerThreads.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

namespace {

// Workers per usable CPU at most.  Deflating and inflating keep a CPU busy; a second
// worker covers one waiting for the disk, and more only queue.
constexpr int ThreadsPerCpu = 2;

}  // namespace

TZAWorkerThreads::TZAWorkerThreads(TStarter Starter) : FStarter(std::move(Starter)) {}

TZAWorkerThreads::~TZAWorkerThreads() { JoinAll(); }

bool TZAWorkerThreads::Start(std::function<void()> Body) {
  if (FRefused) return false;
  try {
    // Room first, so that a thread once started is always held and joined.
    FThreads.reserve(FThreads.size() + 1);
    FThreads.push_back(FStarter ? FStarter(std::move(Body)) : std::thread(std::move(Body)));
    return true;
  } catch (const std::system_error&) {
    FRefused = true;
  } catch (const std::bad_alloc&) {
    FRefused = true;
  }
  return false;
}

void TZAWorkerThreads::JoinAll() {
  for (std::thread& thread : FThreads)
    if (thread.joinable()) thread.join();
}

int WorkerThreadsFor(int Asked, int UsableCpus) {
  return std::max(1, std::min(Asked, ThreadsPerCpu * std::max(1, UsableCpus)));
}
