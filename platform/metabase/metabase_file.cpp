#include "platform/metabase/metabase_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/errno_text.h"
#include "base/file_name.h"
#include "base/replace_file.h"
#include "base/write_all.h"
#include "platform/metabase/metabase_error.h"

namespace ivl {

namespace {

// How long a change may go unseen in the file's times: the file system's clock ticks every few
// milliseconds, and some file systems keep only whole seconds (their times end in ".000000000").
constexpr std::int64_t kSecondNs = 1'000'000'000;
constexpr std::int64_t kTickWindowNs = 20'000'000;
constexpr std::int64_t kSecondWindowNs = kSecondNs + kTickWindowNs;

std::int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Only called after a successful stat, hence exists is true. Device and inode change when another
// file is renamed over this one. Size, modification time and change time change when the file is
// written in place. The change time also moves when someone sets the modification time back.
MetabaseFileStamp StampOf(const struct stat& st) {
  MetabaseFileStamp stamp;
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modifiedNs = Nanoseconds(st.st_mtim);
  stamp.changedNs = Nanoseconds(st.st_ctim);
  return stamp;
}

}  // namespace

// The lock lives in a file of its own, because a replacement gives the data file a new inode and a
// lock held on the old inode would not stop the next writer. "MetaBase.xml" locks
// "MetaBase.xml.lock".
std::filesystem::path MetabaseFileLock::LockPathFor(const std::filesystem::path& file) {
  std::filesystem::path lock = file;
  lock += ".lock";
  return lock;
}

MetabaseFileLock::MetabaseFileLock(const std::filesystem::path& file,
                                   std::chrono::milliseconds wait) {
  std::filesystem::path lock = LockPathFor(file);
  // The first writer creates the lock file and it is never removed, so it stays beside the
  // metabase.
  fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0)
    throw EMetabaseError(FileErrorText("Cannot open the metabase lock", lock.native(), errno));
  // Polled rather than blocking, so that a holder that never lets go ends the wait.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // With LOCK_NB, flock fails with EWOULDBLOCK at once while another process holds the lock. The
  // loop retries after 5 ms, and an interrupted call is retried at once.
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    std::string text;
    // Text stays empty while it is still worth waiting. Any error other than EWOULDBLOCK, or a
    // passed deadline, fills it and ends the wait. A 200 ms wait gives about 40 tries.
    if (error != EWOULDBLOCK)
      text = FileErrorText("Cannot lock the metabase", lock.native(), error);
    else if (std::chrono::steady_clock::now() >= deadline)
      text = "Cannot lock the metabase: another process kept " + lock.native() + " locked for " +
             std::to_string(wait.count()) + " ms";
    if (!text.empty()) {
      ::close(fd_);
      fd_ = -1;
      throw EMetabaseError(text);
    }
    ::usleep(5'000);
  }
}

MetabaseFileLock::~MetabaseFileLock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

// The temporary is a dot-file in the target's own folder, so the final rename never crosses file
// systems. "MetaBase.xml" gets ".MetaBase.xml." followed by the six-letter pattern.
void ReplaceFileAtomically(const std::filesystem::path& file, std::string_view content) {
  // Built step by step: GCC 12 at -O3 warns (-Wrestrict) about "." + string + "...".
  std::string hidden(FolderPart(file.native()));
  hidden += ".";
  hidden += file.filename().string();
  hidden += ".XXXXXX";
  // The old file's status is handed over so that the new file keeps its mode.
  TFileReplacement replacement(file.string(), OldFileStatus(file.string()), 0644, hidden);
  if (!replacement.Valid())
    throw EMetabaseError(FileErrorText("Cannot create a temporary file for", file.native(), errno));
  if (!WriteAll(replacement.Fd(), content))
    throw EMetabaseError(FileErrorText("Cannot write", replacement.TempName(), errno));
  // A write failure names the temporary and a rename failure names the target, so each message
  // points at the file that failed.
  switch (replacement.Commit()) {
    case TFileReplacement::TResult::Done: return;
    case TFileReplacement::TResult::WriteFailed:
      throw EMetabaseError(FileErrorText("Cannot write", replacement.TempName(), errno));
    case TFileReplacement::TResult::RenameFailed:
      throw EMetabaseError(FileErrorText("Cannot replace", file.native(), errno));
  }
}

// Same read, with the stamp and the steady flag thrown away.
bool ReadWholeFile(const std::filesystem::path& file, std::string& content) {
  MetabaseFileStamp stamp;
  bool steady = false;
  return ReadWholeFileStamped(file, content, stamp, steady);
}

// A missing file is never recent. The coarse realtime clock is the one the file system stamps
// from, so "now" and the file's times share a granularity. If both times are 10.000000000 s and
// now is 10.9 s, 10e9 > 9.88e9 and the file is recent.
bool MetabaseFileStamp::Recent() const {
  if (!exists) return false;
  // The clock the file system takes its times from.
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  // Both times exactly on a second suggests a file system that keeps whole seconds; the longer
  // window is then used.
  const bool wholeSeconds = modifiedNs % kSecondNs == 0 && changedNs % kSecondNs == 0;
  const std::int64_t window = wholeSeconds ? kSecondWindowNs : kTickWindowNs;
  return std::max(modifiedNs, changedNs) > Nanoseconds(now) - window;
}

// A missing file, or a missing folder on its path, gives the default stamp (exists false). Any
// other stat error throws.
MetabaseFileStamp StampOfFile(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) return StampOf(st);
  if (errno == ENOENT || errno == ENOTDIR) return {};
  throw EMetabaseError(FileErrorText("Cannot look at", file.native(), errno));
}

bool ReadWholeFileStamped(const std::filesystem::path& file, std::string& content,
                          MetabaseFileStamp& stamp, bool& steady) {
  // All outputs are reset first, so a missing file or a throw leaves them empty.
  content.clear();
  stamp = {};
  steady = false;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Absence is a state the caller can rely on, so a missing file counts as steady.
    if (errno == ENOENT) {
      steady = true;
      return false;
    }
    throw EMetabaseError(FileErrorText("Cannot open", file.native(), errno));
  }
  // The stamp before and after the read: equal ones say nobody wrote meanwhile.
  auto fail = [&](const char* what) {
    std::string text = FileErrorText(what, file.native(), errno);
    ::close(fd);
    throw EMetabaseError(text);
  };
  struct stat before {};
  if (::fstat(fd, &before) != 0) fail("Cannot look at");
  // The reserve uses the size before the read; a file that grows meanwhile is still read whole
  // through append.
  content.reserve(static_cast<size_t>(before.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Cannot read");
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  struct stat after {};
  if (::fstat(fd, &after) != 0) fail("Cannot look at");
  ::close(fd);
  stamp = StampOf(after);
  // Both must hold. Equal stamps before and after say nobody wrote during the read, and the byte
  // count must match the stamp's size. A read of 4000 bytes from a file stamped 4096 bytes is not
  // steady.
  steady = StampOf(before) == stamp && static_cast<std::int64_t>(content.size()) == stamp.size;
  return true;
}

}  // namespace ivl
