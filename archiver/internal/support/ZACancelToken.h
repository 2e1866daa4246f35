// TZACancelToken: whether the running operation was asked to stop.
//
// A progress handler, a disk-full handler or a volume request answers Cancel; the
// operation that raised the event holds a token and every step it runs looks at
// that token, never at a flag another object left behind.  Worker threads read it
// while the caller's thread may set it, hence the atomic.
#pragma once

#include <atomic>

class TZACancelToken {
 public:
  TZACancelToken() = default;
  TZACancelToken(const TZACancelToken&) = delete;
  TZACancelToken& operator=(const TZACancelToken&) = delete;

  void Cancel() { FCancelled.store(true, std::memory_order_relaxed); }
  bool Cancelled() const { return FCancelled.load(std::memory_order_relaxed); }
  // A new operation starts uncancelled.
  void Reset() { FCancelled.store(false, std::memory_order_relaxed); }

 private:
  std::atomic<bool> FCancelled{false};
};
