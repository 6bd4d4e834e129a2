#include "service/service_timer.h"

#include <chrono>
#include <utility>

namespace ivl {

TServiceTimer::TServiceTimer(int64_t intervalMs, std::function<void()> onTimer)
    : intervalMs_(intervalMs > 0 ? intervalMs : 1), onTimer_(std::move(onTimer)) {}

TServiceTimer::~TServiceTimer() {
  {
    std::lock_guard lock(mutex_);
    shutdown_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TServiceTimer::SetEnabled(bool enabled) {
  {
    std::lock_guard lock(mutex_);
    if (enabled && !enabled_) ++generation_;
    enabled_ = enabled;
    // Started by the first enable: a service's start runs after its stop signals are blocked,
    // and the thread inherits that.
    if (enabled && !thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  }
  changed_.notify_all();
}

bool TServiceTimer::Enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void TServiceTimer::WaitIdle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !running_; });
}

void TServiceTimer::Loop() {
  std::unique_lock lock(mutex_);
  while (!shutdown_) {
    if (!enabled_) {
      changed_.wait(lock, [this] { return shutdown_ || enabled_; });
      continue;
    }
    const uint64_t generation = generation_;
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(intervalMs_);
    const bool interrupted = changed_.wait_until(
        lock, due, [&] { return shutdown_ || !enabled_ || generation_ != generation; });
    if (interrupted) continue;
    running_ = true;
    lock.unlock();
    try {
      onTimer_();
    } catch (...) {
      // The owner reports its own errors; the timer keeps ticking.
    }
    lock.lock();
    running_ = false;
    changed_.notify_all();
  }
}

}  // namespace ivl
