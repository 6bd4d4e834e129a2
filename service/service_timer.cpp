#include "service/service_timer.h"

#include <algorithm>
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

void TServiceTimer::SetWatch(int64_t firstMs, std::function<TLook()> look,
                             std::function<void()> onDue) {
  std::lock_guard lock(mutex_);
  firstLookMs_ = look && onDue && firstMs > 0 ? firstMs : 0;
  look_ = std::move(look);
  onDue_ = std::move(onDue);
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
    const auto interrupted = [&] { return shutdown_ || !enabled_ || generation_ != generation; };
    const auto start = std::chrono::steady_clock::now();
    const auto due = start + std::chrono::milliseconds(intervalMs_);
    auto nextLook = start + std::chrono::milliseconds(firstLookMs_);
    bool tick = false;
    while (!interrupted()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= due) {
        tick = true;
        break;
      }
      const auto wake = firstLookMs_ > 0 ? std::min(due, nextLook) : due;
      if (changed_.wait_until(lock, wake, interrupted)) break;
      if (firstLookMs_ == 0 || std::chrono::steady_clock::now() < nextLook) continue;
      // Between ticks: the watch. Asked without the lock, so that a slow look never holds up a
      // pause; what it found counts only while still enabled.
      lock.unlock();
      TLook look{false, firstLookMs_};
      try {
        look = look_();
      } catch (...) {
      }
      lock.lock();
      if (look.due && !interrupted()) Run(lock, onDue_);
      nextLook = std::chrono::steady_clock::now() +
                 std::chrono::milliseconds(std::max<int64_t>(look.nextMs, 1));
    }
    if (tick) Run(lock, onTimer_);
  }
}

void TServiceTimer::Run(std::unique_lock<std::mutex>& lock, const std::function<void()>& call) {
  running_ = true;
  lock.unlock();
  try {
    call();
  } catch (...) {
    // The owner reports its own errors; the timer keeps ticking.
  }
  lock.lock();
  running_ = false;
  changed_.notify_all();
}

}  // namespace ivl
