// A timer for a service: while enabled, calls OnTimer every Interval ms on a thread of its own
// (started by the first enable), one call at a time. Enabling starts the interval afresh; disabling does not cut short a call
// that is running. The destructor waits for a running call to end.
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

  void SetEnabled(bool enabled);
  bool Enabled() const;
  int64_t Interval() const { return intervalMs_; }
  // Waits until no call runs (returns at once when none does).
  void WaitIdle();

 private:
  void Loop();

  const int64_t intervalMs_;
  const std::function<void()> onTimer_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool enabled_ = false;
  bool running_ = false;  // a call is in progress
  bool shutdown_ = false;
  uint64_t generation_ = 0;  // bumped by every enable, so the interval starts afresh
  std::thread thread_;
};

}  // namespace ivl
