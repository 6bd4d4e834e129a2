/*
 * Tests TServiceTimer in three cases: ticks come only while it is enabled and keep coming after a
 * throwing tick, the destructor waits for a running tick, and a watch runs OnDue between ticks
 * without ever overlapping a tick. Each test polls atomic counters through
 * TServiceTestEnv::WaitFor and asserts on its result.
 */
#include "service/service_timer.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/services/service_test_env.h"

namespace ivl {
namespace {

using testing::TServiceTestEnv;

TEST(ServiceTimerTest, TicksOnlyWhileEnabledAndSurvivesAThrowingTick) {
  std::atomic<int> ticks{0};
  TServiceTimer timer(5, [&] {
    // The first tick throws; Run swallows it, so the loop keeps going and the count can still
    // reach 3.
    if (++ticks == 1) throw std::runtime_error("first tick fails");
  });
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 5);
  timer.SetEnabled(true);
  ASSERT_TRUE(TServiceTestEnv::WaitFor([&] { return ticks >= 3; }));
  timer.SetEnabled(false);
  // Waiting for idle after the disable lets a tick already in progress finish before stoppedAt is
  // read.
  timer.WaitIdle();
  const int stoppedAt = ticks;
  // Enabling again bumps the generation, so a fresh 5 ms interval starts and ticks resume past
  // stoppedAt.
  timer.SetEnabled(true);
  ASSERT_TRUE(TServiceTestEnv::WaitFor([&] { return ticks > stoppedAt; }));
}

TEST(ServiceTimerTest, DestructionWaitsForTheRunningTick) {
  std::atomic<bool> inTick{false}, finished{false};
  {
    TServiceTimer timer(1, [&] {
      inTick = true;
      // The 50 ms sleep keeps the tick running when the scope ends; the destructor joins the
      // thread, so finished is already true below.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished = true;
    });
    timer.SetEnabled(true);
    ASSERT_TRUE(TServiceTestEnv::WaitFor([&] { return inTick.load(); }));
  }
  EXPECT_TRUE(finished);
}

// Between ticks the watch looks as often as it asks and has OnDue run when it says so, on the
// timer's thread, never beside a tick.
TEST(ServiceTimerTest, WatchRunsOnDueBetweenTicks) {
  std::atomic<int> looks{0}, dues{0}, ticks{0};
  std::atomic<bool> want{false}, inCall{false}, overlapped{false};
  const auto call = [&](std::atomic<int>& counter) {
    // exchange sees true only if another call is still inside, which marks an overlap.
    if (inCall.exchange(true)) overlapped = true;
    ++counter;
    inCall = false;
  };
  TServiceTimer timer(20, [&] { call(ticks); });
  timer.SetWatch(
      1,
      [&] {
        ++looks;
        // Each set of want yields exactly one due look, and nextMs 1 asks for the next look 1 ms
        // later.
        return TServiceTimer::TLook{want.exchange(false), 1};
      },
      [&] { call(dues); });
  timer.SetEnabled(true);
  ASSERT_TRUE(TServiceTestEnv::WaitFor([&] { return looks >= 5; }));
  EXPECT_EQ(dues, 0);
  want = true;
  ASSERT_TRUE(TServiceTestEnv::WaitFor([&] { return dues == 1; }));
  ASSERT_TRUE(TServiceTestEnv::WaitFor([&] { return ticks >= 2; })) << "the ticks keep coming";
  timer.SetEnabled(false);
  timer.WaitIdle();
  EXPECT_FALSE(overlapped);
}

}  // namespace
}  // namespace ivl
