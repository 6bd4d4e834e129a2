// The metabase library's error: a file that cannot be read, parsed or written, or a bad key.
#pragma once

#include "base/exceptions.h"

namespace ivl {

class EMetabaseError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace ivl
