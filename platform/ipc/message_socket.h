// The local message channel: a Unix-domain SOCK_SEQPACKET socket named in the runtime
// directory. A client connects, sends one message and closes; the server accepts connections
// and each connection carries (at most) one message. Only the owner and the object group can
// connect (socket file 0660, directory 0770).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ipc/object_file.h"

namespace ivl {

// The socket path of a channel name; empty when the name is invalid or the path too long.
std::string MessageSocketPath(std::string_view name);

// A connected socket; closes on destruction.
class MessageConnection {
 public:
  MessageConnection() = default;
  explicit MessageConnection(int fd) : fd_(fd) {}
  MessageConnection(MessageConnection&& other) noexcept;
  MessageConnection& operator=(MessageConnection&& other) noexcept;
  MessageConnection(const MessageConnection&) = delete;
  MessageConnection& operator=(const MessageConnection&) = delete;
  ~MessageConnection();

  // Client side: connects without waiting. False with the last error: ERROR_FILE_NOT_FOUND when
  // nobody listens, ERROR_PIPE_BUSY when the server's queue is full, ERROR_ACCESS_DENIED...
  bool Connect(std::string_view name);
  // Sends one message without waiting; returns the bytes sent (0 with the last error set).
  int32_t Send(std::string_view message);
  // Reads one message into buffer; a longer one is cut to `capacity` bytes and the rest is
  // discarded. Returns the length, 0 when the peer closed without a message, -1 on error
  // (last error set).
  int32_t Receive(char* buffer, int32_t capacity);
  void Close();

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The listening side. One listener per name: a second one fails with ERROR_PIPE_BUSY while
// the first lives; a socket file left by a listener that crashed is replaced.
class MessageListener {
 public:
  MessageListener();
  MessageListener(const MessageListener&) = delete;
  MessageListener& operator=(const MessageListener&) = delete;
  ~MessageListener();

  // False with the last error set.
  bool Listen(std::string_view name, int backlog);
  // Waits at most timeoutMs for a connection (or until Wake). A connection, or an invalid one on
  // time-out, wake or error (last error set; WAIT_TIMEOUT on time-out or wake).
  MessageConnection Accept(int timeoutMs);
  // Makes a waiting Accept return at once; safe from any thread.
  void Wake();
  void Close();

  bool IsListening() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  int wakeFd_ = -1;
  std::string path_;
  ObjectFile owner_;  // held while listening: tells a live listener from a stale socket file
};

}  // namespace ivl
