// Reads the attack-log file on a thread of its own, so the window stays responsive while a
// large log loads; progress and the result come back as signals on the loader's thread.
#pragma once

#include <QObject>

#include <atomic>
#include <memory>
#include <thread>

#include "console/app/log/attack_log_file.h"

namespace ivl {

class TAttackLogLoader : public QObject {
  Q_OBJECT

 public:
  explicit TAttackLogLoader(QObject* parent = nullptr) : QObject(parent) {}
  ~TAttackLogLoader() override;

  // Starts reading File; it must stay alive and unused until Finished (or until this loader
  // is destroyed, which stops the read and waits for it).
  void Start(TAttackLogFile& file);
  bool Running() const { return running_; }
  // Stops the parse; Finished still comes, with the records read so far.
  void Cancel() { cancel_ = true; }

 signals:
  void Progress(int percent);
  void Finished(std::shared_ptr<ivl::TLogLoad> load);

 private:
  std::thread worker_;
  std::atomic<bool> cancel_{false};
  bool running_ = false;
};

}  // namespace ivl
