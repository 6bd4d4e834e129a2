/*
 * Runs a settings-file load or save only while the given named semaphore is held, through one
 * shared helper.
 */
#include "console/utils/guarded_files.h"

#include <functional>

#include "platform/ipc/scoped_lock.h"

namespace ivl {

namespace {

// A null semaphore returns before anything is tried. The lock object lives to the end of the
// function, so it is given up after the operation, also when the operation throws.
void Guarded(NamedSemaphore* semaphore, const std::function<void()>& operation) {
  if (semaphore == nullptr) return;
  const ScopedLock hold(*semaphore);
  if (hold) operation();
}

}  // namespace

void LoadConfigGuarded(TAllSitesSecure& config, NamedSemaphore* semaphore, const std::string& fileName) {
  Guarded(semaphore, [&] { config.LoadFromFile(fileName); });
}

void SaveConfigFile(const TAllSitesSecure& config, NamedSemaphore* semaphore, const std::string& fileName) {
  Guarded(semaphore, [&] { config.SaveToFile(fileName); });
}

void SaveOptionsGuarded(const TIVLCCOptions& options, NamedSemaphore* semaphore, const std::string& fileName) {
  Guarded(semaphore, [&] { options.SaveToFile(fileName); });
}

}  // namespace ivl
