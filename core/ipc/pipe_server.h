// A server for one-shot text messages over the local message channel: the server thread
// accepts connections and hands each to a new worker, which reads one message of at most 128
// bytes (a longer one is cut), passes it to HandleMessage on the worker's own thread and closes
// the connection. At most 255 connections are served at once; further clients wait in the
// listen queue, and a client finding that queue full fails at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ipc/message_socket.h"

namespace ivl {

inline constexpr int32_t kPipeBufferSize = 128;
inline constexpr int kPipeMaxInstances = 255;

class TPipeWorkThread {
 public:
  explicit TPipeWorkThread(MessageConnection pipe) : pipe_(std::move(pipe)) {}
  TPipeWorkThread(const TPipeWorkThread&) = delete;
  TPipeWorkThread& operator=(const TPipeWorkThread&) = delete;
  virtual ~TPipeWorkThread() = default;

  // Reads one message and, when there is one, calls HandleMessage; closes the connection in
  // every case. An exception from the handler ends the worker quietly.
  void Execute();

 protected:
  // Called once per connection with the message; nothing happens in this class.
  virtual void HandleMessage(const std::string& msg) { (void)msg; }
  MessageConnection& Pipe() { return pipe_; }

 private:
  friend class TPipeServer;
  MessageConnection pipe_;
  std::function<void()> doneReading_;  // tells the server this connection no longer waits
};

// Makes the worker for one connection (the worker class of the server).
using TPipeWorkThreadClass = std::function<std::unique_ptr<TPipeWorkThread>(MessageConnection)>;

template <class Worker>
TPipeWorkThreadClass PipeWorkThreadClass() {
  return [](MessageConnection pipe) { return std::make_unique<Worker>(std::move(pipe)); };
}

class TPipeServer {
 public:
  using MessageHandler = std::function<void(const std::string& msg)>;

  // pipeName is the channel's name ("msn_popup_pipe"). Unless createSuspended, the server
  // thread starts at once.
  TPipeServer(bool createSuspended, std::string pipeName, TPipeWorkThreadClass workThreadClass);
  // Convenience: every message goes to onMessage, called on the worker's thread. A handler that
  // must reach a window thread should post to it rather than wait for it (see ~TPipeServer).
  TPipeServer(bool createSuspended, std::string pipeName, MessageHandler onMessage);
  TPipeServer(const TPipeServer&) = delete;
  TPipeServer& operator=(const TPipeServer&) = delete;
  // Stops accepting, ends reads still waiting for a message and waits for every worker; a
  // handler still running is waited for, so it must not wait for the destroying thread.
  ~TPipeServer();

  void Resume();
  // Marks the server terminated and wakes it; it stops accepting at once.
  void Terminate();

  // True once the channel is listening; waits at most timeoutMs for that (for tests and start-up).
  bool WaitListening(int timeoutMs) const;
  // Workers currently alive.
  int ActiveWorkers() const;

 private:
  struct Workers;
  void Execute();
  bool CreatePipeInstance();

  std::string pipeName_;
  TPipeWorkThreadClass workThreadClass_;
  std::shared_ptr<Workers> workers_;
  MessageListener listener_;
  std::atomic<bool> terminated_{false};
  mutable std::mutex stateLock_;
  mutable std::condition_variable stateChanged_;
  bool listening_ = false;
  std::thread thread_;
};

}  // namespace ivl
