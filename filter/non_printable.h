// The byte clean-up applied to an attack record before it is stored.
#pragma once

#include <string>

namespace ivl {

// Every byte outside 0x20..0x7E becomes Replacement. With DoubleByteAware, a complete and valid
// UTF-8 multi-byte character (the system code page's counterpart of a double-byte character) is
// kept whole. With KeepLineBreaks, CR and LF are kept too.
void ReplaceNonPrintable(std::string& text, char replacement, bool doubleByteAware,
                         bool keepLineBreaks);

// Length of the valid UTF-8 multi-byte character at text[pos] (2..4), or 0 when there is none
// (ASCII, a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut short).
size_t Utf8SequenceLength(const std::string& text, size_t pos);

}  // namespace ivl
