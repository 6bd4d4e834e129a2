/*
 * Replaces a file in three steps. The constructor creates a temporary file and sets its mode, the
 * caller writes through Fd, and Commit flushes, closes and renames it over the target. The
 * temporary file exists while fd_ is open. The destructor removes it only then, and Commit's
 * failure path removes it itself.
 */
#include "base/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/file_name.h"
#include "base/write_all.h"

namespace ivl {

namespace {

constexpr std::string_view kUnique = "XXXXXX";

std::string FolderOf(const std::string& fileName) {
  const std::string_view folder = FolderPart(fileName);
  // A bare name has an empty folder part, so the current folder "." is the one flushed.
  return folder.empty() ? std::string(".") : std::string(folder);
}

}  // namespace

TFileReplacement::TFileReplacement(std::string fileName, mode_t mode, std::string tempName)
    : fileName_(std::move(fileName)),
      tempName_(tempName.empty() ? fileName_ + "." + std::string(kUnique) : std::move(tempName)) {
  // mkostemp rewrites the trailing XXXXXX in tempName_ in place, so TempName reports the name
  // actually created.
  if (std::string_view(tempName_).ends_with(kUnique)) {
    fd_.Reset(::mkostemp(tempName_.data(), O_CLOEXEC));
  } else {
    // A fixed name is truncated if it is already there. O_NOFOLLOW makes open fail rather than
    // write through a symbolic link.
    fd_.Reset(
        ::open(tempName_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  }
  // fchmod is not narrowed by the umask, unlike the mode given to open. errno is saved across
  // unlink and Reset so that callers see the fchmod failure.
  if (fd_.Valid() && ::fchmod(fd_.Get(), mode) != 0) {
    const int error = errno;
    ::unlink(tempName_.c_str());
    fd_.Reset();
    errno = error;
  }
}

// Only the permission bits of the old mode are kept; the file type bits are masked off.
TFileReplacement::TFileReplacement(std::string fileName, const std::optional<struct stat>& old,
                                   mode_t newMode, std::string tempName)
    : TFileReplacement(std::move(fileName), old ? old->st_mode & 07777 : newMode,
                       std::move(tempName)) {
  if (!old || !fd_.Valid()) return;
  if (::fchown(fd_.Get(), old->st_uid, old->st_gid) != 0) {
    // Not ours to give away: the group at least, when we are in it.
    [[maybe_unused]] const int ignored = ::fchown(fd_.Get(), static_cast<uid_t>(-1), old->st_gid);
  }
}

TFileReplacement::~TFileReplacement() {
  if (fd_.Valid()) ::unlink(tempName_.c_str());
}

TFileReplacement::TResult TFileReplacement::Commit(TFlush flush) {
  if (!fd_.Valid()) return TResult::WriteFailed;
  TResult result = TResult::Done;
  // Release hands the descriptor to close, so fd_ no longer owns it. If fsync fails, close is
  // skipped, and the Reset below closes the descriptor.
  if ((flush == TFlush::ToDisk && ::fsync(fd_.Get()) != 0) || ::close(fd_.Release()) != 0) {
    result = TResult::WriteFailed;
  } else if (::rename(tempName_.c_str(), fileName_.c_str()) != 0) {
    result = TResult::RenameFailed;
  }
  if (result != TResult::Done) {
    const int error = errno;
    fd_.Reset();
    ::unlink(tempName_.c_str());
    errno = error;
    return result;
  }
  if (flush == TFlush::No) return result;
  // A failed flush of the folder leaves the new file in place; only a crash could lose it.
  const UniqueFd folder(::open(FolderOf(fileName_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Valid()) ::fsync(folder.Get());
  return result;
}

std::optional<struct stat> OldFileStatus(const std::string& fileName) {
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool ReplaceFile(const std::string& fileName, std::string_view bytes, mode_t mode) {
  TFileReplacement file(fileName, mode);
  if (!file.Valid()) return false;
  if (!WriteAll(file.Fd(), bytes)) return false;
  return file.Commit() == TFileReplacement::TResult::Done;
}

}  // namespace ivl
