#include "core/util/hex_to_int.h"

#include <string>

#include "core/base/exceptions.h"

namespace ivl {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void RaiseNotInteger(std::string_view s) {
  throw EConvertError("'$" + std::string(s) + "' is not a valid integer value");
}

}  // namespace

int32_t HexToInt(std::string_view s) {
  if (s.empty()) RaiseNotInteger(s);
  uint64_t value = 0;
  for (const char c : s) {
    const int digit = HexDigit(c);
    if (digit < 0) RaiseNotInteger(s);
    value = value << 4 | static_cast<uint64_t>(digit);
    if (value > 0xFFFFFFFFu) RaiseNotInteger(s);
  }
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

}  // namespace ivl
