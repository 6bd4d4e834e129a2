// A named shared-memory segment: a file in the runtime directory mapped read/write by every
// holder. A fresh segment is zero-filled and sized by its creator; an opener maps the size the
// creator gave, whatever size it asked for. A segment normally ends with its last holder; with a
// Retention it can outlive its holders (the file stays in the runtime directory) and be taken
// over by its next creator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ipc/object_file.h"

namespace ivl {

class FileMapping {
 public:
  // Fills a fresh segment before any other process can see it.
  using InitialiseView = std::function<void(uint8_t* data, size_t size)>;
  // Looks at a whole segment: data and size.
  using ViewCheck = std::function<bool(const uint8_t* data, size_t size)>;
  struct Retention {
    // Asked by the last holder as it closes: true keeps the segment, contents and all.
    ViewCheck keep;
    // Asked by the next creator of a kept segment of the size it asks for: true takes the
    // contents over (no InitialiseView), false starts afresh.
    ViewCheck accept;
  };

  // Asked by an opener with the segment's file and its length: how long its creator made it
  // (0: the length). A file cut short since is mapped whole then, and must not be touched past
  // its end until Restore.
  using MadeSize = std::function<size_t(int fd, size_t length)>;

  // Creates the segment with `size` bytes or opens it when another holder has it (last error
  // 183, else 0). A fresh segment is zero-filled, then passed to `initialise` while no other
  // process can open it yet. nullptr with the last error set on failure.
  static std::unique_ptr<FileMapping> Create(std::string_view name, size_t size,
                                             const InitialiseView& initialise = {},
                                             Retention retention = {},
                                             const MadeSize& madeSize = {});

  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  ~FileMapping();

  // False when a page of the view now lies past the file's end (something outside cut the file
  // short): the view must not be touched past the file's end then (the process would die of
  // SIGBUS). No system call: a read of the view's last byte that a cut makes fail (see
  // mapped_read.h). A cut within the last page zeroes the view from the cut on but kills nobody;
  // only WholeExactly sees it.
  bool Whole() const;
  // False when the file is shorter than the view by any amount. One system call.
  bool WholeExactly() const;
  // The file's length now (-1 when it cannot be had).
  int64_t FileLength() const;
  // Gives a file cut short its length back (zero bytes where it was cut) and reserves its space;
  // false with the last error set when it cannot.
  bool Restore();

  uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }
  const std::string& Name() const { return name_; }
  bool Existed() const { return file_.Existed(); }

 private:
  FileMapping() = default;
  static std::unique_ptr<FileMapping> Make(std::string_view name, size_t size,
                                           ObjectFile::Mode mode, const InitialiseView& initialise,
                                           Retention retention, const MadeSize& madeSize);

  ObjectFile file_;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  std::string name_;
};

// Reads a named segment's bytes without holding it (no hold lock, no mapping), so the segment
// still ends with its last holder: for a watcher that looks often and cheaply. The descriptor is
// kept between looks and taken afresh once the segment's file is gone.
class FileMappingPeek {
 public:
  explicit FileMappingPeek(std::string name);
  FileMappingPeek(const FileMappingPeek&) = delete;
  FileMappingPeek& operator=(const FileMappingPeek&) = delete;
  ~FileMappingPeek();

  // The segment's size in bytes; 0 when no segment of that name exists now.
  size_t Look();
  // Copies count bytes at offset from the segment Look found; false when they are not all there.
  bool Read(size_t offset, void* buffer, size_t count) const;

 private:
  void Forget();

  std::string name_;
  int fd_ = -1;
};

}  // namespace ivl
