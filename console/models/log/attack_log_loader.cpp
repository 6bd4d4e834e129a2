/*
 * Runs TAttackLogFile::Load on worker_ and posts progress and the finished load back to the
 * loader's thread as queued calls; worker_ is joined there, by the next start or by the
 * destructor.
 */
#include "console/models/log/attack_log_loader.h"

#include <QMetaObject>
#include <QPointer>

namespace ivl {

AttackLogLoader::~AttackLogLoader() {
  // Set before the join so that the progress callback returns false and Load stops early.
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
}

void AttackLogLoader::start(TAttackLogFile& file) {
  if (worker_.joinable()) worker_.join();
  cancel_ = false;
  running_ = true;
  worker_ = std::thread([this, &file] {
    int shown = -1;
    auto load = std::make_shared<TLogLoad>(file.Load([this, &shown](int percent) {
      // Posts only when the percentage changes, not on every callback.
      if (percent != shown) {
        shown = percent;
        QMetaObject::invokeMethod(
            this, [this, percent] { emit progress(percent); }, Qt::QueuedConnection);
      }
      return !cancel_.load();
    }));
    QMetaObject::invokeMethod(
        this,
        [this, load] {
          if (worker_.joinable()) worker_.join();
          running_ = false;
          emit finished(load);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace ivl
