// Hexadecimal texts to numbers.
#pragma once

#include <cstdint>
#include <string_view>

namespace ivl {

// S as a hexadecimal number without prefix, letters in either case; all 32 bits may be used
// ("FFFFFFFF" is -1). Raises EConvertError when S is empty, holds anything but hex digits, or
// does not fit in 32 bits.
int32_t HexToInt(std::string_view s);

}  // namespace ivl
