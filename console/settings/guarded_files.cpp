#include "console/settings/guarded_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "base/exceptions.h"
#include "core/base/stream.h"
#include "platform/ipc/scoped_lock.h"

namespace ivl {

namespace {

bool Guarded(NamedSemaphore* semaphore, const std::function<void()>& operation) {
  if (semaphore == nullptr) return false;
  const ScopedLock hold(*semaphore);
  if (hold) operation();
  return hold.Owns();
}

std::string ErrnoText(int error) { return std::strerror(error); }

// Closes and, unless released, removes the temporary file.
class TempFile {
 public:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int Fd() const { return fd_; }
  int Close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }
  void Keep() { path_.clear(); }

 private:
  std::string path_;
  int fd_;
};

// The whole file is written under a new name and renamed over the old one: readers (the filter
// at its start) see the old file or the new one, never a cut one.
void WriteFileReplacing(const std::string& fileName, std::string_view bytes) {
  const std::string tempName = fileName + ".new";
  struct stat old {};
  const bool hadOld = ::stat(fileName.c_str(), &old) == 0;
  const mode_t mode = hadOld ? (old.st_mode & 07777) : 0644;
  const int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw EFCreateError("Cannot create file \"" + tempName + "\". " + ErrnoText(errno));
  TempFile temp(tempName, fd);
  if (hadOld) {
    // The umask must not narrow what the old file allowed; the owner stays when we may keep it.
    (void)::fchmod(fd, mode);
    (void)::fchown(fd, old.st_uid, old.st_gid);
  }
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EWriteError("Stream write error: " + ErrnoText(n < 0 ? errno : ENOSPC));
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) throw EWriteError("Stream write error: " + ErrnoText(errno));
  if (temp.Close() != 0) throw EWriteError("Stream write error: " + ErrnoText(errno));
  if (::rename(tempName.c_str(), fileName.c_str()) != 0)
    throw EFCreateError("Cannot create file \"" + fileName + "\". " + ErrnoText(errno));
  temp.Keep();
}

}  // namespace

void LoadConfigGuarded(TAllSitesSecure& config, NamedSemaphore* semaphore,
                       const std::string& fileName) {
  Guarded(semaphore, [&] { config.LoadFromFile(fileName); });
}

bool SaveConfigFile(const TAllSitesSecure& config, NamedSemaphore* semaphore,
                    const std::string& fileName) {
  // Built in memory first: nothing on disk changes until the whole file is ready.
  TMemoryStream buffer;
  config.SaveToStream(buffer);
  return Guarded(semaphore, [&] { WriteFileReplacing(fileName, buffer.View()); });
}

void SaveOptionsGuarded(const TIVLCCOptions& options, NamedSemaphore* semaphore,
                        const std::string& fileName) {
  Guarded(semaphore, [&] { options.SaveToFile(fileName); });
}

}  // namespace ivl
