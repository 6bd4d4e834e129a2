/*
 * Wakes a waiting process through a datagram socket bound in the runtime directory under the
 * encoded object name. Listen first opens an owner object file named after the same name and
 * refuses when Existed() reports it was already there; only then does it remove any old socket
 * file and bind its own. Wait polls the socket together with an eventfd that Interrupt bumps, so
 * another thread can end a wait. A sender needs only the path and sends one byte without blocking.
 */
#include "platform/ipc/wake_socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/last_error.h"
#include "platform/ipc/runtime_dir.h"

namespace ivl {

namespace {

constexpr const char* kOwnerKind = "lck";
constexpr const char* kPrefix = "/wake.";

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // sun_path needs room for the terminating zero that the memset leaves, so a path of exactly its
  // size is refused.
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

std::string WakeSocketPath(std::string_view name) {
  const std::string encoded = EncodeObjectName(name);
  if (encoded.empty()) return {};
  std::string path = RuntimeDir() + kPrefix + encoded;
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return {};
  return path;
}

WakeListener::WakeListener() : interruptFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeListener::~WakeListener() {
  Close();
  if (interruptFd_ >= 0) ::close(interruptFd_);
}

bool WakeListener::Listen(std::string_view name) {
  Close();
  if (interruptFd_ < 0) {
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return false;
  }
  uint64_t pending = 0;
  (void)!::read(interruptFd_, &pending, sizeof pending);
  sockaddr_un address{};
  const std::string path = WakeSocketPath(name);
  if (!FillAddress(path, address)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  const std::string ownerName = "wake-" + std::string(name);
  if (!owner_.Open(kOwnerKind, ownerName, ObjectFile::Mode::CreateOrOpen, nullptr)) return false;
  if (owner_.Existed()) {
    owner_.Close();
    SetLastError(ERROR_PIPE_BUSY);
    return false;
  }
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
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
  ApplyObjectAccess(path);
  fd_ = fd;
  path_ = path;
  return true;
}

bool WakeListener::Wait(int timeoutMs) {
  // Not listening: a plain wait that Interrupt still ends.
  pollfd fds[2] = {{interruptFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
  const int ready = ::poll(fds, fd_ >= 0 ? 2 : 1, timeoutMs);
  // An interrupt wins over a datagram that arrived at the same time, and its counter is not read
  // here, so every later Wait also returns false at once until Listen drains it.
  if (ready <= 0 || (fds[0].revents & POLLIN) != 0 || fd_ < 0) return false;
  bool woken = false;
  char byte = 0;
  while (::recv(fd_, &byte, sizeof byte, MSG_DONTWAIT) >= 0) woken = true;
  return woken;
}

void WakeListener::Interrupt() {
  if (interruptFd_ < 0) return;
  const uint64_t one = 1;
  // A counter already set: an interrupt is pending anyway.
  (void)!::write(interruptFd_, &one, sizeof one);
}

void WakeListener::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(path_.c_str());
  path_.clear();
  owner_.Close();
}

WakeSender::WakeSender(std::string_view name) {
  valid_ = FillAddress(WakeSocketPath(name), address_);
}

WakeSender::~WakeSender() {
  if (fd_ >= 0) ::close(fd_);
}

bool WakeSender::Send() {
  if (!valid_) return false;
  if (fd_ < 0) fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  const char byte = 1;
  const int savedErrno = errno;
  const bool sent = ::sendto(fd_, &byte, sizeof byte, MSG_DONTWAIT | MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == 1;
  errno = savedErrno;
  return sent;
}

}  // namespace ivl
