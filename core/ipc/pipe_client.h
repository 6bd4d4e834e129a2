// The client side of the message channel: one connection per message, never waiting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ipc/message_socket.h"

namespace ivl {

// The console's alert channel. The filter sends "MSNPOPUP " + code + " " on it.
inline constexpr const char* kPopupPipeName = "msn_popup_pipe";

// Connects, sends the message in one write and closes. False, without waiting, when nobody
// listens or the server is busy (last error: ERROR_FILE_NOT_FOUND, ERROR_PIPE_BUSY...).
// `written` (when given) receives the number of bytes sent.
bool SendPipeMessage(std::string_view pipeName, std::string_view message,
                     int32_t* written = nullptr);

// The attack alert for a filter code: "MSNPOPUP " + code + " " (13 bytes for "C04").
std::string PopupAlertMessage(std::string_view code);
// Sends PopupAlertMessage(code) on kPopupPipeName, as SendPipeMessage does.
bool SendPopupAlert(std::string_view code, int32_t* written = nullptr);

}  // namespace ivl
