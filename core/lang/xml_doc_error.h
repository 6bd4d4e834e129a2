// The error the language files' XML reading raises: a file that is missing or not well-formed,
// or an element read as text that holds more than one text node.
#pragma once

#include "base/exceptions.h"

namespace ivl {

class EXMLDocError : public Exception {
 public:
  using Exception::Exception;
};

inline constexpr const char* kNotSingleTextNode = "Element does not contain a single text node";

}  // namespace ivl
