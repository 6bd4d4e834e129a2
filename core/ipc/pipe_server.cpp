#include "core/ipc/pipe_server.h"

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <set>
#include <string>

#include "base/last_error.h"
#include "core/diag/debug_log.h"
#include "core/diag/debug_trace.h"

namespace ivl {

namespace {

// How long the server waits before it tries again to take a name that is in use.
constexpr auto kRetryPause = std::chrono::milliseconds(250);
// Clients wait in the listen queue while every worker is busy; beyond it they are refused.
constexpr int kListenBacklog = 64;
// Accept wakes up this often to look at the terminated flag, besides the explicit wake.
constexpr int kAcceptPollMs = 1000;

// A worker that hands every message to a callback.
class CallbackWorkThread : public TPipeWorkThread {
 public:
  CallbackWorkThread(MessageConnection pipe, TPipeServer::MessageHandler handler)
      : TPipeWorkThread(std::move(pipe)), handler_(std::move(handler)) {}

 protected:
  void HandleMessage(const std::string& msg) override {
    if (handler_) handler_(msg);
  }

 private:
  TPipeServer::MessageHandler handler_;
};

}  // namespace

// The live workers, shared with their threads so a worker may outlive nothing it touches.
struct TPipeServer::Workers {
  std::mutex lock;
  std::condition_variable changed;
  int count = 0;
  std::set<int> reading;  // connections still waiting for their message
};

// --- TPipeWorkThread ---

void TPipeWorkThread::Execute() {
  std::array<char, kPipeBufferSize> buffer{};
  const int32_t n = pipe_.Receive(buffer.data(), kPipeBufferSize);
  if (doneReading_) doneReading_();
  if (n > 0) {
    try {
      HandleMessage(std::string(buffer.data(), static_cast<size_t>(n)));
    } catch (...) {
      // A failing handler ends this worker only.
    }
  }
  pipe_.Close();
}

// --- TPipeServer ---

TPipeServer::TPipeServer(bool createSuspended, std::string pipeName,
                         TPipeWorkThreadClass workThreadClass)
    : pipeName_(std::move(pipeName)),
      workThreadClass_(std::move(workThreadClass)),
      workers_(std::make_shared<Workers>()) {
  if (!createSuspended) Resume();
}

TPipeServer::TPipeServer(bool createSuspended, std::string pipeName, MessageHandler onMessage)
    : TPipeServer(true, std::move(pipeName),
                  [handler = std::move(onMessage)](
                      MessageConnection pipe) -> std::unique_ptr<TPipeWorkThread> {
                    return std::make_unique<CallbackWorkThread>(std::move(pipe), handler);
                  }) {
  if (!createSuspended) Resume();
}

TPipeServer::~TPipeServer() {
  DebugOut("Destroy Name Pipe Server");
  Terminate();
  if (thread_.joinable()) thread_.join();
  std::unique_lock lock(workers_->lock);
  // Clients that connected but never wrote would keep their workers forever.
  for (const int fd : workers_->reading) ::shutdown(fd, SHUT_RDWR);
  workers_->changed.wait(lock, [this] { return workers_->count == 0; });
}

void TPipeServer::Resume() {
  std::lock_guard lock(stateLock_);
  if (!thread_.joinable() && !terminated_.load()) thread_ = std::thread([this] { Execute(); });
}

void TPipeServer::Terminate() {
  terminated_.store(true);
  listener_.Wake();
  { std::lock_guard lock(workers_->lock); }
  workers_->changed.notify_all();
  { std::lock_guard lock(stateLock_); }
  stateChanged_.notify_all();
}

bool TPipeServer::WaitListening(int timeoutMs) const {
  std::unique_lock lock(stateLock_);
  return stateChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
    return listening_ || terminated_.load();
  }) && listening_;
}

int TPipeServer::ActiveWorkers() const {
  std::lock_guard lock(workers_->lock);
  return workers_->count;
}

bool TPipeServer::CreatePipeInstance() {
  DebugOut("Create Pipe:{}", pipeName_);
  return listener_.Listen(pipeName_, kListenBacklog);
}

void TPipeServer::Execute() {
  DebugOut("Pipe Server Execute");
  while (!terminated_.load()) {
    if (!listener_.IsListening()) {
      if (!CreatePipeInstance()) {
        DebugOut("FPipe = INVALID_HANDLE_VALUE");
        std::unique_lock lock(stateLock_);
        stateChanged_.wait_for(lock, kRetryPause, [this] { return terminated_.load(); });
        continue;
      }
      DebugOut("FPipe <> INVALID_HANDLE_VALUE");
      {
        std::lock_guard lock(stateLock_);
        listening_ = true;
      }
      stateChanged_.notify_all();
    }

    // At most kPipeMaxInstances connections are served at once.
    {
      std::unique_lock lock(workers_->lock);
      workers_->changed.wait(
          lock, [this] { return workers_->count < kPipeMaxInstances || terminated_.load(); });
    }
    if (terminated_.load()) break;

    MessageConnection connection = listener_.Accept(kAcceptPollMs);
    if (!connection.IsOpen()) {
      if (GetLastError() != WAIT_TIMEOUT) DebugOut("Connect Pipe Fail: {}", LastErrorText());
      continue;
    }
    DebugOut("Connect Pipe Success");

    const int fd = connection.Fd();
    std::unique_ptr<TPipeWorkThread> worker;
    try {
      worker = workThreadClass_(std::move(connection));
    } catch (...) {
      worker.reset();
    }
    if (!worker) continue;  // the connection closed with the failed worker
    auto workers = workers_;
    worker->doneReading_ = [workers, fd] {
      std::lock_guard lock(workers->lock);
      workers->reading.erase(fd);
    };
    {
      std::lock_guard lock(workers->lock);
      ++workers->count;
      workers->reading.insert(fd);
    }
    try {
      std::thread([workers, owned = std::move(worker)]() mutable {
        owned->Execute();
        owned.reset();
        std::lock_guard lock(workers->lock);
        --workers->count;
        workers->changed.notify_all();
      }).detach();
    } catch (...) {
      // No thread could be started: the worker (and its connection) were destroyed with the lambda.
      std::lock_guard lock(workers->lock);
      --workers->count;
      workers->reading.erase(fd);
    }
  }
  listener_.Close();
  std::lock_guard lock(stateLock_);
  listening_ = false;
}

}  // namespace ivl
