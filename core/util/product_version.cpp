/*
 * Opens a file, accepts it only as a regular file, and hands the version-note search a reader
 * built on pread, with the file's size as its bound. The four numbers found become "a.b.c.d" text;
 * any failure along the way gives an empty string.
 */
#include "core/util/product_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"
#include "core/util/version_note.h"

namespace ivl {

namespace {

// Reads exactly Count bytes at Offset, looping over short reads and retrying on EINTR; end of file
// (a read of 0) or any other error gives false.
bool ReadAt(int fd, uint64_t offset, void* buffer, size_t count) {
  auto* out = static_cast<char*>(buffer);
  while (count > 0) {
    const ssize_t got = ::pread(fd, out, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    count -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace

std::string GetProductVersionString(const std::string& fileName) {
  // Non-blocking so that a FIFO given by mistake cannot stall the caller; only regular files count.
  const UniqueFd file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.Get() < 0) return {};
  struct stat info {};
  // This check keeps directories, FIFOs and devices out, and st_size becomes the bound for every
  // read the search makes.
  if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  // The reader holds the raw descriptor; file stays open until this function returns, and the
  // reader is used only inside FindVersionNote.
  const ByteReader read = [fd = file.Get()](uint64_t offset, void* buffer, size_t count) {
    return ReadAt(fd, offset, buffer, count);
  };
  const auto numbers = FindVersionNote(read, static_cast<uint64_t>(info.st_size));
  if (!numbers) return {};
  return std::to_string((*numbers)[0]) + "." + std::to_string((*numbers)[1]) + "." +
         std::to_string((*numbers)[2]) + "." + std::to_string((*numbers)[3]);
}

}  // namespace ivl
