// Errors of the management-instrumentation layer: every failing call raises EOleException with
// the status code and the provider's text.
#pragma once

#include <cstdint>
#include <string>

#include "base/exceptions.h"

namespace ivl::wmi {

using HRESULT = int32_t;

// Each code is written as its unsigned 32-bit pattern and cast to the signed HRESULT, so every one
// of these values is negative.
inline constexpr HRESULT WBEM_E_FAILED = static_cast<HRESULT>(0x80041001u);
inline constexpr HRESULT WBEM_E_NOT_FOUND = static_cast<HRESULT>(0x80041002u);
inline constexpr HRESULT WBEM_E_TYPE_MISMATCH = static_cast<HRESULT>(0x80041005u);
inline constexpr HRESULT WBEM_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80041008u);
inline constexpr HRESULT WBEM_E_NOT_SUPPORTED = static_cast<HRESULT>(0x8004100Cu);
inline constexpr HRESULT WBEM_E_INVALID_NAMESPACE = static_cast<HRESULT>(0x8004100Eu);
inline constexpr HRESULT WBEM_E_INVALID_CLASS = static_cast<HRESULT>(0x80041010u);
inline constexpr HRESULT WBEM_E_INVALID_OPERATION = static_cast<HRESULT>(0x80041016u);
inline constexpr HRESULT WBEM_E_INVALID_METHOD = static_cast<HRESULT>(0x8004102Eu);
inline constexpr HRESULT WBEM_E_INVALID_OBJECT_PATH = static_cast<HRESULT>(0x8004103Au);
inline constexpr HRESULT WBEM_E_LOCAL_CREDENTIALS = static_cast<HRESULT>(0x80041064u);
inline constexpr HRESULT RPC_S_SERVER_UNAVAILABLE = static_cast<HRESULT>(0x800706BAu);
inline constexpr HRESULT E_DUPLICATE_ENTRY = static_cast<HRESULT>(0x800700B7u);
inline constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);

// Gives a fixed text per listed code and a generic text for the rest.
std::string WbemStatusText(HRESULT code);

class EOleException : public Exception {
 public:
  // Carries a code with any message, as Guarded does with the metabase's own error text.
  EOleException(HRESULT code, const std::string& message) : Exception(message), code_(code) {}
  // Takes its message from WbemStatusText, so what() reads as the code's fixed text.
  explicit EOleException(HRESULT code) : EOleException(code, WbemStatusText(code)) {}
  // The status code to compare against the constants above, as the tests do.
  HRESULT ErrorCode() const { return code_; }

 private:
  HRESULT code_;
};

}  // namespace ivl::wmi
