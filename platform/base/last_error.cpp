/*
 * Keeps a per-thread last error code, turns errno values into that code set, and gives a fixed
 * message text for each known code. SetLastErrorFromErrno is the bridge: it maps the current errno
 * and stores the result. LastErrorMessage reads the calling thread's stored code and looks up its
 * text, so it reports only what that thread last set.
 */
#include "platform/base/last_error.h"

#include <cerrno>

namespace ivl {

namespace {
// Each thread has its own copy, starting at ERROR_SUCCESS, so one thread's failure never
// overwrites the code another thread is about to read.
thread_local uint32_t t_lastError = ERROR_SUCCESS;
}  // namespace

uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t code) { t_lastError = code; }

uint32_t ErrnoToErrorCode(int errnoValue) {
  switch (errnoValue) {
    // An errno of 0 maps to success, so mapping after a call that left errno clear stores no
    // error.
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    // Running out of descriptors per process or system-wide is reported the same way.
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    // Where EAGAIN has the same value as EWOULDBLOCK, it lands here too.
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPIPE:
    case ECONNRESET: return ERROR_BROKEN_PIPE;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case ECONNREFUSED:
    case ENOTCONN: return ERROR_PIPE_NOT_CONNECTED;
    case ETIMEDOUT: return WAIT_TIMEOUT;
    case EOWNERDEAD: return ERROR_NOT_OWNER;
    case EIO: return ERROR_WRITE_FAULT;
    // Every errno not listed above becomes the same code, so its cause cannot be told apart
    // afterwards.
    default: return ERROR_INVALID_PARAMETER;
  }
}

uint32_t SetLastErrorFromErrno() {
  // errno is read on entry, so this must run right after the failing call, before anything else
  // can change errno.
  const uint32_t code = ErrnoToErrorCode(errno);
  SetLastError(code);
  return code;
}

// Several codes here, such as ERROR_FILE_EXISTS, are never produced by ErrnoToErrorCode and come
// only from direct SetLastError calls.
std::string SysErrorMessageText(uint32_t code) {
  const char* text = nullptr;
  switch (code) {
    case ERROR_SUCCESS: text = "The operation completed successfully."; break;
    case ERROR_FILE_NOT_FOUND: text = "The system cannot find the file specified."; break;
    case ERROR_PATH_NOT_FOUND: text = "The system cannot find the path specified."; break;
    case ERROR_TOO_MANY_OPEN_FILES: text = "The system cannot open the file."; break;
    case ERROR_ACCESS_DENIED: text = "Access is denied."; break;
    case ERROR_INVALID_HANDLE: text = "The handle is invalid."; break;
    case ERROR_NOT_ENOUGH_MEMORY: text = "Not enough storage is available to process this command."; break;
    case ERROR_WRITE_FAULT: text = "The system cannot write to the specified device."; break;
    case ERROR_READ_FAULT: text = "The system cannot read from the specified device."; break;
    case ERROR_SHARING_VIOLATION: text = "The process cannot access the file because it is being used by another process."; break;
    case ERROR_FILE_EXISTS: text = "The file exists."; break;
    case ERROR_INVALID_PARAMETER: text = "The parameter is incorrect."; break;
    case ERROR_BROKEN_PIPE: text = "The pipe has been ended."; break;
    case ERROR_INSUFFICIENT_BUFFER: text = "The data area passed to a system call is too small."; break;
    case ERROR_INVALID_NAME: text = "The filename, directory name, or volume label syntax is incorrect."; break;
    case ERROR_ALREADY_EXISTS: text = "Cannot create a file when that file already exists."; break;
    case ERROR_PIPE_BUSY: text = "All pipe instances are busy."; break;
    case ERROR_NO_DATA: text = "The pipe is being closed."; break;
    case ERROR_PIPE_NOT_CONNECTED: text = "No process is on the other end of the pipe."; break;
    case ERROR_MORE_DATA: text = "More data is available."; break;
    case WAIT_TIMEOUT: text = "The wait operation timed out."; break;
    case ERROR_NO_MORE_ITEMS: text = "No more data is available."; break;
    case ERROR_NOT_OWNER: text = "Attempt to release mutex not owned by caller."; break;
    case ERROR_PIPE_CONNECTED: text = "There is a process on other end of the pipe."; break;
    case ERROR_SERVICE_REQUEST_TIMEOUT: text = "The service did not respond to the start or control request in a timely fashion."; break;
    case ERROR_SERVICE_DOES_NOT_EXIST: text = "The specified service does not exist as an installed service."; break;
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL: text = "The service cannot accept control messages at this time."; break;
    case ERROR_SERVICE_NOT_ACTIVE: text = "The service has not been started."; break;
    case ERROR_SERVICE_ALREADY_RUNNING: text = "An instance of the service is already running."; break;
    case ERROR_SERVICE_EXISTS: text = "The specified service already exists."; break;
    case ERROR_TIMEOUT: text = "This operation returned because the timeout period expired."; break;
    // An unknown code gives an empty string without the line ending, so an empty result means "no
    // text for this code".
    default: return {};
  }
  // Every known message ends with a carriage return and line feed.
  return std::string(text) + "\r\n";
}

std::string LastErrorMessage() { return SysErrorMessageText(GetLastError()); }

}  // namespace ivl
