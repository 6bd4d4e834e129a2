#include "platform/services/service_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/last_error.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/services/service_paths.h"
#include "platform/services/service_types.h"

namespace ivl {

namespace {

struct flock WholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  lock.l_pid = 0;  // required for open-file-description locks
  return lock;
}

bool SameFile(int fd, const std::string& path) {
  struct stat byFd {
  }, byPath{};
  return ::fstat(fd, &byFd) == 0 && ::stat(path.c_str(), &byPath) == 0 &&
         byFd.st_dev == byPath.st_dev && byFd.st_ino == byPath.st_ino;
}

}  // namespace

std::optional<TServiceLock> TServiceLock::Acquire(std::string_view serviceName,
                                                  std::string_view runtimeDir) {
  if (EnsureRuntimeDir(runtimeDir.empty() ? RuntimeDir() : std::string(runtimeDir)).empty())
    return std::nullopt;
  const std::string path = ServiceLockPath(serviceName, runtimeDir);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd < 0) {
    SetLastErrorFromErrno();
    return std::nullopt;
  }
  ApplyObjectAccess(fd);
  struct flock lock = WholeFile(F_WRLCK);
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EAGAIN || error == EACCES)
      SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    else
      SetLastError(ErrnoToErrorCode(error));
    return std::nullopt;
  }
  TServiceLock held(fd);
  if (!held.SetState(SERVICE_START_PENDING)) return std::nullopt;
  return held;
}

std::optional<TServiceLock> TServiceLock::Adopt(std::string_view serviceName, int fd) {
  if (fd < 0 || !SameFile(fd, ServiceLockPath(serviceName))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return std::nullopt;
  }
  // Ours from now on; never handed to the programs this process starts.
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // A no-op when the starter's lock came with the descriptor; refused when someone else holds it.
  struct flock lock = WholeFile(F_WRLCK);
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return std::nullopt;
  }
  return TServiceLock(fd);
}

TServiceLock::TServiceLock(TServiceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TServiceLock& TServiceLock::operator=(TServiceLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TServiceLock::~TServiceLock() { Release(); }

bool TServiceLock::SetState(uint32_t state) {
  if (fd_ < 0 || state < SERVICE_STOPPED || state > SERVICE_PAUSED) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // One byte: a reader never sees half a state. The pid after it is for people.
  char record[32];
  const int n =
      std::snprintf(record, sizeof record, "%u %ld\n", state, static_cast<long>(::getpid()));
  if (::pwrite(fd_, record, static_cast<size_t>(n), 0) != n) {
    SetLastErrorFromErrno();
    return false;
  }
  if (::ftruncate(fd_, n) != 0) {
    // The stale tail after the line does not change the state byte.
  }
  return true;
}

void TServiceLock::Release() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

uint32_t ReadServiceLockState(std::string_view serviceName, std::string_view runtimeDir) {
  const std::string path = ServiceLockPath(serviceName, runtimeDir);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return SERVICE_STOPPED;
  // Read the state before testing the lock: a holder that ends in between reads as stopped.
  char first = 0;
  const bool haveState = ::pread(fd, &first, 1, 0) == 1;
  struct flock probe = WholeFile(F_RDLCK);
  const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  if (!held) return SERVICE_STOPPED;
  if (!haveState || first < '1' || first > '7') return SERVICE_START_PENDING;
  return static_cast<uint32_t>(first - '0');
}

}  // namespace ivl
