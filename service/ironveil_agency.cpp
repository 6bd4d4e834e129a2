#include "service/ironveil_agency.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <utility>

#include "base/exceptions.h"
#include "core/diag/debug_trace.h"
#include "core/ipc/shared_semaphore.h"
#include "base/last_error.h"
#include "platform/services/event_log.h"
#include "platform/services/process_spawn.h"
#include "platform/services/service_framework.h"
#include "platform/services/service_paths.h"
#include "platform/services/service_registry.h"
#include "service/shm/shared_memory_stream.h"

namespace ivl {

namespace {

int64_t DrainIntervalFromEnvironment() {
  const char* value = std::getenv("IVL_DRAIN_INTERVAL_MS");
  if (!value || !*value) return kDefaultDrainIntervalMs;
  int64_t ms = 0;
  const std::string_view text(value);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
  return error == std::errc() && end == text.data() + text.size() && ms > 0 ? ms
                                                                             : kDefaultDrainIntervalMs;
}

std::string FolderOf(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  return slash == std::string::npos ? std::string("./") : fileName.substr(0, slash + 1);
}

// "ivl-svc" beside the program, else the one on the PATH.
std::string SvcCommand(const std::string& appDir) {
  const std::string beside = appDir + "ivl-svc";
  return ::access(beside.c_str(), X_OK) == 0 ? beside : std::string("ivl-svc");
}

// Holds the attack-log file's semaphore, the one the console holds around its reads and rewrites.
class TDbFileLock {
 public:
  explicit TDbFileLock(uint32_t waitMs) {
    if (!CreateSharedSemaphore(semaphore_, kDbFileSemaphore))
      throw Exception("Cannot open the attack-log file semaphore: " + LastErrorMessage());
    if (semaphore_->Wait(waitMs) != WaitResult::Signaled)
      throw Exception("The attack-log file is in use; its records are kept for the next drain");
  }
  TDbFileLock(const TDbFileLock&) = delete;
  TDbFileLock& operator=(const TDbFileLock&) = delete;
  ~TDbFileLock() { semaphore_->Release(); }

 private:
  SemaphoreHandle semaphore_;
};

// Releases the segment's mutex on every way out.
class TAccessGuard {
 public:
  explicit TAccessGuard(TSharedMemoryStream& stream) : stream_(stream) {}
  TAccessGuard(const TAccessGuard&) = delete;
  TAccessGuard& operator=(const TAccessGuard&) = delete;
  ~TAccessGuard() { stream_.EndAccess(); }

 private:
  TSharedMemoryStream& stream_;
};

// SaveToFile, and when it fails after writing part of the bytes, the file cut back to where it
// was: the records stay in the segment and are appended whole by a later drain.
void AppendWhole(TSharedMemoryStream& stream, const std::string& fileName) {
  struct stat before {};
  const off_t size = ::stat(fileName.c_str(), &before) == 0 ? before.st_size : 0;
  try {
    stream.SaveToFile(fileName);
  } catch (...) {
    struct stat after {};
    if (::stat(fileName.c_str(), &after) == 0 && after.st_size > size &&
        ::truncate(fileName.c_str(), size) != 0) {
      LogEventError("Cannot cut back the attack-log file after a failed append: " + fileName);
    }
    throw;
  }
}

}  // namespace

TAgencyOptions TAgencyOptions::FromEnvironment() {
  TAgencyOptions options;
  options.AppDir = FolderOf(ModuleFileName());
  options.DrainIntervalMs = DrainIntervalFromEnvironment();
  return options;
}

std::string ModuleFileName() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

TIronveilAgency::TIronveilAgency(TAgencyOptions options)
    : OnError([](std::string_view text) { LogEventError(text); }),
      options_(std::move(options)),
      tmrSaveLogFromMemory_(options_.DrainIntervalMs, [this] { tmrSaveLogFromMemoryTimer(); }) {
  DebugOut("Event - ServiceCreate - Enter");
  DebugOut(ModuleFileName());
  DebugOut(options_.AppDir);
  DebugOut("Event - ServiceCreate - Leave");
}

TIronveilAgency::~TIronveilAgency() { tmrSaveLogFromMemory_.SetEnabled(false); }

void TIronveilAgency::Attach(TService& service) {
  service.OnStart = [this] { return ServiceStart(); };
  service.OnPause = [this] { return ServicePause(); };
  service.OnContinue = [this] { return ServiceContinue(); };
  service.OnStop = [this] { return ServiceStop(); };
}

bool TIronveilAgency::ServiceStart() {
  DebugOut("Event - ServiceStart - Enter");
  tmrSaveLogFromMemory_.SetEnabled(true);
  DebugOut("Event - ServiceStart - Leave");
  return true;
}

bool TIronveilAgency::ServicePause() {
  DebugOut("Event - ServicePause - Enter");
  tmrSaveLogFromMemory_.SetEnabled(false);
  // Paused means no drain is under way.
  tmrSaveLogFromMemory_.WaitIdle();
  return true;
}

bool TIronveilAgency::ServiceContinue() {
  tmrSaveLogFromMemory_.SetEnabled(true);
  return true;
}

bool TIronveilAgency::ServiceStop() {
  DebugOut("Event - ServiceStop - Enter");
  tmrSaveLogFromMemory_.SetEnabled(false);
  tmrSaveLogFromMemory_.WaitIdle();
  return true;
}

void TIronveilAgency::ServiceAfterInstall() {
  DebugOut("Event - ServiceAfterInstall - Enter");
  if (!SpawnProgram({SvcCommand(options_.AppDir), "start", kAgencyServiceName}))
    OnError("Cannot run ivl-svc to start the service: " + LastErrorMessage());
}

void TIronveilAgency::ServiceBeforeUninstall() {
  DebugOut("Event - ServiceBeforeUninstall - Enter");
  const uint32_t state = QueryServiceState(kAgencyServiceName);
  if (state == SERVICE_STOPPED || state == 0) return;
  // Waited for, so the registration is not removed from under a running service.
  if (const auto pid = SpawnProgram({SvcCommand(options_.AppDir), "stop", kAgencyServiceName}))
    WaitProgram(*pid, ServiceWaitMs());
  else
    OnError("Cannot run ivl-svc to stop the service: " + LastErrorMessage());
}

void TIronveilAgency::SaveLogFromMemory() {
  TSharedMemoryStream stream(kIronveilMapFileName, kIronveilMapFileCapacity);
  try {
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      // A filter holds the segment. The console's lock comes first, so that the segment's mutex
      // is never held while waiting for the console (a filter waits 500 ms for it, then drops).
      TDbFileLock dbFile(options_.DbLockWaitMs);
      DebugOut("MMP BeginAccess :sharedmmp");
      const uint8_t wait = stream.BeginAccess();
      if (wait == wrSignaled || wait == wrAbandoned) {
        TAccessGuard access(stream);
        AppendWhole(stream, options_.AppDir + kAttackLogFileName);
        stream.Clear();
        DebugOut("MMP Data Clear :sharedmmp");
      }
    } else {
      DebugOut("MMP NOT EXIST :sharedmmp Leave");
    }
  } catch (...) {
    DebugOut("MMP EndAccess :sharedmmp");
    throw;
  }
  DebugOut("MMP EndAccess :sharedmmp");
}

void TIronveilAgency::tmrSaveLogFromMemoryTimer() {
  DebugOut("Event - tmrSaveLogFromMemoryTimer - Enter");
  try {
    SaveLogFromMemory();
    DebugOut("Event - tmrSaveLogFromMemoryTimer - Leave");
  } catch (const std::exception& e) {
    if (OnError) OnError(e.what());
  } catch (...) {
    if (OnError) OnError("unknown exception in the drain");
  }
}

}  // namespace ivl
