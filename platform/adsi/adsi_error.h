// Errors of the directory-service layer: status codes in the HRESULT form the callers test for,
// and the exception its object methods raise.
#pragma once

#include <cstdint>
#include <string>

#include "base/exceptions.h"

namespace ivl::adsi {

using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_ADS_BAD_PATHNAME = static_cast<HRESULT>(0x80005000u);
inline constexpr HRESULT E_ADS_UNKNOWN_OBJECT = static_cast<HRESULT>(0x80005004u);
inline constexpr HRESULT E_ADS_OBJECT_UNBOUND = static_cast<HRESULT>(0x80005009u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
// HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND): the metabase has no key at that path.
inline constexpr HRESULT E_PATH_NOT_FOUND = static_cast<HRESULT>(0x80070003u);
// HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS).
inline constexpr HRESULT E_ALREADY_EXISTS = static_cast<HRESULT>(0x800700B7u);

inline bool Succeeded(HRESULT hr) { return hr >= 0; }
inline bool Failed(HRESULT hr) { return hr < 0; }

// The text for a status code, as the platform words it.
std::string StatusText(HRESULT hr);

// Raised by the object methods: the status code and its text.
class EOleSysError : public Exception {
 public:
  EOleSysError(HRESULT code, const std::string& message) : Exception(message), code_(code) {}
  explicit EOleSysError(HRESULT code) : EOleSysError(code, StatusText(code)) {}
  HRESULT ErrorCode() const { return code_; }

 private:
  HRESULT code_;
};

}  // namespace ivl::adsi
