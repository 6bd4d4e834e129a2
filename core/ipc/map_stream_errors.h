// Errors of the shared-memory stream and its mutex; each carries only its message.
#pragma once

#include "base/exceptions.h"

namespace ivl {

// The segment's mutex cannot be created or opened (message: the system's text of the error).
class EMutexCreate : public Exception {
 public:
  using Exception::Exception;
};

// The segment cannot be created, opened or mapped.
class EMapStreamCreate : public Exception {
 public:
  using Exception::Exception;
};

// A size beyond the segment's capacity.
class EMapStreamExcept : public Exception {
 public:
  using Exception::Exception;
};

inline constexpr const char* kUnableToMapText = "Unable to map file to memory buffer";

}  // namespace ivl
