#include "platform/ipc/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <utility>

#include "base/last_error.h"
#include "platform/ipc/mapped_read.h"
#include "platform/ipc/shared_object.h"

namespace ivl {

namespace {

constexpr const char* kKind = "map";

// A segment kept by its last holder, of the size asked for, whose contents `accept` takes over.
bool KeptContentsAccepted(int fd, size_t size, const FileMapping::ViewCheck& accept) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0 || static_cast<size_t>(st.st_size) != size)
    return false;
  void* view = ipc_detail::MapFile(fd, size);
  if (view == nullptr) return false;
  const bool accepted = accept(static_cast<const uint8_t*>(view), size);
  ::munmap(view, size);
  return accepted;
}

}  // namespace

std::unique_ptr<FileMapping> FileMapping::Create(std::string_view name, size_t size,
                                                 const InitialiseView& initialise,
                                                 Retention retention, const MadeSize& madeSize) {
  if (size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Make(name, size, ObjectFile::Mode::CreateOrOpen, initialise, std::move(retention),
              madeSize);
}

std::unique_ptr<FileMapping> FileMapping::Make(std::string_view name, size_t size,
                                               ObjectFile::Mode mode,
                                               const InitialiseView& initialiseView,
                                               Retention retention, const MadeSize& madeSize) {
  std::unique_ptr<FileMapping> mapping(new (std::nothrow) FileMapping());
  if (!mapping) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // A fresh (or abandoned) segment starts zero-filled at the creator's size, and is filled in
  // while the creation guard is held, so an opener never sees it half made.
  const auto initialise = [size, &initialiseView, &retention](int fd) {
    if (retention.accept && KeptContentsAccepted(fd, size, retention.accept)) return true;
    if (!ipc_detail::ResetFile(fd, size)) return false;
    if (!initialiseView) return true;
    void* view = ipc_detail::MapFile(fd, size);
    if (view == nullptr) return false;
    initialiseView(static_cast<uint8_t*>(view), size);
    ::munmap(view, size);
    return true;
  };
  if (!mapping->file_.Open(kKind, name, mode, initialise)) return nullptr;
  const uint32_t openResult = GetLastError();
  struct stat st {};
  if (::fstat(mapping->file_.Fd(), &st) != 0 || st.st_size < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto mappedSize = static_cast<size_t>(st.st_size);
  const size_t made = madeSize ? madeSize(mapping->file_.Fd(), mappedSize) : 0;
  if (mappedSize == 0 && made == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (made > mappedSize) {
    mappedSize = made;  // cut short: mapped whole, restored under the owner's lock
  } else if (!ipc_detail::ReserveFile(mapping->file_.Fd(), mappedSize)) {
    // A segment whose space was not reserved when it was made gets it now, or is not used.
    return nullptr;
  }
  void* view = ipc_detail::MapFile(mapping->file_.Fd(), mappedSize);
  if (view == nullptr) return nullptr;
  mapping->data_ = static_cast<uint8_t*>(view);
  mapping->size_ = mappedSize;
  mapping->name_ = std::string(name);
  if (retention.keep) {
    FileMapping* self = mapping.get();
    // A file cut short is not looked at (nor kept): its view ends before the mapping does.
    mapping->file_.SetRetain([self, keep = std::move(retention.keep)] {
      return self->WholeExactly() && keep(self->data_, self->size_);
    });
  }
  SetLastError(openResult);
  return mapping;
}

int64_t FileMapping::FileLength() const { return ipc_detail::FileLength(file_.Fd()); }

bool FileMapping::Whole() const {
  uint8_t last = 0;
  return ipc_detail::ReadMapped(data_ + size_ - 1, &last, 1);
}

bool FileMapping::WholeExactly() const { return FileLength() >= static_cast<int64_t>(size_); }

bool FileMapping::Restore() { return ipc_detail::RestoreFile(file_.Fd(), size_); }

FileMapping::~FileMapping() {
  file_.Close();  // the retain check still sees the contents
  if (data_ != nullptr) ::munmap(data_, size_);
}

FileMappingPeek::FileMappingPeek(std::string name) : name_(std::move(name)) {}

FileMappingPeek::~FileMappingPeek() { Forget(); }

void FileMappingPeek::Forget() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

size_t FileMappingPeek::Look() {
  struct stat st {};
  // A removed file (its last holder closed it) may be followed by a new one under the name.
  if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || st.st_nlink == 0)) Forget();
  if (fd_ < 0) {
    const std::string path = ObjectFilePath(kKind, name_);
    if (path.empty()) return 0;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      Forget();
      return 0;
    }
  }
  return st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
}

bool FileMappingPeek::Read(size_t offset, void* buffer, size_t count) const {
  if (fd_ < 0) return false;
  const ssize_t n = ::pread(fd_, buffer, count, static_cast<off_t>(offset));
  return n >= 0 && static_cast<size_t>(n) == count;
}

}  // namespace ivl
