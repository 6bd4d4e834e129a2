#include "platform/ipc/object_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/last_error.h"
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
bool SetLock(int fd, short type, off_t byte, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  lock.l_pid = 0;
  while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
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
    if (!SetLock(fd, F_WRLCK, kGuardByte, true)) {
      SetLastErrorFromErrno();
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
    if (SetLock(fd, F_WRLCK, kHoldByte, false)) {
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
    if (!SetLock(fd, F_RDLCK, kHoldByte, false)) {
      SetLastErrorFromErrno();
      ::close(fd);
      return false;
    }
    SetLock(fd, F_UNLCK, kGuardByte, false);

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
  if (SetLock(fd_, F_WRLCK, kGuardByte, true)) return true;
  SetLastErrorFromErrno();
  return false;
}

void ObjectFile::UnlockGuard() const {
  if (fd_ >= 0) SetLock(fd_, F_UNLCK, kGuardByte, false);
}

void ObjectFile::Close() {
  if (fd_ < 0) return;
  const int savedErrno = errno;
  if (SetLock(fd_, F_WRLCK, kGuardByte, true) && SetLock(fd_, F_WRLCK, kHoldByte, false) &&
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
