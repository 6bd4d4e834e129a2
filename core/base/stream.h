// Byte streams: the abstract stream every reader and writer of the system works on, a memory
// stream and a file stream with share modes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/exceptions.h"

namespace ivl {

enum SeekOrigin : uint16_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Read and Write move at most Count bytes and return how many moved; they never raise.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // Origin 0 from the start, 1 from the current position, 2 from the end; returns the new position.
  virtual int64_t Seek(int64_t offset, uint16_t origin) = 0;
  virtual void SetSize(int64_t newSize) = 0;
  // The size as Seek reports it (end position), leaving the position where it was.
  virtual int64_t GetSize();

  int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(int64_t position) { Seek(position, soBeginning); }

  // All or nothing: raise EReadError / EWriteError when fewer bytes move.
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
  void WriteBuffer(std::string_view bytes);
  // Copies Count bytes from Source at its position; Count 0 copies all of Source from its start.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A growable in-memory stream.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string_view bytes) : data_(bytes.begin(), bytes.end()) {}

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, uint16_t origin) override;
  void SetSize(int64_t newSize) override;
  int64_t GetSize() override { return static_cast<int64_t>(data_.size()); }

  const std::vector<uint8_t>& Bytes() const { return data_; }
  std::string_view View() const {
    return {reinterpret_cast<const char*>(data_.data()), data_.size()};
  }
  void Clear() {
    data_.clear();
    position_ = 0;
  }

 private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

// File open modes, combinable as access | share; fmCreate creates or truncates for writing.
enum FileMode : uint32_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareExclusive = 0x0010,  // no other open of the file while this one lasts
  fmShareDenyWrite = 0x0020,  // others may only read
  fmShareDenyNone = 0x0040,
  fmCreate = 0xFF00,  // create or truncate, exclusive
};

// A file stream. Share modes are advisory locks (flock) taken without waiting, so two
// processes of this system that both honour them cannot write one file at once.
// Opening raises EFOpenError, creating EFCreateError, each with a message naming the file.
class TFileStream : public TStream {
 public:
  TFileStream(const std::string& fileName, uint32_t mode, unsigned permissions = 0660);
  ~TFileStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, uint16_t origin) override;
  void SetSize(int64_t newSize) override;

  int Handle() const { return fd_; }
  const std::string& FileName() const { return fileName_; }

 private:
  std::string fileName_;
  int fd_ = -1;
};

// Reads a whole file; raises EFOpenError when it cannot be opened.
std::string ReadWholeFile(const std::string& fileName);

}  // namespace ivl
