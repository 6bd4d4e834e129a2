#include "w3svc/connection_tracker.h"

#include <sys/socket.h>

namespace ivl {

void ConnectionTracker::Add(int fd) {
  std::lock_guard lock(mutex_);
  fds_.insert(fd);
}

void ConnectionTracker::Remove(int fd) {
  std::lock_guard lock(mutex_);
  fds_.erase(fd);
}

size_t ConnectionTracker::Count() const {
  std::lock_guard lock(mutex_);
  return fds_.size();
}

void ConnectionTracker::BeginStop() {
  std::lock_guard lock(mutex_);
  stopping_.store(true, std::memory_order_relaxed);
  // Only the receiving side: a response being written still goes out whole.
  for (int fd : fds_) ::shutdown(fd, SHUT_RD);
}

}  // namespace ivl
