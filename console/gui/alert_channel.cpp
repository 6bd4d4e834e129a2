/*
 * Starts a pipe server whose handler runs on the server's worker threads. Each message is parsed
 * there; only attack alerts and last-update messages are passed on, by queueing a lambda on this
 * object's thread that emits the matching signal. Any other parse result is dropped.
 */
#include "console/gui/alert_channel.h"

#include <QMetaObject>

#include "console/app/alert_message.h"
#include "console/gui/base/qt_text.h"
#include "core/diag/debug_trace.h"
#include "core/ipc/pipe_client.h"
#include "core/ipc/pipe_server.h"

namespace ivl {

AlertChannel::AlertChannel(QObject* parent) : QObject(parent) {}

AlertChannel::~AlertChannel() { server_.reset(); }

void AlertChannel::start(const std::string& pipeName) {
  // A second start keeps the running server instead of opening another one on the channel.
  if (server_) return;
  DebugOut("TPipeServer.Create(False, C_MSN_POPUP_PIPE_NAME, TWAFPipeThread)");
  // An empty name selects kPopupPipeName; the handler captures this, so the server must not
  // outlive the object.
  server_ = std::make_unique<TPipeServer>(false,
                                          pipeName.empty() ? std::string(kPopupPipeName) : pipeName,
                                          [this](const std::string& message) { handle(message); });
}

void AlertChannel::terminate() {
  if (server_) server_->Terminate();
}

bool AlertChannel::waitListening(int timeoutMs) const {
  // False when start was never called, without waiting.
  return server_ && server_->WaitListening(timeoutMs);
}

// On the worker's thread: only parsing, then a queued call.
void AlertChannel::handle(const std::string& message) {
  DebugOut("GetPipe:{}", message);
  const AlertChannelMessage parsed = ParseAlertChannelMessage(message);
  // Messages that parse to neither alert nor update are ignored.
  if (const auto* alert = std::get_if<AttackAlert>(&parsed)) {
    const QString code = qs(alert->code);
    // The QString is built on the worker thread and copied into the lambda; the queued connection
    // makes the emit happen on this object's thread, never on the worker.
    QMetaObject::invokeMethod(
        this, [this, code] { emit attackAlert(code); }, Qt::QueuedConnection);
  } else if (const auto* update = std::get_if<LastUpdateMessage>(&parsed)) {
    const QString text = qs(update->Text());
    QMetaObject::invokeMethod(
        this, [this, text] { emit lastUpdate(text); }, Qt::QueuedConnection);
  }
}

}  // namespace ivl
