/*
 * Carries messages between processes over Unix sequenced-packet sockets, at paths built from
 * encoded object names under the runtime directory. MessageConnection owns one connected
 * descriptor, which is moved rather than copied and closed on destruction; its calls report
 * failures through the last error. MessageListener takes an owner object file for the name before
 * binding, so a second listener for that name gets ERROR_PIPE_BUSY. Accept polls the socket
 * together with an eventfd that Wake writes, so another thread can end a wait early. Close unlinks
 * the path and releases the owner.
 */
#include "platform/ipc/message_socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/last_error.h"
#include "platform/ipc/runtime_dir.h"

namespace ivl {

namespace {

// Kind of the owner object file that marks a name as being listened on.
constexpr const char* kOwnerKind = "lck";

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // A path of sizeof sun_path characters or more would leave no terminating zero, so it is
  // refused; the memset has already zeroed the rest.
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

std::string MessageSocketPath(std::string_view name) {
  const std::string encoded = EncodeObjectName(name);
  // An empty result makes FillAddress fail, which callers report as ERROR_INVALID_NAME.
  if (encoded.empty()) return {};
  std::string path = RuntimeDir() + "/" + encoded;
  sockaddr_un address{};
  // The same length limit is applied here so callers get an empty path rather than one bind would
  // reject.
  if (path.size() >= sizeof address.sun_path) return {};
  return path;
}

// --- MessageConnection ---

MessageConnection::MessageConnection(MessageConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

MessageConnection& MessageConnection::operator=(MessageConnection&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

MessageConnection::~MessageConnection() { Close(); }

bool MessageConnection::Connect(std::string_view name) {
  // Closing first means a reconnect never leaks the previous descriptor.
  Close();
  sockaddr_un address{};
  if (!FillAddress(MessageSocketPath(name), address)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  // Non-blocking, so a full listen queue fails at once instead of waiting for the server.
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastErrorFromErrno();
    return false;
  }
  int rc;
  while ((rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address)) != 0 &&
         errno == EINTR) {
  }
  if (rc != 0) {
    const int error = errno;
    ::close(fd);
    // A missing socket file and a file left with no listener both read as no such server, while
    // EAGAIN means the listen queue is full.
    switch (error) {
      case EAGAIN: SetLastError(ERROR_PIPE_BUSY); break;
      case ENOENT:
      case ECONNREFUSED: SetLastError(ERROR_FILE_NOT_FOUND); break;
      default: SetLastError(ErrnoToErrorCode(error)); break;
    }
    return false;
  }
  fd_ = fd;
  SetLastError(ERROR_SUCCESS);
  return true;
}

// Returns the bytes sent, or 0 with the last error set. MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE, and MSG_DONTWAIT makes a full buffer report ERROR_PIPE_BUSY.
int32_t MessageConnection::Send(std::string_view message) {
  if (fd_ < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  ssize_t n;
  while ((n = ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT)) < 0 &&
         errno == EINTR) {
  }
  if (n < 0) {
    SetLastError(errno == EAGAIN ? ERROR_PIPE_BUSY : ErrnoToErrorCode(errno));
    return 0;
  }
  return static_cast<int32_t>(n);
}

int32_t MessageConnection::Receive(char* buffer, int32_t capacity) {
  if (fd_ < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  // One record per call: the part of a longer message past `capacity` is discarded.
  ssize_t n;
  // A negative capacity is read as zero bytes.
  while ((n = ::recv(fd_, buffer, static_cast<size_t>(capacity > 0 ? capacity : 0), 0)) < 0 &&
         errno == EINTR) {
  }
  if (n < 0) {
    SetLastErrorFromErrno();
    return -1;
  }
  // Zero bytes means the peer closed; a positive count leaves the last error as it was.
  if (n == 0) SetLastError(ERROR_BROKEN_PIPE);
  return static_cast<int32_t>(n);
}

void MessageConnection::Close() {
  if (fd_ >= 0) {
    // errno is kept so a caller closing after a failure still reads that failure's errno.
    const int savedErrno = errno;
    ::close(fd_);
    errno = savedErrno;
    fd_ = -1;
  }
}

// --- MessageListener ---

// The wake descriptor exists for the listener's whole life, so Wake may race with Listen.
MessageListener::MessageListener() : wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

MessageListener::~MessageListener() {
  Close();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool MessageListener::Listen(std::string_view name, int backlog) {
  Close();
  // The eventfd could not be created in the constructor, so this listener can never accept.
  if (wakeFd_ < 0) {
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return false;
  }
  sockaddr_un address{};
  const std::string path = MessageSocketPath(name);
  if (!FillAddress(path, address)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  // Only one live listener per name; a socket file whose listener died is ours to replace.
  if (!owner_.Open(kOwnerKind, name, ObjectFile::Mode::CreateOrOpen, nullptr)) return false;
  // Another live listener holds the name, so ours is dropped without touching its socket file.
  if (owner_.Existed()) {
    owner_.Close();
    SetLastError(ERROR_PIPE_BUSY);
    return false;
  }
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastErrorFromErrno();
    owner_.Close();
    return false;
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    SetLastErrorFromErrno();
    ::close(fd);
    owner_.Close();
    return false;
  }
  // Access is settled before anyone can connect: connections need the listen below.
  ApplyObjectAccess(path);
  if (::listen(fd, backlog) != 0) {
    SetLastErrorFromErrno();
    ::close(fd);
    ::unlink(path.c_str());
    owner_.Close();
    return false;
  }
  fd_ = fd;
  path_ = path;
  return true;
}

MessageConnection MessageListener::Accept(int timeoutMs) {
  if (fd_ < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return {};
  }
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  const int ready = ::poll(fds, 2, timeoutMs);
  if (ready < 0) {
    if (errno == EINTR) {
      // An interrupted wait is reported as a timeout, so callers simply call Accept again.
      SetLastError(WAIT_TIMEOUT);
    } else {
      SetLastErrorFromErrno();
    }
    return {};
  }
  // A wake wins over a pending connection, and reading drains the counter so the next Accept waits
  // again.
  if (fds[1].revents & POLLIN) {
    uint64_t count = 0;
    if (::read(wakeFd_, &count, sizeof count) < 0) {
      // Already drained by another Accept.
    }
    SetLastError(WAIT_TIMEOUT);
    return {};
  }
  if (ready == 0 || !(fds[0].revents & POLLIN)) {
    SetLastError(WAIT_TIMEOUT);
    return {};
  }
  // Unlike Connect's socket, the accepted descriptor is left blocking.
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    // EAGAIN: the client gave up between poll and accept.
    SetLastError(errno == EAGAIN ? WAIT_TIMEOUT : ErrnoToErrorCode(errno));
    return {};
  }
  return MessageConnection(fd);
}

void MessageListener::Wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  if (::write(wakeFd_, &one, sizeof one) < 0) {
    // The counter is already non-zero: a wake is pending anyway.
  }
}

void MessageListener::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(path_.c_str());
  path_.clear();
  owner_.Close();
}

}  // namespace ivl
