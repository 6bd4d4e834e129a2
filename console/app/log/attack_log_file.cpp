#include "console/app/log/attack_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "base/errno_text.h"
#include "base/exceptions.h"
#include "base/last_error.h"
#include "base/replace_file.h"
#include "base/unique_fd.h"
#include "base/write_all.h"

namespace ivl {

namespace {

// Holds the semaphore from a successful wait to the end of the scope. A wait that ends without
// it raises with what the user is told: the service holds it for a moment per drain.
class TLockHeld {
 public:
  explicit TLockHeld(NamedSemaphore* semaphore) : semaphore_(semaphore) {
    if (semaphore_ == nullptr) return;
    const WaitResult result = semaphore_->Wait(kAttackLogLockWaitMs);
    if (result == WaitResult::Signaled) return;
    semaphore_ = nullptr;
    if (result == WaitResult::Timeout)
      throw Exception(
          "The attack-log file is in use by another program (the log-drain service moves records "
          "into it); nothing was read or written. Try again in a moment.");
    throw Exception("The attack-log file's semaphore cannot be had: " + LastErrorMessage());
  }
  TLockHeld(const TLockHeld&) = delete;
  TLockHeld& operator=(const TLockHeld&) = delete;
  ~TLockHeld() {
    if (semaphore_) semaphore_->Release();
  }
  bool Held() const { return semaphore_ != nullptr; }

 private:
  NamedSemaphore* semaphore_;
};

TLogFileMark MarkOf(const struct stat& st) { return {true, st.st_dev, st.st_ino, st.st_size}; }

// Reads Size bytes from Offset; raises when the file gives fewer.
std::string ReadRange(int fd, off_t offset, size_t size, const std::string& fileName) {
  std::string bytes(size, '\0');
  size_t done = 0;
  while (done < size) {
    const ssize_t n =
        ::pread(fd, bytes.data() + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Exception(FileErrorText("Cannot read", fileName, errno));
    if (n == 0) break;  // cut shorter meanwhile: what is there
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

void WriteAllOrThrow(int fd, std::string_view bytes, const std::string& fileName) {
  if (!WriteAll(fd, bytes)) throw Exception(FileErrorText("Cannot write", fileName, errno));
}

}  // namespace

TAttackLogFile::TAttackLogFile(std::string fileName) : fileName_(std::move(fileName)) {
  if (!CreateSharedSemaphore(semaphore_, kDbFileSemaphore)) semaphore_.reset();
}

TLogLoad TAttackLogFile::Load(const TAttackLog::Progress& progress) {
  TLogLoad load;
  struct stat st {};
  if (::stat(fileName_.c_str(), &st) != 0) {
    load.Missing = true;
    return load;
  }
  std::string bytes;
  {
    std::optional<TLockHeld> lock;
    try {
      lock.emplace(semaphore_.get());
    } catch (const std::exception& error) {
      load.Error = error.what();
      return load;
    }
    if (!lock->Held()) {
      load.NotLocked = true;
      return load;
    }
    const UniqueFd fd(::open(fileName_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
      if (errno == ENOENT) {
        load.Missing = true;
      } else {
        load.Error = FileErrorText("Cannot open", fileName_, errno);
      }
      return load;
    }
    if (::fstat(fd.Get(), &st) != 0) {
      load.Error = FileErrorText("Cannot read", fileName_, errno);
      return load;
    }
    try {
      bytes = ReadRange(fd.Get(), 0, static_cast<size_t>(st.st_size), fileName_);
    } catch (const std::exception& error) {
      load.Error = error.what();
      return load;
    }
    load.Mark = MarkOf(st);
    load.Mark.Size = static_cast<off_t>(bytes.size());
  }
  load.Stats = load.Records.AppendBytes(std::move(bytes), progress);
  return load;
}

TLogSave TAttackLogFile::Save(const TAttackLog& records, const TLogFileMark& mark) {
  TLogSave save;
  TLockHeld lock(semaphore_.get());
  if (!lock.Held()) {
    save.NotLocked = true;
    return save;
  }

  // What the service appended since the page last read or wrote the file. A file that is not
  // the one read (gone and made again) is new as a whole.
  std::string appended;
  struct stat old {};
  const UniqueFd oldFd(::open(fileName_.c_str(), O_RDONLY | O_CLOEXEC));
  if (oldFd.Valid()) {
    if (::fstat(oldFd.Get(), &old) != 0)
      throw Exception(FileErrorText("Cannot read", fileName_, errno));
    const bool same = mark.Exists && old.st_dev == mark.Device && old.st_ino == mark.Inode &&
                      old.st_size >= mark.Size;
    const off_t from = same ? mark.Size : 0;
    appended = ReadRange(oldFd.Get(), from, static_cast<size_t>(old.st_size - from), fileName_);
  } else if (errno != ENOENT) {
    throw Exception(FileErrorText("Cannot open", fileName_, errno));
  }

  // The new file gets the old one's owner and mode, so the service can still append to it.
  TFileReplacement file(fileName_, oldFd.Valid() ? std::optional(old) : std::nullopt, 0660);
  const std::string& temp = file.TempName();
  if (!file.Valid()) throw Exception(FileErrorText("Cannot create", temp, errno));
  records.WriteFileBytes([&](std::string_view piece) { WriteAllOrThrow(file.Fd(), piece, temp); });
  WriteAllOrThrow(file.Fd(), appended, temp);
  struct stat written {};
  if (::fstat(file.Fd(), &written) != 0)
    throw Exception(FileErrorText("Cannot write", temp, errno));
  switch (file.Commit()) {
    case TFileReplacement::TResult::Done: break;
    case TFileReplacement::TResult::WriteFailed:
      throw Exception(FileErrorText("Cannot write", temp, errno));
    case TFileReplacement::TResult::RenameFailed:
      throw Exception(FileErrorText("Cannot replace", fileName_, errno));
  }
  save.Mark = MarkOf(written);
  save.Appended.AppendBytes(std::move(appended));
  return save;
}

}  // namespace ivl
