// TZAWorkerThreads: the worker threads of an engine (packing, reading ahead),
// started one at a time as its work grows and joined when the engine ends.
//
// A thread the system cannot start (no room for its stack under a memory limit, a
// limit on threads) is no failure of the work: Start says so, the engine goes on
// with the threads it has, and an engine that has none leaves its work to the
// caller's thread.  Once the system refused, no further thread is tried.
//
// Not thread-safe: one thread (the engine's caller) starts and joins.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

class TZAWorkerThreads {
 public:
  // Starts a thread running Body, or throws what std::thread throws when it cannot
  // (std::system_error); tests pass one that refuses.
  using TStarter = std::function<std::thread(std::function<void()> Body)>;

  // Starter null: threads of the system.
  explicit TZAWorkerThreads(TStarter Starter = nullptr);
  // Joins what is still running: the engine has told its threads to end before.
  ~TZAWorkerThreads();
  TZAWorkerThreads(const TZAWorkerThreads&) = delete;
  TZAWorkerThreads& operator=(const TZAWorkerThreads&) = delete;

  // One more thread running Body; false when the system could not start it (or
  // refused one before).
  bool Start(std::function<void()> Body);
  size_t Count() const { return FThreads.size(); }
  // Waits for every thread to end; the engine has told them to.
  void JoinAll();

 private:
  TStarter FStarter;
  std::vector<std::thread> FThreads;
  bool FRefused = false;
};

// How many workers a caller's thread count comes to: never more than a few for each
// CPU the process may use (UsableCpus), since a worker beyond them only waits its
// turn and costs its stack and buffers; 1 or more.
int WorkerThreadsFor(int Asked, int UsableCpus);
