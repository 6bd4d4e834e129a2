#include "base/processors.h"

#include <sched.h>

#include <thread>

#include <gtest/gtest.h>

namespace ivl {
namespace {

// Runs on a thread of its own, so that narrowing its affinity leaves the test runner alone.
TEST(UsableProcessors, FollowsTheAffinityMask) {
  std::thread([] {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(UsableProcessors(), static_cast<std::size_t>(CPU_COUNT(&all)));

    std::size_t first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(UsableProcessors(), 1U);
  }).join();
}

}  // namespace
}  // namespace ivl
