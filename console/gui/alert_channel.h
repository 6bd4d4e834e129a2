// The console's end of the alert channel "msn_popup_pipe": one worker per connection reads the one
// message, parses it on its own thread and hands the result to the window thread as a queued call.
// A worker never waits for the window thread, so the console cannot hang at exit on a worker.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <string>

namespace ivl {

class TPipeServer;

class AlertChannel : public QObject {
  Q_OBJECT
 public:
  explicit AlertChannel(QObject* parent = nullptr);
  // Stops the server and waits for its workers (which only post, never wait).
  ~AlertChannel() override;

  // Starts listening on the channel (name: the console's popup channel unless given).
  void start(const std::string& pipeName = {});
  // Stops accepting new connections; messages already read still arrive.
  void terminate();
  // True once the channel listens (waits at most timeoutMs).
  bool waitListening(int timeoutMs) const;

 signals:
  // An attack alert with its filter code (may be empty).
  void attackAlert(const QString& code);
  // The updater's last-update time, "yyyy-mm-dd hh:nn:ss".
  void lastUpdate(const QString& text);

 private:
  void handle(const std::string& message);
  std::unique_ptr<TPipeServer> server_;
};

}  // namespace ivl
