/*
 * Parses the hex digits into 32 unsigned bits, then reinterprets them as signed. Values above
 * 0x7FFFFFFF wrap around to negative, so "FFFFFFFF" gives -1.
 */
#include "core/util/hex_to_int.h"

#include <string>

#include "base/exceptions.h"
#include "base/hex_digits.h"

namespace ivl {

namespace {

[[noreturn]] void RaiseNotInteger(std::string_view s) {
  // The message puts "$" before the rejected text.
  throw EConvertError("'$" + std::string(s) + "' is not a valid integer value");
}

}  // namespace

int32_t HexToInt(std::string_view s) {
  uint32_t value = 0;
  if (!TryHexToUInt32(s, value)) RaiseNotInteger(s);
  return static_cast<int32_t>(value);
}

}  // namespace ivl
