// The CPUs a process may use follow its affinity mask, as taskset sets it.
#include <sched.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/Processors.h"

namespace {

TEST(Processors, CountFollowsTheAffinityMask) {
  const int all = platform::UsableProcessorCount();
  EXPECT_GE(all, 1);
  int pinned = 0;
  // A thread of its own, so that the pin does not outlive the test.
  std::thread worker([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof(set), &set), 0);
    pinned = platform::UsableProcessorCount();
  });
  worker.join();
  EXPECT_EQ(pinned, 1);
  EXPECT_EQ(platform::UsableProcessorCount(), all);
}

}  // namespace
