// Exception classes shared by every library of the system. Messages are fixed English texts.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ivl {

// Root of the system's exceptions; what() is the message shown to users and traces.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

// A file that cannot be opened or created.
class EFileStreamError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EFileStreamError {
 public:
  using EFileStreamError::EFileStreamError;
};
class EFCreateError : public EFileStreamError {
 public:
  using EFileStreamError::EFileStreamError;
};

class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class EOutOfMemory : public Exception {
 public:
  using Exception::Exception;
};

// A text that does not convert to the number asked for ("'abc' is not a valid integer value").
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

inline constexpr const char* kReadErrorText = "Error read from stream";

// A read that needs more bytes than the stream holds after Position (a file cut short, or a
// length that is not one); its text is kReadErrorText.
class EReadPastEnd : public EStreamError {
 public:
  EReadPastEnd(int64_t position, int64_t needed, int64_t size)
      : EStreamError(kReadErrorText), position_(position), needed_(needed), size_(size) {}
  int64_t Position() const { return position_; }  // where the bytes needed begin
  int64_t Needed() const { return needed_; }
  int64_t Size() const { return size_; }  // where the stream ends

 private:
  int64_t position_;
  int64_t needed_;
  int64_t size_;
};

}  // namespace ivl
