/*
 * Builds the stream base operations on each stream's own Read, Write and Seek, and adds a memory
 * stream and a POSIX file stream. GetSize, ReadBuffer, WriteBuffer and CopyFrom call only those
 * virtual primitives and raise on short transfers. TMemoryStream keeps a byte buffer and a
 * position that may lie before or past its end, where transfers move nothing. TFileStream maps
 * share modes onto flock locks that stay on its descriptor until it closes.
 */
#include "core/base/stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/errno_text.h"

namespace ivl {

int64_t TStream::GetSize() {
  // Saves the position, seeks to the end to learn the size, then restores the position, so the
  // call leaves the stream where it was.
  const int64_t position = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int32_t count) {
  // A count of 0 never calls Read; any shorter transfer raises.
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

void TStream::WriteBuffer(std::string_view bytes) {
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw EWriteError("Stream write error");
  WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // A count of 0 means the whole source from its start, and the returned count is then that size.
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  char buffer[64 * 1024];
  int64_t left = count;
  while (left > 0) {
    // Chunks are at most 64 KiB, so the cast to int32_t loses nothing; ReadBuffer raises if the
    // source runs short.
    const auto chunk = static_cast<int32_t>(std::min<int64_t>(left, sizeof buffer));
    source.ReadBuffer(buffer, chunk);
    WriteBuffer(buffer, chunk);
    left -= chunk;
  }
  return count;
}

// --- TMemoryStream ---

namespace {

int64_t SaturatedAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Overflow can only happen toward the sign of b, so the result clamps there. A position near the
  // maximum plus a large offset stays at the maximum.
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  const auto size = static_cast<int64_t>(data_.size());
  // A negative position, or one at or past the end, reads nothing. Otherwise the lesser of count
  // and what remains is copied: size 6, position 2 and count 5 give 4.
  if (count <= 0 || position_ < 0 || position_ >= size) return 0;
  const auto n = static_cast<int32_t>(std::min<int64_t>(count, size - position_));
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0 || position_ < 0) return 0;
  // A position far past the end must not overflow or throw: Write reports 0 bytes instead.
  if (position_ > static_cast<int64_t>(data_.max_size()) - count) return 0;
  const int64_t end = position_ + count;
  // The buffer is grown to end first, so the memcpy below stays in bounds even when the position
  // lies past the old end.
  if (end > static_cast<int64_t>(data_.size())) {
    try {
      data_.resize(static_cast<size_t>(end));
    } catch (const std::exception&) {
      return 0;
    }
  }
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, uint16_t origin) {
  switch (origin) {
    case soBeginning: position_ = offset; break;
    case soCurrent: position_ = SaturatedAdd(position_, offset); break;
    case soEnd: position_ = SaturatedAdd(static_cast<int64_t>(data_.size()), offset); break;
    default: break;
  }
  return position_;
}

void TMemoryStream::SetSize(int64_t newSize) {
  try {
    data_.resize(static_cast<size_t>(std::max<int64_t>(newSize, 0)));
  } catch (const std::exception&) {
    throw EOutOfMemory("Out of memory");
  }
  position_ = std::min<int64_t>(position_, static_cast<int64_t>(data_.size()));
}

// --- TFileStream ---

TFileStream::TFileStream(const std::string& fileName, uint32_t mode, unsigned permissions)
    : fileName_(fileName) {
  // fmCreate is tested as all of its bits. Create mode always opens read-write and takes an
  // exclusive lock.
  const bool create = (mode & fmCreate) == fmCreate;
  int flags = O_CLOEXEC;
  int lock = 0;
  if (create) {
    flags |= O_RDWR | O_CREAT;
    lock = LOCK_EX;
  } else {
    switch (mode & 0x3) {
      case fmOpenWrite: flags |= O_WRONLY; break;
      case fmOpenReadWrite: flags |= O_RDWR; break;
      default: flags |= O_RDONLY; break;
    }
    // Exclusive sharing takes an exclusive lock and deny-write a shared one. Two deny-write opens
    // can therefore coexist, while a lock-free writer's exclusive probe below fails against them.
    if (mode & fmShareExclusive)
      lock = LOCK_EX;
    else if (mode & fmShareDenyWrite)
      lock = LOCK_SH;
  }
  fd_ = ::open(fileName.c_str(), flags, permissions);
  if (fd_ < 0) {
    const int error = errno;
    if (create) throw EFCreateError("Cannot create file \"" + fileName + "\". " + ErrnoText(error));
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + ErrnoText(error));
  }
  // A directory opens for reading (only), and its size reads as anything up to the largest
  // offset: it is refused as the system refuses writing it.
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + ErrnoText(EISDIR));
  }
  // An open that takes no lock still may not reach a file another open holds exclusively (nor
  // write to one another open denies writing to): probe for that and let go at once.
  bool granted;
  if (lock != 0) {
    granted = ::flock(fd_, lock | LOCK_NB) == 0;
  } else {
    // A writer probes exclusively, so any shared or exclusive holder refuses it; a reader probes
    // shared and is refused only by an exclusive holder.
    const int probe = (flags & (O_WRONLY | O_RDWR)) != 0 ? LOCK_EX : LOCK_SH;
    granted = ::flock(fd_, probe | LOCK_NB) == 0;
    if (granted) ::flock(fd_, LOCK_UN);
  }
  // A constructor that throws runs no destructor, so the descriptor is closed here by hand before
  // raising.
  if (!granted) {
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    const std::string text = "\". The file is in use by another process. " + ErrnoText(error);
    if (create) throw EFCreateError("Cannot create file \"" + fileName + text);
    throw EFOpenError("Cannot open file \"" + fileName + text);
  }
  // Truncate only once the lock is ours, so a holder never sees its file emptied under it.
  if (create && ::ftruncate(fd_, 0) != 0) {
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    throw EFCreateError("Cannot create file \"" + fileName + "\". " + ErrnoText(error));
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  auto* out = static_cast<char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(fd_, out + done, static_cast<size_t>(count - done));
    // An interrupted call is retried. End of file or an error stops the loop, and the partial
    // count tells the caller.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const auto* in = static_cast<const char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, in + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, uint16_t origin) {
  int whence = SEEK_SET;
  if (origin == soCurrent)
    whence = SEEK_CUR;
  else if (origin == soEnd)
    whence = SEEK_END;
  else if (origin != soBeginning)
    return ::lseek(fd_, 0, SEEK_CUR);
  const off_t result = ::lseek(fd_, offset, whence);
  // A failed seek leaves the offset unchanged, so the current offset is reported instead of a
  // negative value.
  return result < 0 ? ::lseek(fd_, 0, SEEK_CUR) : result;
}

void TFileStream::SetSize(int64_t newSize) {
  if (::ftruncate(fd_, newSize) != 0)
    throw EStreamError("Cannot set the size of \"" + fileName_ + "\"");
}

std::string ReadWholeFile(const std::string& fileName) {
  // The shared lock taken under deny-write makes the open fail while another open holds the file
  // exclusively.
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  const int64_t size = file.GetSize();
  std::string bytes(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
  // One Read moves at most 2^31-1 bytes, so larger files come in pieces.
  size_t done = 0;
  while (done < bytes.size()) {
    const auto chunk = static_cast<int32_t>(std::min<size_t>(bytes.size() - done, 1u << 30));
    const int32_t n = file.Read(bytes.data() + done, chunk);
    // A file that shrinks after GetSize ends the loop early, and the resize below keeps only what
    // arrived.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace ivl
