#include "filter/request_context.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/last_error.h"
#include "core/diag/debug_trace.h"

namespace ivl {
namespace {

// The reason of the host's last failure, as the system text of its error code.
std::string HostErrorText(int savedErrno) {
  return SysErrorMessageText(ErrnoToErrorCode(savedErrno));
}

using ValueReader = isapi::BOOL (*)(isapi::HTTP_FILTER_CONTEXT*, const char*, void*, isapi::DWORD*);

enum class ReadFailure { None, NoSize, Copy };

// The two-call size protocol, shared by both routines. Value keeps its capacity from the last
// request: it is not cleared first, so that growing it to the size zero-fills only what is new.
// The host wrote the value and a NUL into value[0..size); the text before the first NUL is kept.
// A header of size 1 (only the NUL) is empty without a second call.
ReadFailure ReadValue(ValueReader read, bool header, isapi::HTTP_FILTER_CONTEXT* pfc,
                      const char* name, std::string& value, int& err) {
  isapi::DWORD size = 0;
  errno = 0;
  read(pfc, name, nullptr, &size);
  if (size == 0 || (header && size == 1)) {
    err = errno;
    value.clear();
    return size == 0 ? ReadFailure::NoSize : ReadFailure::None;
  }
  value.resize(size);
  errno = 0;
  if (!read(pfc, name, value.data(), &size)) {
    err = errno;
    value.clear();
    return ReadFailure::Copy;
  }
  value.resize(::strnlen(value.data(), std::min<size_t>(size, value.size())));
  return ReadFailure::None;
}

}  // namespace

bool GetServerVar(isapi::HTTP_FILTER_CONTEXT* pfc, const char* name, std::string& value) {
  if (pfc == nullptr || pfc->GetServerVariable == nullptr) {
    value.clear();
    return false;
  }
  int err = 0;
  if (ReadValue(pfc->GetServerVariable, false, pfc, name, value, err) == ReadFailure::None)
    return true;
  if (TraceEnabled()) DebugOut("GetServerVar({})Fail:{}", name, HostErrorText(err));
  return false;
}

std::string GetServerVar(isapi::HTTP_FILTER_CONTEXT* pfc, const char* name) {
  std::string value;
  GetServerVar(pfc, name, value);
  return value;
}

bool GetHeader(isapi::HTTP_FILTER_CONTEXT* pfc, isapi::HTTP_FILTER_PREPROC_HEADERS* headers,
               const char* name, std::string& value) {
  if (headers == nullptr || headers->GetHeader == nullptr) {
    value.clear();
    return false;
  }
  int err = 0;
  switch (ReadValue(headers->GetHeader, true, pfc, name, value, err)) {
    case ReadFailure::None: return true;
    case ReadFailure::NoSize: DebugOut("GetHeader: Get header \"{}\" Failed", name); return false;
    case ReadFailure::Copy:
      if (TraceEnabled()) DebugOut("GetHeader({})Fail:{}", name, HostErrorText(err));
      return false;
  }
  return false;
}

std::string GetHeader(isapi::HTTP_FILTER_CONTEXT* pfc, isapi::HTTP_FILTER_PREPROC_HEADERS* headers,
                      const char* name) {
  std::string value;
  GetHeader(pfc, headers, name, value);
  return value;
}

}  // namespace ivl
