// A timer for a service: while enabled, calls OnTimer every Interval ms on a thread of its own
// (started by the first enable), one call at a time. Enabling starts the interval afresh;
// disabling does not cut short a call that is running. The destructor waits for a running call
// to end. With a watch, it also calls Look between ticks, which says when to look next and
// whether OnDue is to run at once; OnDue runs on the same thread (so never beside OnTimer), and
// the ticks keep their schedule.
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

  struct TLook {
    bool due = false;    // run OnDue now
    int64_t nextMs = 0;  // then look again after this long (at least 1 ms)
  };
  // Set before the first enable; the first look comes firstMs after the enable.
  void SetWatch(int64_t firstMs, std::function<TLook()> look, std::function<void()> onDue);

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
  int64_t firstLookMs_ = 0;  // 0: no watch
  std::function<TLook()> look_;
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
