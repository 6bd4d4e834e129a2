#include "console/utils/guarded_files.h"

#include <functional>

namespace ivl {

namespace {

// Holds the semaphore for one file operation.
class SemaphoreHold {
 public:
  explicit SemaphoreHold(NamedSemaphore* semaphore)
      : semaphore_(semaphore != nullptr && semaphore->Wait(kInfinite) == WaitResult::Signaled ? semaphore
                                                                                              : nullptr) {}
  ~SemaphoreHold() {
    if (semaphore_ != nullptr) semaphore_->Release();
  }
  SemaphoreHold(const SemaphoreHold&) = delete;
  SemaphoreHold& operator=(const SemaphoreHold&) = delete;
  bool Held() const { return semaphore_ != nullptr; }

 private:
  NamedSemaphore* semaphore_;
};

void Guarded(NamedSemaphore* semaphore, const std::function<void()>& operation) {
  const SemaphoreHold hold(semaphore);
  if (hold.Held()) operation();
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
