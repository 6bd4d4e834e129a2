// The live connections of a worker, so that a stopping worker can end the idle ones at once and
// wait for the busy ones to finish their request.
#pragma once

#include <atomic>
#include <mutex>
#include <set>

namespace ivl {

class ConnectionTracker {
 public:
  void Add(int fd);
  void Remove(int fd);
  size_t Count() const;

  // From now on connections close after their current request; pending reads see end of input.
  void BeginStop();
  bool Stopping() const { return stopping_.load(std::memory_order_relaxed); }

 private:
  mutable std::mutex mutex_;
  std::set<int> fds_;
  std::atomic<bool> stopping_{false};
};

// Registers a connection for its lifetime.
class TrackedConnection {
 public:
  TrackedConnection(ConnectionTracker& tracker, int fd) : tracker_(tracker), fd_(fd) {
    tracker_.Add(fd_);
  }
  ~TrackedConnection() { tracker_.Remove(fd_); }
  TrackedConnection(const TrackedConnection&) = delete;
  TrackedConnection& operator=(const TrackedConnection&) = delete;

 private:
  ConnectionTracker& tracker_;
  int fd_;
};

}  // namespace ivl
