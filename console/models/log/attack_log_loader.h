// Reads the attack-log file on a thread of its own, so the window stays responsive while a
// large log loads; progress and the result come back as signals on the loader's thread.
#pragma once

#include <QObject>
#include <atomic>
#include <memory>
#include <thread>

#include "console/app/log/attack_log_file.h"

namespace ivl {

class AttackLogLoader : public QObject {
  Q_OBJECT

 public:
  explicit AttackLogLoader(QObject* parent = nullptr) : QObject(parent) {}
  ~AttackLogLoader() override;

  // Starts reading File; it must stay alive and unused until finished (or until this loader
  // is destroyed, which stops the read and waits for it).
  void start(TAttackLogFile& file);
  bool running() const { return running_; }
  // Stops the parse; finished still comes, with the records read so far.
  void cancel() { cancel_ = true; }

 signals:
  void progress(int percent);
  void finished(std::shared_ptr<ivl::TLogLoad> load);

 private:
  std::thread worker_;
  std::atomic<bool> cancel_{false};
  bool running_ = false;
};

}  // namespace ivl
