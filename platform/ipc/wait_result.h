// Results of the waits on named objects, in the values the rest of the system tests for.
#pragma once

#include <cstdint>

namespace ivl {

enum class WaitResult : uint8_t {
  Signaled = 0,  // the object is ours
  Timeout = 1,
  Abandoned = 2,  // a mutex whose owner ended without releasing it: now ours
  Failed = 3,     // last error tells why
};

// Waits take milliseconds; this one means no limit.
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

}  // namespace ivl
