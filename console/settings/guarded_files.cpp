#include "console/settings/guarded_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "base/last_error.h"
#include "core/base/stream.h"
#include "core/diag/debug_trace.h"
#include "platform/ipc/scoped_lock.h"
#include "platform/services/process_spawn.h"

extern char** environ;

namespace ivl {

namespace {

// The program that compiles the filter's pattern databases (filter/prefilter_prebuild.h).
constexpr const char* kPrebuildProgramName = "ivl-build-prefilters";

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

// Starts the program beside the console that compiles the filter's pattern databases of the
// saved rules, so that the web host's next start reads them; detached, so the save does not wait.
// Without it, or when it fails, the filter compiles them when it starts.
void StartPrebuild(const std::string& fileName) noexcept {
  try {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return;
    const std::string program = (self.parent_path() / kPrebuildProgramName).string();
    if (::access(program.c_str(), X_OK) != 0) return;
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    const std::string config = std::filesystem::absolute(fileName, ec).string();
    if (!SpawnDetached({program, "--config", ec ? fileName : config}, -1, environment))
      DebugOut("{} did not start: {}", program, LastErrorMessage());
  } catch (...) {
  }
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
  const bool saved = Guarded(semaphore, [&] { WriteFileReplacing(fileName, buffer.View()); });
  if (saved) StartPrebuild(fileName);
  return saved;
}

void SaveOptionsGuarded(const TIVLCCOptions& options, NamedSemaphore* semaphore,
                        const std::string& fileName) {
  Guarded(semaphore, [&] { options.SaveToFile(fileName); });
}

}  // namespace ivl
