// The one message a client sends on a service's control socket, and the one answer.
#pragma once

#include <cstdint>

namespace ivl {

inline constexpr uint32_t kServiceControlMagic = 0x43535649;  // "IVSC"

struct TServiceControlRequest {
  uint32_t Magic = kServiceControlMagic;
  uint32_t Control = 0;
};

struct TServiceControlReply {
  uint32_t Result = 0;  // 0, or the error code the control failed with
  uint32_t State = 0;   // the service's state after accepting (or refusing) the control
};

}  // namespace ivl
