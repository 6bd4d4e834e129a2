// While no worker of the host runs (every one has died and the next waits out its pause), the
// host itself takes the connections of the listening sockets the workers share and answers each
// with 503, rather than leave them waiting in the queue for a worker that may not come for a
// minute. On a thread of its own; nothing is taken while it is not answering.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace ivl {

class UnavailableResponder {
 public:
  // ListenFds stay the caller's and must outlive this.
  explicit UnavailableResponder(std::vector<int> listenFds);
  // Ends the thread and drops the connections it still holds.
  ~UnavailableResponder();
  UnavailableResponder(const UnavailableResponder&) = delete;
  UnavailableResponder& operator=(const UnavailableResponder&) = delete;

  // From any thread: take and answer new connections, or leave them to the workers.
  void SetAnswering(bool answering);

 private:
  void Run();
  void Wake();

  std::vector<int> listenFds_;
  UniqueFd wake_;  // eventfd
  std::atomic<bool> answering_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace ivl
