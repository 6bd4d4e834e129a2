// The console's alert channel as the filter writes to it: every alert over a connection of its
// own, opened for it and closed after it. A socket whose connection was refused because nobody
// listens (no console running) is kept for the next alert instead of being closed and made anew,
// so that such an alert costs one system call instead of three.
#pragma once

#include <sys/un.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace ivl {

class TAlertChannel {
 public:
  // SocketPath: the channel's socket (MessageSocketPath of its name; empty when it has none).
  explicit TAlertChannel(const std::string& socketPath);
  ~TAlertChannel();
  TAlertChannel(const TAlertChannel&) = delete;
  TAlertChannel& operator=(const TAlertChannel&) = delete;

  // A socket connected for one alert, or -1 with the last error set as MessageConnection's
  // Connect sets it (nobody listens, the listener is busy, ...).
  int Connect() noexcept;
  // Sends Message in one write on Fd (from Connect) and closes it: the bytes written, or 0 with
  // the last error set.
  static int32_t SendAndClose(int fd, std::string_view message) noexcept;

 private:
  void Keep(int fd) noexcept;

  sockaddr_un address_{};
  bool usable_ = false;
  std::atomic<int> spare_{-1};  // an unconnected socket, or -1
};

}  // namespace ivl
