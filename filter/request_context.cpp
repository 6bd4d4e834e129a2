#include "filter/request_context.h"

#include <cerrno>
#include <cstring>

#include "core/diag/debug_trace.h"
#include "base/last_error.h"

namespace ivl {
namespace {

// The reason of the host's last failure, as the system text of its error code.
std::string HostErrorText(int savedErrno) {
  return SysErrorMessageText(ErrnoToErrorCode(savedErrno));
}

// The host wrote the value and a NUL into value[0..size); keep the text before the first NUL.
void CutAtNul(std::string& value) {
  value.resize(::strnlen(value.data(), value.size()));
}

}  // namespace

bool GetServerVar(isapi::HTTP_FILTER_CONTEXT* pfc, const char* name, std::string& value) {
  value.clear();
  if (pfc == nullptr || pfc->GetServerVariable == nullptr) return false;
  isapi::DWORD size = 0;
  errno = 0;
  pfc->GetServerVariable(pfc, name, nullptr, &size);
  if (size == 0) {
    const int err = errno;
    if (TraceEnabled()) DebugOut("GetServerVar({})Fail:{}", name, HostErrorText(err));
    return false;
  }
  value.resize(size);
  errno = 0;
  if (!pfc->GetServerVariable(pfc, name, value.data(), &size)) {
    const int err = errno;
    value.clear();
    if (TraceEnabled()) DebugOut("GetServerVar({})Fail:{}", name, HostErrorText(err));
    return false;
  }
  CutAtNul(value);
  return true;
}

std::string GetServerVar(isapi::HTTP_FILTER_CONTEXT* pfc, const char* name) {
  std::string value;
  GetServerVar(pfc, name, value);
  return value;
}

bool GetHeader(isapi::HTTP_FILTER_CONTEXT* pfc, isapi::HTTP_FILTER_PREPROC_HEADERS* headers,
               const char* name, std::string& value) {
  value.clear();
  if (headers == nullptr || headers->GetHeader == nullptr) return false;
  isapi::DWORD size = 0;
  headers->GetHeader(pfc, name, nullptr, &size);
  if (size == 0) {
    DebugOut("GetHeader: Get header \"{}\" Failed", name);
    return false;
  }
  if (size == 1) return true;  // only the terminating NUL
  value.resize(size);
  errno = 0;
  if (!headers->GetHeader(pfc, name, value.data(), &size)) {
    const int err = errno;
    value.clear();
    if (TraceEnabled()) DebugOut("GetHeader({})Fail:{}", name, HostErrorText(err));
    return false;
  }
  CutAtNul(value);
  return true;
}

std::string GetHeader(isapi::HTTP_FILTER_CONTEXT* pfc, isapi::HTTP_FILTER_PREPROC_HEADERS* headers,
                      const char* name) {
  std::string value;
  GetHeader(pfc, headers, name, value);
  return value;
}

}  // namespace ivl
