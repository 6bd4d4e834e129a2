/*
 * Tracks which process supervises a service through a file beside the service's lock file. The
 * supervisor takes an exclusive flock on that file, writes its pid, and later rewrites the record
 * with a pending restart time or an ending mark. Readers probe with a non-blocking shared lock and
 * parse the record only while the lock is held by someone else. TakeServiceSupervision must run
 * first; its descriptor is what RecordServiceRestart and RecordServiceEnding write through.
 * ServiceRestartPause combines that record with the service lock state to report how long until a
 * restart, and EndSupervision asks the supervisor to end with SIGUSR1.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/last_error.h"
#include "base/unique_fd.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/services/service_lock.h"
#include "platform/services/service_paths.h"
#include "platform/services/service_registry.h"
#include "platform/services/service_registry_shared.h"

namespace ivl {

namespace {

using service_registry::Clock;
using service_registry::Installed;
using service_registry::ReadSupervisor;
using service_registry::RuntimeDirOf;
using service_registry::SupervisorPid;
using service_registry::TSupervisorRecord;

// Drops the last five characters, the ".lock" suffix, and appends ".supervisor", so "run/x.lock"
// gives "run/x.supervisor".
std::string SupervisorLockPath(std::string_view name, const std::string& runtimeDir) {
  const std::string lock = ServiceLockPath(name, runtimeDir);
  return lock.substr(0, lock.size() - std::string_view(".lock").size()) + ".supervisor";
}

// The supervisor's file: its pid on the first line, then, once it has paused before a restart,
// "restart-at " and the time of that restart (milliseconds of the monotonic clock, which every
// process shares; 0: it does not pause) in a fixed width, so that every rewrite is one write of
// the same length; once it was told to stop, "ending-at  " and the time it was told.
constexpr std::string_view kRestartAt = "restart-at ";
constexpr std::string_view kEndingAt = "ending-at  ";
// Zero-padded width of the time field; 20 digits hold any non-negative long long.
constexpr size_t kRestartDigits = 20;
static_assert(kRestartAt.size() == kEndingAt.size());

}  // namespace

namespace service_registry {

TSupervisorRecord ReadSupervisor(std::string_view name, const std::string& runtimeDir) {
  UniqueFd fd(
      ::open(SupervisorLockPath(name, runtimeDir).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  // A missing file, or a shared lock that is granted, means no process holds the exclusive lock,
  // so there is no supervisor and an empty record is returned.
  if (fd.Get() < 0 || ::flock(fd.Get(), LOCK_SH | LOCK_NB) == 0) return {};
  // Held: the supervisor writes its pid right after taking the lock.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char text[64] = {};
    const ssize_t n = ::pread(fd.Get(), text, sizeof text - 1, 0);
    const std::string_view read(text, n > 0 ? static_cast<size_t>(n) : 0);
    const size_t end = read.find('\n');
    if (end != std::string_view::npos) {
      TSupervisorRecord record{static_cast<pid_t>(std::strtol(text, nullptr, 10)), std::nullopt};
      const std::string_view rest = read.substr(end + 1);
      // Only a line of exactly 11 + 20 + 1 = 32 characters with the restart tag counts; anything
      // else leaves restartAt empty.
      if (rest.size() == kRestartAt.size() + kRestartDigits + 1 && rest.starts_with(kRestartAt) &&
          rest.back() == '\n') {
        const long long at = std::strtoll(rest.data() + kRestartAt.size(), nullptr, 10);
        // A stored 0 means the supervisor is not pausing, so restartAt stays empty.
        if (at > 0) record.restartAt = Clock::time_point(std::chrono::milliseconds(at));
      }
      record.ending = rest.starts_with(kEndingAt);
      return record;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

pid_t SupervisorPid(std::string_view name, const std::string& runtimeDir) {
  return ReadSupervisor(name, runtimeDir).pid;
}

bool EndSupervision(std::string_view name, const std::string& runtimeDir) {
  const pid_t pid = SupervisorPid(name, runtimeDir);
  return pid > 0 && ::kill(pid, SIGUSR1) == 0;
}

}  // namespace service_registry

std::optional<int> TakeServiceSupervision(std::string_view name) {
  const auto config = Installed(name);
  if (!config) return std::nullopt;
  const std::string runtimeDir = RuntimeDirOf(*config);
  if (EnsureRuntimeDir(runtimeDir).empty()) return std::nullopt;
  UniqueFd fd(::open(SupervisorLockPath(name, runtimeDir).c_str(),
                     O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640));
  if (fd.Get() < 0) {
    SetLastErrorFromErrno();
    return std::nullopt;
  }
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    // EWOULDBLOCK means another supervisor already holds the exclusive lock.
    SetLastError(errno == EWOULDBLOCK ? ERROR_SERVICE_ALREADY_RUNNING : ErrnoToErrorCode(errno));
    return std::nullopt;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Truncating first keeps a restart or ending line from an earlier supervisor out of the new
  // record.
  if (::ftruncate(fd.Get(), 0) != 0 ||
      ::pwrite(fd.Get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    SetLastErrorFromErrno();
    return std::nullopt;
  }
  // The caller owns the descriptor, and supervision lasts as long as it stays open.
  return fd.Release();
}

pid_t ServiceSupervisorPid(std::string_view name) {
  const auto config = Installed(name);
  return config ? SupervisorPid(name, RuntimeDirOf(*config)) : 0;
}

namespace {

bool WriteSupervisorRecord(int supervision, std::string_view tag, Clock::time_point at,
                           bool atAll) {
  // A real time is written as at least 1, so it is never read back as 0, which means no pause.
  const long long ms =
      atAll ? std::max<long long>(
                  1, std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch())
                         .count())
            : 0;
  char digits[kRestartDigits + 1];
  // For example, 1500 ms becomes "00000000000000001500".
  std::snprintf(digits, sizeof digits, "%0*lld", static_cast<int>(kRestartDigits), ms);
  const std::string text = std::to_string(::getpid()) + "\n" + std::string(tag) + digits + "\n";
  // Writes at offset 0 without truncating; the pid and the field width are fixed, so each rewrite
  // exactly covers the previous record.
  if (::pwrite(supervision, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

}  // namespace

bool RecordServiceRestart(int supervision,
                          std::optional<std::chrono::steady_clock::time_point> at) {
  return WriteSupervisorRecord(supervision, kRestartAt, at.value_or(Clock::time_point()),
                               at.has_value());
}

bool RecordServiceEnding(int supervision) {
  return WriteSupervisorRecord(supervision, kEndingAt, Clock::now(), true);
}

std::optional<std::chrono::milliseconds> ServiceRestartPause(std::string_view name) {
  const auto config = Installed(name);
  if (!config) return std::nullopt;
  const std::string runtimeDir = RuntimeDirOf(*config);
  const TSupervisorRecord supervisor = ReadSupervisor(name, runtimeDir);
  // A pause is reported only while a supervisor exists, a restart time is recorded, and the
  // service reads stopped.
  if (supervisor.pid <= 0 || !supervisor.restartAt ||
      ReadServiceLockState(name, runtimeDir) != SERVICE_STOPPED)
    return std::nullopt;
  // Rounds up and clamps at zero: 0.3 ms left gives 1 ms, and a restart time already passed gives
  // 0.
  return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(
                                                    *supervisor.restartAt - Clock::now()));
}

}  // namespace ivl
