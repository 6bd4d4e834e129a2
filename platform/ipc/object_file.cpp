#include "platform/ipc/object_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "base/last_error.h"
#include "base/last_error_detail.h"
#include "platform/ipc/runtime_dir.h"

namespace ivl {

namespace {

// Byte 0: one shared lock per holder. Byte 1: the guard around open and close.
constexpr off_t kHoldByte = 0;
constexpr off_t kGuardByte = 1;
// Opens that lose the race against a last close retry; this bounds a pathological loop.
constexpr int kOpenAttempts = 100;

// Open file description locks: owned by this open, not by the process, so two opens of one
// object in one process count as two holders, and converting a lock is atomic.
bool SetLock(int fd, short type, off_t byte) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  lock.l_pid = 0;
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The same, waiting at most waitMs for a lock another open holds. Polled: the kernel's wait has no
// limit, and the guard is held for microseconds unless someone keeps it.
bool WaitLock(int fd, short type, off_t byte, uint32_t waitMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  auto pause = std::chrono::microseconds(100);
  while (true) {
    if (SetLock(fd, type, byte)) return true;
    if (errno != EAGAIN && errno != EACCES) return false;
    const auto now = Clock::now();
    if (now >= deadline) {
      errno = EAGAIN;
      return false;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(
        pause, std::chrono::ceil<std::chrono::microseconds>(deadline - now)));
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
}

// The process holding a lock that keeps a `type` lock off `byte`, as far as the system tells:
// the lock query names the owner of a classic lock; the kernel's lock table also that of an open
// file description lock. 0 when neither does.
pid_t LockHolder(int fd, short type, off_t byte) {
  struct flock query {};
  query.l_type = type;
  query.l_whence = SEEK_SET;
  query.l_start = byte;
  query.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &query) == 0 && query.l_type != F_UNLCK && query.l_pid > 0)
    return query.l_pid;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%lu", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  // "1: OFDLCK ADVISORY WRITE 1234 00:1a:5678 1 1"; lines of waiters hold "->".
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos) continue;
    char kind[16], mode[16], access[16], file[64], end[32];
    long long pid = 0;
    long long start = 0;
    if (std::sscanf(line.c_str(), "%*d: %15s %15s %15s %lld %63s %lld %31s", kind, mode, access,
                    &pid, file, &start, end) != 7 ||
        device != std::string(file) || pid <= 0)
      continue;
    const bool toEnd = std::string(end) == "EOF";
    const long long last = toEnd ? 0 : std::atoll(end);
    const bool conflicts = type == F_WRLCK || std::string(access) == "WRITE";
    if (conflicts && start <= byte && (toEnd || last >= byte)) return static_cast<pid_t>(pid);
  }
  return 0;
}

// A lock another open keeps: ERROR_SHARING_VIOLATION, with who holds it as the error's detail.
void SetLockViolation(int fd, short type, off_t byte, const std::string& path) {
  const pid_t holder = LockHolder(fd, type, byte);
  SetLastError(ERROR_SHARING_VIOLATION);
  SetLastErrorDetail("the lock on " + path + " is held by " +
                     (holder > 0 ? "process " + std::to_string(holder)
                                 : std::string("a process the system does not name")));
}

// Sets the last error for a lock not had: who keeps it, or the system's reason.
void SetLockError(int fd, short type, off_t byte, const std::string& path) {
  if (errno == EAGAIN || errno == EACCES) {
    SetLockViolation(fd, type, byte, path);
  } else {
    SetLastErrorFromErrno();
  }
}

bool SameFile(int fd, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  if (::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

std::string ObjectFilePath(std::string_view kind, std::string_view name) {
  const std::string encoded = EncodeObjectName(name);
  if (encoded.empty() || kind.empty()) return {};
  return RuntimeDir() + "/" + std::string(kind) + "." + encoded;
}

ObjectFile::ObjectFile(ObjectFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      existed_(other.existed_),
      path_(std::move(other.path_)),
      retain_(std::move(other.retain_)) {}

ObjectFile& ObjectFile::operator=(ObjectFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    existed_ = other.existed_;
    path_ = std::move(other.path_);
    retain_ = std::move(other.retain_);
  }
  return *this;
}

ObjectFile::~ObjectFile() { Close(); }

bool ObjectFile::Open(std::string_view kind, std::string_view name, Mode mode,
                      const Initialise& initialise) {
  Close();
  const bool create = mode == Mode::CreateOrOpen;
  if (create && EnsureRuntimeDir().empty()) return false;
  const std::string path = ObjectFilePath(kind, name);
  if (path.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }

  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
    const int fd = ::open(path.c_str(), flags, kObjectFileMode);
    if (fd < 0) {
      SetLastErrorFromErrno();
      return false;
    }
    if (!WaitLock(fd, F_WRLCK, kGuardByte, kGuardWaitMs)) {
      SetLockError(fd, F_WRLCK, kGuardByte, path);
      ::close(fd);
      return false;
    }
    // A last holder may have removed the file between our open and our guard.
    if (!SameFile(fd, path)) {
      const bool gone = errno == ENOENT;
      ::close(fd);
      if (!create && gone) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
      }
      continue;
    }

    bool existed = true;
    if (SetLock(fd, F_WRLCK, kHoldByte)) {
      // Nobody holds the object: it is new, or left behind by holders that are gone.
      if (!create) {
        // Left for the next create, which starts it afresh or takes a kept object over.
        ::close(fd);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
      }
      ApplyObjectAccess(fd);
      if (initialise && !initialise(fd)) {
        const uint32_t error = GetLastError();
        ::unlink(path.c_str());
        ::close(fd);
        SetLastError(error);
        return false;
      }
      existed = false;
    }
    // Converts our exclusive lock, or joins the other holders.
    if (!SetLock(fd, F_RDLCK, kHoldByte)) {
      SetLockError(fd, F_RDLCK, kHoldByte, path);
      ::close(fd);
      return false;
    }
    SetLock(fd, F_UNLCK, kGuardByte);

    fd_ = fd;
    existed_ = existed;
    path_ = path;
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return true;
  }
  SetLastError(ERROR_SHARING_VIOLATION);
  return false;
}

bool ObjectFile::LockGuard() const {
  if (fd_ < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (WaitLock(fd_, F_WRLCK, kGuardByte, kGuardWaitMs)) return true;
  SetLockError(fd_, F_WRLCK, kGuardByte, path_);
  return false;
}

void ObjectFile::UnlockGuard() const {
  if (fd_ >= 0) SetLock(fd_, F_UNLCK, kGuardByte);
}

void ObjectFile::Close() {
  if (fd_ < 0) return;
  const int savedErrno = errno;
  // Without the guard (someone keeps it) the file stays: the next create starts it afresh.
  if (WaitLock(fd_, F_WRLCK, kGuardByte, kGuardWaitMs) && SetLock(fd_, F_WRLCK, kHoldByte) &&
      SameFile(fd_, path_) && !(retain_ && retain_())) {
    ::unlink(path_.c_str());
  }
  ::close(fd_);  // drops every lock of this open
  fd_ = -1;
  existed_ = false;
  path_.clear();
  errno = savedErrno;
}

}  // namespace ivl
