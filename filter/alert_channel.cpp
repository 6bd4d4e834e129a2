/*
 * Opens one Unix seqpacket connection per alert to the console's socket, sends the alert in one
 * non-blocking write and closes the connection. A socket refused because nobody listens is parked
 * by Keep in an atomic slot, and Connect takes it back before making a new one, so concurrent
 * callers never share a socket. Outcomes are told through the last-error code alongside the return
 * value.
 */
#include "filter/alert_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/last_error.h"

namespace ivl {

TAlertChannel::TAlertChannel(const std::string& socketPath) {
  address_.sun_family = AF_UNIX;
  // sun_path needs room for a NUL; address_ starts zeroed, so copying size() bytes leaves one. An
  // empty or overlong path makes every Connect fail with ERROR_INVALID_NAME.
  usable_ = !socketPath.empty() && socketPath.size() < sizeof address_.sun_path;
  if (usable_) std::memcpy(address_.sun_path, socketPath.data(), socketPath.size());
}

TAlertChannel::~TAlertChannel() {
  const int fd = spare_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void TAlertChannel::Keep(int fd) noexcept {
  int none = -1;
  // If another thread has already parked a socket, this one is closed, so at most one spare
  // exists.
  if (!spare_.compare_exchange_strong(none, fd, std::memory_order_acq_rel)) ::close(fd);
}

int TAlertChannel::Connect() noexcept {
  if (!usable_) {
    SetLastError(ERROR_INVALID_NAME);
    return -1;
  }
  // Taking the spare empties the slot, so no other caller can use the same socket at once.
  int fd = spare_.exchange(-1, std::memory_order_acq_rel);
  if (fd < 0) {
    // Non-blocking, so a full listen queue fails at once instead of waiting for the console.
    fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      SetLastErrorFromErrno();
      return -1;
    }
  }
  int rc;
  while ((rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_)) != 0 &&
         errno == EINTR) {
  }
  if (rc == 0) {
    SetLastError(ERROR_SUCCESS);
    return fd;
  }
  const int error = errno;
  switch (error) {
    case ENOENT:
    case ECONNREFUSED:
      // Refused before the socket took any state: it serves the next attempt as a new one would.
      Keep(fd);
      SetLastError(ERROR_FILE_NOT_FOUND);
      break;
    case EAGAIN:
      ::close(fd);
      SetLastError(ERROR_PIPE_BUSY);
      break;
    default:
      ::close(fd);
      SetLastError(ErrnoToErrorCode(error));
      break;
  }
  return -1;
}

int32_t TAlertChannel::SendAndClose(int fd, std::string_view message) noexcept {
  ssize_t n;
  while ((n = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT)) < 0 &&
         errno == EINTR) {
  }
  // EAGAIN means the receiver's queue is full; the descriptor is closed whether or not the send
  // succeeded.
  if (n < 0) SetLastError(errno == EAGAIN ? ERROR_PIPE_BUSY : ErrnoToErrorCode(errno));
  ::close(fd);
  return n < 0 ? 0 : static_cast<int32_t>(n);
}

}  // namespace ivl
