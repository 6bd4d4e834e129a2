// The calling thread's last error, in the numeric codes the rest of the system tests for
// (the classic Win32 codes), and a short text for each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ivl {

enum ErrorCode : uint32_t {
  ERROR_SUCCESS = 0,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_TOO_MANY_OPEN_FILES = 4,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_WRITE_FAULT = 29,
  ERROR_READ_FAULT = 30,
  ERROR_SHARING_VIOLATION = 32,
  ERROR_FILE_EXISTS = 80,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_BROKEN_PIPE = 109,
  ERROR_DISK_FULL = 112,
  ERROR_INSUFFICIENT_BUFFER = 122,
  ERROR_INVALID_NAME = 123,
  ERROR_ALREADY_EXISTS = 183,
  ERROR_PIPE_BUSY = 231,
  ERROR_NO_DATA = 232,
  ERROR_PIPE_NOT_CONNECTED = 233,
  ERROR_MORE_DATA = 234,
  WAIT_TIMEOUT = 258,
  ERROR_NO_MORE_ITEMS = 259,
  ERROR_NOT_OWNER = 288,
  ERROR_PIPE_CONNECTED = 535,
  ERROR_SERVICE_REQUEST_TIMEOUT = 1053,
  ERROR_SERVICE_DOES_NOT_EXIST = 1060,
  ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061,
  ERROR_SERVICE_NOT_ACTIVE = 1062,
  ERROR_SERVICE_ALREADY_RUNNING = 1056,
  ERROR_SERVICE_EXISTS = 1073,
  ERROR_NO_SUCH_GROUP = 1319,
  ERROR_TIMEOUT = 1460,
};

uint32_t GetLastError();
void SetLastError(uint32_t code);

// The code that stands for a POSIX errno value (ENOENT -> 2, EACCES -> 5, EEXIST -> 183 ...).
uint32_t ErrnoToErrorCode(int errnoValue);
// Sets the last error from errno and returns the code.
uint32_t SetLastErrorFromErrno();

// A short English text for the code, ending in CR LF like system messages; empty for an unknown
// code.
std::string SysErrorMessageText(uint32_t code);
// SysErrorMessageText of the calling thread's last error.
std::string LastErrorMessage();

// A system message as it goes inside a line of text: without the trailing line end, blanks and
// full stop that system messages carry ("Access denied.\r\n" -> "Access denied"), so that a log
// line holding it stays one line.
std::string MessageInLine(std::string_view message);
// SysErrorMessageText of Code in a line: "Access denied"; empty for an unknown code.
std::string SysErrorReason(uint32_t code);
// SysErrorReason of the calling thread's last error.
std::string LastErrorReason();

}  // namespace ivl
