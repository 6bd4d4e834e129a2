// An expression of the prefilter made only of bytes and "." (any byte), the form most rules
// take; the literal sets search for these without vectorscan.
#pragma once

#include <string>

namespace ivl {

struct TPrefilterLiteral {
  std::string bytes;
  std::string any;  // one per byte: non-zero where the expression has "." (any byte)
  unsigned id = 0;  // what a match reports
};

}  // namespace ivl
