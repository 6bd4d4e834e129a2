#include "service/service_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/services/service_test_env.h"

namespace ivl {
namespace {

using testing::TServiceTestEnv;

TEST(ServiceTimerTest, TicksOnlyWhileEnabledAndSurvivesAThrowingTick) {
  std::atomic<int> ticks{0};
  TServiceTimer timer(5, [&] {
    if (++ticks == 1) throw std::runtime_error("first tick fails");
  });
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 5);
  timer.SetEnabled(true);
  ASSERT_TRUE(TServiceTestEnv::WaitFor([&] { return ticks >= 3; }));
  timer.SetEnabled(false);
  timer.WaitIdle();
  const int stoppedAt = ticks;
  timer.SetEnabled(true);
  ASSERT_TRUE(TServiceTestEnv::WaitFor([&] { return ticks > stoppedAt; }));
}

TEST(ServiceTimerTest, DestructionWaitsForTheRunningTick) {
  std::atomic<bool> inTick{false}, finished{false};
  {
    TServiceTimer timer(1, [&] {
      inTick = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished = true;
    });
    timer.SetEnabled(true);
    ASSERT_TRUE(TServiceTestEnv::WaitFor([&] { return inTick.load(); }));
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace ivl
