// A timer for a service: while enabled, calls OnTimer every Interval ms on a thread of its own
// (started by the first enable), one call at a time. Enabling starts the interval afresh;
// disabling does not cut short a call that is running. The destructor waits for a running call
// to end. With a watch, it also asks Due every poll between ticks and calls OnDue at once when
// Due says so, on the same thread (so never beside OnTimer); the ticks keep their schedule.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace ivl {

class TServiceTimer {
 public:
  TServiceTimer(int64_t intervalMs, std::function<void()> onTimer);
  TServiceTimer(const TServiceTimer&) = delete;
  TServiceTimer& operator=(const TServiceTimer&) = delete;
  ~TServiceTimer();

  // Set before the first enable.
  void SetWatch(int64_t pollMs, std::function<bool()> due, std::function<void()> onDue);

  void SetEnabled(bool enabled);
  bool Enabled() const;
  int64_t Interval() const { return intervalMs_; }
  // Waits until no call runs (returns at once when none does).
  void WaitIdle();

 private:
  void Loop();
  // Runs call with the lock released, marked as running.
  void Run(std::unique_lock<std::mutex>& lock, const std::function<void()>& call);

  const int64_t intervalMs_;
  const std::function<void()> onTimer_;
  int64_t pollMs_ = 0;  // 0: no watch
  std::function<bool()> due_;
  std::function<void()> onDue_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool enabled_ = false;
  bool running_ = false;  // a call is in progress
  bool shutdown_ = false;
  uint64_t generation_ = 0;  // bumped by every enable, so the interval starts afresh
  std::thread thread_;
};

}  // namespace ivl
