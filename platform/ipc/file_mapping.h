// A named shared-memory segment: a file in the runtime directory mapped read/write by every
// holder. A fresh segment is zero-filled and sized by its creator; an opener maps the size the
// creator gave, whatever size it asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ipc/object_file.h"

namespace ivl {

class FileMapping {
 public:
  // Creates the segment with `size` bytes or opens it when another holder has it (last error
  // 183, else 0). nullptr with the last error set on failure.
  static std::unique_ptr<FileMapping> Create(std::string_view name, size_t size);
  // Opens a segment some process holds now; nullptr with ERROR_FILE_NOT_FOUND otherwise.
  static std::unique_ptr<FileMapping> Open(std::string_view name);

  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  ~FileMapping();

  uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }
  const std::string& Name() const { return name_; }
  bool Existed() const { return file_.Existed(); }

 private:
  FileMapping() = default;
  static std::unique_ptr<FileMapping> Make(std::string_view name, size_t size, ObjectFile::Mode mode);

  ObjectFile file_;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  std::string name_;
};

}  // namespace ivl
