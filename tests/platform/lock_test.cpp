// The archiver lock: re-entered by the thread that holds it, excluding others.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Lock.h"

namespace {

TEST(ArchiverLock, RecursiveForItsHolderExclusiveForOthers) {
  std::recursive_mutex& lock = platform::ArchiverLock();
  EXPECT_EQ(&lock, &platform::ArchiverLock());  // one lock for the whole process
  std::lock_guard<std::recursive_mutex> outer(lock);
  {
    std::lock_guard<std::recursive_mutex> inner(lock);  // an event handler calling back in
    std::atomic<bool> otherGotIt{true};
    std::thread other([&] { otherGotIt = lock.try_lock(); if (otherGotIt) lock.unlock(); });
    other.join();
    EXPECT_FALSE(otherGotIt);
  }
  std::atomic<bool> stillHeld{false};
  std::thread other([&] { stillHeld = !lock.try_lock(); if (!stillHeld) lock.unlock(); });
  other.join();
  EXPECT_TRUE(stillHeld);  // the outer hold survives the inner release
}

}  // namespace
