// The per-service lock file "svc-<name>.lock" in the runtime folder. The process that hosts
// a service holds an open-file-description write lock on it for its whole life, so the kernel
// frees it when that process ends, however it ends: a service whose lock is free is stopped.
// The file's first byte is the state the service last reported, as a decimal digit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ivl {

class TServiceLock {
 public:
  // Creates the file when missing and takes the lock without waiting; nothing when another
  // process holds it (last error ERROR_SERVICE_ALREADY_RUNNING) or the file cannot be opened.
  // In runtimeDir (RuntimeDir() when empty).
  static std::optional<TServiceLock> Acquire(std::string_view serviceName,
                                             std::string_view runtimeDir = {});
  // Takes over a descriptor whose lock was taken by the starter (see TService::Run); nothing
  // when Fd is not the service's lock file.
  static std::optional<TServiceLock> Adopt(std::string_view serviceName, int fd);

  TServiceLock(TServiceLock&& other) noexcept;
  TServiceLock& operator=(TServiceLock&& other) noexcept;
  TServiceLock(const TServiceLock&) = delete;
  TServiceLock& operator=(const TServiceLock&) = delete;
  ~TServiceLock();

  // Records the state queries will see from now on.
  bool SetState(uint32_t state);
  int Fd() const { return fd_; }
  // Drops the lock: from now on the service reads as stopped.
  void Release();

 private:
  explicit TServiceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The state of a service as its lock file tells it: SERVICE_STOPPED when no process holds the
// lock (never started, stopped, or crashed), else the recorded state (SERVICE_START_PENDING
// until the service records one).
uint32_t ReadServiceLockState(std::string_view serviceName, std::string_view runtimeDir = {});

}  // namespace ivl
