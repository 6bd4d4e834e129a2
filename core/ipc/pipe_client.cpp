/*
 * Client helpers: SendPipeMessage opens one connection per message and sends it in a single Send;
 * the popup helpers build and send the alert text.
 */
#include "core/ipc/pipe_client.h"

namespace ivl {

bool SendPipeMessage(std::string_view pipeName, std::string_view message, int32_t* written) {
  // written is zeroed first, so a failed connect reports 0.
  if (written != nullptr) *written = 0;
  MessageConnection connection;
  if (!connection.Connect(pipeName)) return false;
  const int32_t sent = connection.Send(message);
  if (written != nullptr) *written = sent;
  // Success requires the whole message to go out in one Send; on a partial send, written still
  // holds the count.
  return sent == static_cast<int32_t>(message.size());
}

std::string PopupAlertMessage(std::string_view code) {
  std::string message = "MSNPOPUP ";
  message.append(code);
  message.push_back(' ');
  return message;
}

bool SendPopupAlert(std::string_view code, int32_t* written) {
  return SendPipeMessage(kPopupPipeName, PopupAlertMessage(code), written);
}

}  // namespace ivl
