// Helpers for this folder's tests: the shared temporary folder and whole-file reads.
#pragma once

#include <string>

#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace ivl::testing {

inline size_t CountOf(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++count;
  return count;
}

}  // namespace ivl::testing
