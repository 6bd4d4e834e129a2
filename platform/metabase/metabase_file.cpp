#include "platform/metabase/metabase_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/metabase/metabase_error.h"

namespace ivl {

namespace {

std::string ErrnoText(const char* what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::filesystem::path MetabaseFileLock::LockPathFor(const std::filesystem::path& file) {
  std::filesystem::path lock = file;
  lock += ".lock";
  return lock;
}

MetabaseFileLock::MetabaseFileLock(const std::filesystem::path& file) {
  std::filesystem::path lock = LockPathFor(file);
  fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw EMetabaseError(ErrnoText("Cannot open the metabase lock", lock));
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    std::string text = ErrnoText("Cannot lock the metabase", lock);
    ::close(fd_);
    throw EMetabaseError(text);
  }
}

MetabaseFileLock::~MetabaseFileLock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

void ReplaceFileAtomically(const std::filesystem::path& file, std::string_view content) {
  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  // Built step by step: GCC 12 at -O3 warns (-Wrestrict) about "." + string + "...".
  std::string hidden = ".";
  hidden += file.filename().string();
  hidden += ".XXXXXX";
  std::string pattern = (dir / hidden).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw EMetabaseError(ErrnoText("Cannot create a temporary file for", file));
  std::filesystem::path temp(name.data());

  mode_t mode = 0644;
  struct stat old {};
  if (::stat(file.c_str(), &old) == 0) mode = old.st_mode & 07777;

  bool ok = WriteAll(fd, content) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  std::string text = ok ? std::string() : ErrnoText("Cannot write", temp);
  if (::close(fd) != 0 && ok) {
    ok = false;
    text = ErrnoText("Cannot write", temp);
  }
  if (ok && ::rename(temp.c_str(), file.c_str()) != 0) {
    ok = false;
    text = ErrnoText("Cannot replace", file);
  }
  if (!ok) {
    ::unlink(temp.c_str());
    throw EMetabaseError(text);
  }
  // Make the rename itself durable.
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

bool ReadWholeFile(const std::filesystem::path& file, std::string& content) {
  content.clear();
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throw EMetabaseError(ErrnoText("Cannot open", file));
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string text = ErrnoText("Cannot read", file);
      ::close(fd);
      throw EMetabaseError(text);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace ivl
