/*
 * Reads hex digits into a 32-bit value, writing Value only on success.
 */
#include "base/hex_digits.h"

namespace ivl {

bool TryHexToUInt32(std::string_view digits, uint32_t& value) {
  if (digits.empty()) return false;
  uint64_t result = 0;
  for (const char c : digits) {
    const int digit = HexDigit(c);
    if (digit < 0) return false;
    result = result << 4 | static_cast<uint64_t>(digit);
    // The check runs per digit in 64 bits, so "100000000" fails before any wrap.
    if (result > 0xFFFFFFFFu) return false;
  }
  value = static_cast<uint32_t>(result);
  return true;
}

}  // namespace ivl
