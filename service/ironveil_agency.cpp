#include "service/ironveil_agency.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>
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
#include "core/ipc/shared_memory_stream.h"
#include "platform/ipc/scoped_lock.h"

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

off_t FileSizeOr0(const std::string& fileName) {
  struct stat st {};
  return ::stat(fileName.c_str(), &st) == 0 ? st.st_size : 0;
}

// What a drain notes before it appends: the log's size then, the bytes it moves and the
// segment's drain generation. Written whole (temporary file, then rename) or not at all.
struct TDrainJournal {
  int64_t LogSize = 0;
  int32_t Bytes = 0;
  uint32_t Generation = 0;
};

constexpr std::string_view kJournalTag = "ivl-drain-journal 1";

// The journal an interrupted drain left; nothing when there is none. One that cannot be read
// (not ours) is reported and put aside, since it cannot tell what to undo.
std::optional<TDrainJournal> ReadJournal(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string tag1, tag2;
  TDrainJournal journal;
  if (!(in >> tag1 >> tag2 >> journal.LogSize >> journal.Bytes >> journal.Generation) ||
      tag1 + " " + tag2 != kJournalTag || journal.LogSize < 0 || journal.Bytes <= 0) {
    LogEventError("Unreadable drain journal removed: " + path);
    ::unlink(path.c_str());
    return std::nullopt;
  }
  return journal;
}

void WriteJournal(const std::string& path, const TDrainJournal& journal) {
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << kJournalTag << ' ' << journal.LogSize << ' ' << journal.Bytes << ' ' << journal.Generation << '\n';
    out.flush();
    if (!out) throw Exception("Cannot write the drain journal: " + temp);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0)
    throw Exception("Cannot write the drain journal: " + path + ": " + LastErrorMessage());
}

void RemoveJournal(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    throw Exception("Cannot remove the drain journal: " + path + ": " + LastErrorMessage());
}

// Cuts an append that did not count back off the log.
void CutBack(const std::string& logFile, const TDrainJournal& journal) {
  const off_t size = FileSizeOr0(logFile);
  if (size == journal.LogSize) return;
  if (size < journal.LogSize || size > journal.LogSize + journal.Bytes) {
    // Someone else rewrote the file since: what is there now is theirs.
    LogEventError("The attack-log file changed after an interrupted drain; left as it is: " + logFile);
    return;
  }
  if (::truncate(logFile.c_str(), journal.LogSize) != 0)
    throw Exception("Cannot cut back the attack-log file after an interrupted drain: " + logFile);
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

std::string DrainJournalPath(const std::string& appDir) {
  return appDir + kAttackLogFileName + kDrainJournalSuffix;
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
  // A last drain, so that nothing waits in the segment while the service is down.
  tmrSaveLogFromMemoryTimer();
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
  const bool held = GetLastError() == ERROR_ALREADY_EXISTS;
  const std::string logFile = options_.AppDir + kAttackLogFileName;
  const std::string journalFile = DrainJournalPath(options_.AppDir);
  // Records outlive the filters that wrote them, and a drain may have been cut short: either
  // leaves work even when no filter holds the segment (a glance, the locks decide below).
  const bool leftOver = stream.HeaderSize() > 0 || stream.PendingDrained() > 0 ||
                        ::access(journalFile.c_str(), F_OK) == 0;
  try {
    if (held || leftOver) {
      // The console's lock comes first, so that the segment's mutex is never held while waiting
      // for the console (a filter waits 500 ms for it, then drops its record).
      SemaphoreHandle dbSemaphore;
      if (!CreateSharedSemaphore(dbSemaphore, kDbFileSemaphore))
        throw Exception("Cannot open the attack-log file semaphore: " + LastErrorMessage());
      const ScopedLock dbFile(*dbSemaphore, options_.DbLockWaitMs);
      if (!dbFile) throw Exception("The attack-log file is in use; its records are kept for the next drain");
      DebugOut("MMP BeginAccess :sharedmmp");
      if (const ScopedLock access = stream.Access()) {
        FinishInterruptedDrain(stream, logFile, journalFile);
        MoveRecords(stream, logFile, journalFile, held);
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

void TIronveilAgency::FinishInterruptedDrain(TSharedMemoryStream& stream, const std::string& logFile,
                                             const std::string& journalFile) {
  const auto journal = ReadJournal(journalFile);
  if (!journal) return;
  // Committed: the records are in the log and the segment lets go of them (Settle). Not
  // committed: the records are still in the segment, so whatever of them reached the log goes.
  if (stream.DrainGeneration() == journal->Generation) CutBack(logFile, *journal);
  RemoveJournal(journalFile);
}

void TIronveilAgency::MoveRecords(TSharedMemoryStream& stream, const std::string& logFile,
                                  const std::string& journalFile, bool held) {
  const auto bytes = static_cast<int32_t>(stream.GetSize());
  if (bytes <= 0) {
    // A filter holds the segment: the file is created when missing, with nothing in it.
    if (held) stream.SaveToFile(logFile);
    return;
  }
  const TDrainJournal journal{FileSizeOr0(logFile), bytes, stream.DrainGeneration()};
  WriteJournal(journalFile, journal);
  Step("journal written");
  try {
    stream.SaveToFile(logFile);
  } catch (...) {
    // Whatever part of the records reached the file goes again; they stay in the segment.
    CutBack(logFile, journal);
    RemoveJournal(journalFile);
    throw;
  }
  Step("appended");
  stream.CommitDrained(bytes);
  Step("committed");
  RemoveJournal(journalFile);
  Step("journal removed");
  stream.Clear();
  DebugOut("MMP Data Clear :sharedmmp");
}

void TIronveilAgency::Step(std::string_view step) {
  if (OnDrainStep) OnDrainStep(step);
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
