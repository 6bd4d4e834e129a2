#include "platform/ipc/file_mapping.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <new>

#include "base/last_error.h"
#include "platform/ipc/shared_object.h"

namespace ivl {

namespace {
constexpr const char* kKind = "map";
}  // namespace

std::unique_ptr<FileMapping> FileMapping::Create(std::string_view name, size_t size,
                                                 const InitialiseView& initialise) {
  if (size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Make(name, size, ObjectFile::Mode::CreateOrOpen, initialise);
}

std::unique_ptr<FileMapping> FileMapping::Open(std::string_view name) {
  return Make(name, 0, ObjectFile::Mode::OpenExisting, {});
}

std::unique_ptr<FileMapping> FileMapping::Make(std::string_view name, size_t size, ObjectFile::Mode mode,
                                               const InitialiseView& initialiseView) {
  std::unique_ptr<FileMapping> mapping(new (std::nothrow) FileMapping());
  if (!mapping) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // A fresh (or abandoned) segment starts zero-filled at the creator's size, and is filled in
  // while the creation guard is held, so an opener never sees it half made.
  const auto initialise = [size, &initialiseView](int fd) {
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
  if (::fstat(mapping->file_.Fd(), &st) != 0 || st.st_size <= 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const auto mappedSize = static_cast<size_t>(st.st_size);
  void* view = ipc_detail::MapFile(mapping->file_.Fd(), mappedSize);
  if (view == nullptr) return nullptr;
  mapping->data_ = static_cast<uint8_t*>(view);
  mapping->size_ = mappedSize;
  mapping->name_ = std::string(name);
  SetLastError(openResult);
  return mapping;
}

FileMapping::~FileMapping() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

}  // namespace ivl
