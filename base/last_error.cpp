/*
 * Keeps one error code and one optional detail text per thread, maps errno values onto the
 * Win32-style codes, and turns codes into short English messages. SetLastError replaces the code
 * and drops any detail, so a detail must be set after the code it explains; LastErrorMessage reads
 * both. The in-line forms strip the CR LF, blanks and full stop that the messages carry.
 */
#include "base/last_error.h"

#include <cerrno>
#include <string>
#include <utility>

#include "base/last_error_detail.h"

namespace ivl {

namespace {
// Thread-local, so a thread that never set an error reads ERROR_SUCCESS, and one thread's errors
// never show in another's.
thread_local uint32_t t_lastError = ERROR_SUCCESS;
thread_local std::string t_lastErrorDetail;
}  // namespace

uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t code) {
  t_lastError = code;
  // Each new code forgets the previous detail, even when the same code is set again, so an old
  // detail never decorates a later error.
  if (!t_lastErrorDetail.empty()) t_lastErrorDetail.clear();
}
void SetLastErrorDetail(std::string detail) { t_lastErrorDetail = std::move(detail); }
const std::string& LastErrorDetail() { return t_lastErrorDetail; }

// Several errno values share one code: EMFILE and ENFILE, EACCES and EPERM, EPIPE and ECONNRESET,
// ECONNREFUSED and ENOTCONN, ENOSPC and EDQUOT. Anything unlisted, such as EXDEV, becomes
// ERROR_INVALID_PARAMETER.
uint32_t ErrnoToErrorCode(int errnoValue) {
  switch (errnoValue) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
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
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    default: return ERROR_INVALID_PARAMETER;
  }
}

uint32_t SetLastErrorFromErrno() {
  // errno is read once, before SetLastError runs, so the returned code and the stored one agree.
  const uint32_t code = ErrnoToErrorCode(errno);
  SetLastError(code);
  return code;
}

std::string SysErrorMessageText(uint32_t code) {
  const char* text = nullptr;
  switch (code) {
    case ERROR_SUCCESS: text = "Success."; break;
    case ERROR_FILE_NOT_FOUND: text = "File not found."; break;
    case ERROR_PATH_NOT_FOUND: text = "Path not found."; break;
    case ERROR_TOO_MANY_OPEN_FILES: text = "Too many open files."; break;
    case ERROR_ACCESS_DENIED: text = "Access denied."; break;
    case ERROR_INVALID_HANDLE: text = "Invalid handle."; break;
    case ERROR_NOT_ENOUGH_MEMORY: text = "Out of memory."; break;
    case ERROR_WRITE_FAULT: text = "Write failed."; break;
    case ERROR_READ_FAULT: text = "Read failed."; break;
    case ERROR_SHARING_VIOLATION: text = "File in use by another process."; break;
    case ERROR_FILE_EXISTS: text = "File already exists."; break;
    case ERROR_INVALID_PARAMETER: text = "Invalid argument."; break;
    case ERROR_BROKEN_PIPE: text = "Pipe closed by the other end."; break;
    case ERROR_DISK_FULL: text = "There is not enough space on the disk."; break;
    case ERROR_INSUFFICIENT_BUFFER: text = "Buffer too small."; break;
    case ERROR_INVALID_NAME: text = "Invalid name."; break;
    case ERROR_ALREADY_EXISTS: text = "Object already exists."; break;
    case ERROR_PIPE_BUSY: text = "Pipe busy."; break;
    case ERROR_NO_DATA: text = "Pipe closing."; break;
    case ERROR_PIPE_NOT_CONNECTED: text = "Pipe not connected."; break;
    case ERROR_MORE_DATA: text = "More data available."; break;
    case WAIT_TIMEOUT: text = "Wait timed out."; break;
    case ERROR_NO_MORE_ITEMS: text = "No more items."; break;
    case ERROR_NOT_OWNER: text = "Not the owner of the mutex."; break;
    case ERROR_PIPE_CONNECTED: text = "Pipe already connected."; break;
    case ERROR_SERVICE_REQUEST_TIMEOUT: text = "Service did not answer in time."; break;
    case ERROR_SERVICE_DOES_NOT_EXIST: text = "No such service."; break;
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL: text = "Service cannot take this control now."; break;
    case ERROR_SERVICE_NOT_ACTIVE: text = "Service not running."; break;
    case ERROR_SERVICE_ALREADY_RUNNING: text = "Service already running."; break;
    case ERROR_SERVICE_EXISTS: text = "Service already installed."; break;
    case ERROR_NO_SUCH_GROUP: text = "The specified group does not exist."; break;
    case ERROR_TIMEOUT: text = "Timed out."; break;
    // Unknown codes return here, so they never gain the CR LF and stay empty.
    default: return {};
  }
  return std::string(text) + "\r\n";
}

std::string LastErrorMessage() {
  std::string text = SysErrorMessageText(GetLastError());
  if (t_lastErrorDetail.empty()) return text;
  // Inside the sentence, before its full stop and line end.
  size_t end = text.find_last_not_of("\r\n") + 1;
  // For "Access denied.\r\n", end is 14, then 13 after stepping back over the full stop, so the
  // detail lands as "Access denied (detail).\r\n". For an unknown code the text is empty: npos
  // plus one wraps to 0, and the result is just the bracketed detail.
  if (end > 0 && text[end - 1] == '.') --end;
  text.insert(end, " (" + t_lastErrorDetail + ")");
  return text;
}

std::string MessageInLine(std::string_view message) {
  // Strips from the end only, one character at a time, so inner full stops and blanks stay: "a.b.
  // c.\r\n" becomes "a.b. c". Text made only of these characters becomes empty.
  while (!message.empty()) {
    const char last = message.back();
    if (last != '\r' && last != '\n' && last != ' ' && last != '\t' && last != '.') break;
    message.remove_suffix(1);
  }
  return std::string(message);
}

// An unknown code stays empty, since there is nothing to strip.
std::string SysErrorReason(uint32_t code) { return MessageInLine(SysErrorMessageText(code)); }

std::string LastErrorReason() { return SysErrorReason(GetLastError()); }

}  // namespace ivl
