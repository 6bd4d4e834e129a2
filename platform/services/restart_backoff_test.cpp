/*
 * Checks TRestartBackoff's sequence: pauses double from 1 s to the one-minute cap while each run
 * lasts 5 s, and a 61 s run resets them.
 */
#include "platform/services/restart_backoff.h"

#include <gtest/gtest.h>

namespace ivl {
namespace {

using namespace std::chrono_literals;

TEST(RestartBackoff, DoublesWhileTheProgramKeepsDyingAndStartsOverOnceItRanAMinute) {
  TRestartBackoff backoff;
  const std::chrono::milliseconds expected[] = {1000ms,  2000ms,  4000ms,  8000ms,
                                                16000ms, 32000ms, 60000ms, 60000ms};
  for (const auto pause : expected) EXPECT_EQ(backoff.Next(5s), pause);
  EXPECT_EQ(backoff.Next(60s), 60000ms);  // a minute is not longer than the longest pause
  EXPECT_EQ(backoff.Next(61s), 1000ms);
  // The reset returned 1 s and left 2 s as the next pause, so the doubling starts over.
  EXPECT_EQ(backoff.Next(0s), 2000ms);
}

}  // namespace
}  // namespace ivl
