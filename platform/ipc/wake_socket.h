// A wake-up call between processes: a Unix-domain datagram socket named in the runtime
// directory (socket file 0660, the object group). One process listens and waits; any process of
// the group sends one byte without waiting. A wake that finds nobody listening, or one already
// pending, is dropped: whoever waits looks at what it waits for anyway.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>
#include <string_view>

#include "platform/ipc/object_file.h"

namespace ivl {

// The socket path of a wake name; empty when the name is invalid or the path too long.
std::string WakeSocketPath(std::string_view name);

class WakeListener {
 public:
  WakeListener();
  WakeListener(const WakeListener&) = delete;
  WakeListener& operator=(const WakeListener&) = delete;
  ~WakeListener();

  // False with the last error set (ERROR_PIPE_BUSY while another listener of the name lives; a
  // socket file left by one that crashed is replaced).
  bool Listen(std::string_view name);
  // Waits at most timeoutMs for a wake; true when one (or more) came, all of them taken. A call
  // of Interrupt makes it return false at once, and so does every later wait until Listen. Not
  // listening, it only waits.
  bool Wait(int timeoutMs);
  // Safe from any thread.
  void Interrupt();
  void Close();

  bool IsListening() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  int interruptFd_ = -1;
  std::string path_;
  ObjectFile owner_;  // held while listening: tells a live listener from a stale socket file
};

class WakeSender {
 public:
  explicit WakeSender(std::string_view name);
  WakeSender(const WakeSender&) = delete;
  WakeSender& operator=(const WakeSender&) = delete;
  ~WakeSender();

  // One system call; false when nobody listens (or a wake is pending and the queue is full).
  bool Send();

 private:
  int fd_ = -1;
  sockaddr_un address_{};
  bool valid_ = false;
};

}  // namespace ivl
