#include "service/ironveil_agency.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/errno_text.h"
#include "base/exceptions.h"
#include "base/file_name.h"
#include "base/fnv1a.h"
#include "base/last_error.h"
#include "base/program_path.h"
#include "base/replace_file.h"
#include "base/unique_fd.h"
#include "base/write_all.h"
#include "core/base/stream.h"
#include "core/diag/debug_trace.h"
#include "core/ipc/map_stream_errors.h"
#include "core/ipc/shared_memory_stream.h"
#include "core/ipc/shared_semaphore.h"
#include "platform/ipc/object_file.h"
#include "platform/ipc/scoped_lock.h"
#include "platform/services/event_log.h"
#include "platform/services/process_spawn.h"
#include "platform/services/service_framework.h"
#include "platform/services/service_paths.h"
#include "platform/services/service_registry.h"

namespace ivl {

namespace {

// A number of milliseconds from the environment: at least `least`, else the default.
int64_t MsFromEnvironment(const char* name, int64_t least, int64_t fallback) {
  const char* value = std::getenv(name);
  if (!value || !*value) return fallback;
  int64_t ms = 0;
  const std::string_view text(value);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
  return error == std::errc() && end == text.data() + text.size() && ms >= least ? ms : fallback;
}

std::string FolderOf(const std::string& fileName) {
  const std::string_view folder = FolderPart(fileName);
  return folder.empty() ? std::string("./") : std::string(folder);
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

// What a drain notes before it appends: the log's size then, the segment's drain generation and
// the records it moves, so that the next drain can undo exactly what of them reached the log and
// nothing else. Written whole (temporary file, then rename) or not at all.
struct TDrainJournal {
  int64_t LogSize = 0;
  uint32_t Generation = 0;
  std::string Records;
};

// The head line: the tag, the log's size, the length of the records, the generation and the
// records' checksum; the records follow it.
constexpr std::string_view kJournalTag = "ivl-drain-journal 2";
// No drain moves more than the segment holds.
constexpr size_t kMaxJournalBytes = static_cast<size_t>(kIronveilMapFileCapacity) + 256;

std::string JournalText(const TDrainJournal& journal) {
  return fmt::format("{} {} {} {} {:016x}\n", kJournalTag, journal.LogSize, journal.Records.size(),
                     journal.Generation, Fnv1a(journal.Records)) +
         journal.Records;
}

// The journal in Text; nothing, with Why, when it is not one a drain wrote whole.
std::optional<TDrainJournal> ParseJournal(std::string_view text, std::string& why) {
  const size_t end = text.find('\n');
  const std::string head(text.substr(0, end));
  long long logSize = -1;
  unsigned long long length = 0, checksum = 0;
  unsigned generation = 0;
  int used = 0;
  if (end == std::string_view::npos || !head.starts_with(kJournalTag) ||
      std::sscanf(head.c_str() + kJournalTag.size(), " %lld %llu %u %16llx%n", &logSize, &length,
                  &generation, &checksum, &used) != 4 ||
      kJournalTag.size() + static_cast<size_t>(used) != head.size() || logSize < 0 || length == 0) {
    why = "it does not begin with the head line a drain writes";
    return std::nullopt;
  }
  const std::string_view records = text.substr(end + 1);
  if (records.size() != length) {
    why = fmt::format("it holds {} bytes of records where its head line gives {}", records.size(),
                      length);
    return std::nullopt;
  }
  if (Fnv1a(records) != checksum) {
    why = "its records do not match their checksum";
    return std::nullopt;
  }
  return TDrainJournal{logSize, generation, std::string(records)};
}

// The text of the journal an interrupted drain left; nothing when there is none (Why empty) or
// when it cannot be read (Why says so).
std::optional<std::string> ReadJournalFile(const std::string& path, std::string& why) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.Valid()) {
    if (errno != ENOENT) why = "it cannot be opened: " + ErrnoText(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "it is not a regular file";
    return std::nullopt;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxJournalBytes) {
    why = fmt::format("it holds {} bytes, more than any drain writes", st.st_size);
    return std::nullopt;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  const ssize_t n = ::pread(fd.Get(), text.data(), text.size(), 0);
  if (n < 0) {
    why = "it cannot be read: " + ErrnoText(errno);
    return std::nullopt;
  }
  text.resize(static_cast<size_t>(n));
  return text;
}

void WriteJournal(const std::string& path, const TDrainJournal& journal) {
  TFileReplacement file(path, 0660, path + ".tmp");
  if (!file.Valid() || !WriteAll(file.Fd(), JournalText(journal)))
    throw Exception(FileErrorText("Cannot write the drain journal:", file.TempName(), errno));
  // Not flushed to disk: the journal undoes a drain that a kill of the service cut short, and
  // the attack-log appends it describes are not flushed either. Two flushes a drain would make
  // every drain wait for the disk while the segment fills (it lasts about 30 ms at 20,000
  // attacks a second).
  if (file.Commit(TFileReplacement::TFlush::No) != TFileReplacement::TResult::Done)
    throw Exception(FileErrorText("Cannot write the drain journal:", path, errno));
}

void RemoveJournal(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    throw Exception("Cannot remove the drain journal: " + path + ": " + ErrnoText(errno));
}

// A free name beside the journal for one that must not be applied: ".bad-" and the time.
std::string AsideName(const std::string& path) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%SZ", &utc);
  const std::string base = path + ".bad-" + stamp;
  std::string name = base;
  for (int n = 2; ::access(name.c_str(), F_OK) == 0 && n < 1000; ++n)
    name = base + "-" + std::to_string(n);
  return name;
}

// Puts a journal that must not be applied out of the way, renamed beside itself (or removed when
// it cannot be); the line that says so. Raises when it can be neither.
std::string SetJournalAside(const std::string& path, const std::string& logFile,
                            std::string_view why) {
  const std::string aside = AsideName(path);
  const std::string what = fmt::format(
      "The drain journal {} is not applied to the attack-log file {}: {}", path, logFile, why);
  if (::rename(path.c_str(), aside.c_str()) == 0)
    return what + "; it is set aside as " + aside + ", and the log is left as it is";
  const int renameError = errno;
  if (::unlink(path.c_str()) == 0 || errno == ENOENT)
    return fmt::format(
        "{}; it cannot be set aside ({}) and is removed, and the log is left as "
        "it is",
        what, ErrnoText(renameError));
  throw Exception(what + "; it can be neither set aside nor removed: " + ErrnoText(errno));
}

// "3 attack records", "1 attack record and part of one", "part of an attack record".
std::string RecordCountText(std::string_view bytes) {
  const auto whole = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  const bool part = !bytes.empty() && bytes.back() != '\n';
  if (whole == 0) return part ? "part of an attack record" : "no attack record";
  return fmt::format("{} attack record{}{}", whole, whole == 1 ? "" : "s",
                     part ? " and part of one" : "");
}

// Appends the records to the attack-log file (created when missing), holding it exclusively
// as SaveToFile does. Raises with the system's reason.
void AppendToLog(const std::string& logFile, std::string_view records) {
  struct stat st {};
  const bool exists = ::stat(logFile.c_str(), &st) == 0;
  DebugOut(exists ? "檔案已存在,append" : "檔案不存在,create");
  TFileStream file(logFile, exists ? fmOpenReadWrite | fmShareExclusive : fmCreate);
  file.Seek(0, soEnd);
  DebugOut("SaveToStream");
  if (!WriteAll(file.Handle(), records))
    throw Exception("Cannot append to the attack-log file " + logFile + ": " + ErrnoText(errno));
}

// What a drain that was not committed left in the log: the bytes after the journal's LogSize,
// when they are the start of its records. Nothing, with Why, when the log does not fit the
// journal: it is shorter than the journal says it was, longer than the drain could have made it,
// or holds other bytes there.
std::optional<std::string> UncommittedTail(const std::string& logFile, const TDrainJournal& journal,
                                           std::string& why) {
  const UniqueFd fd(::open(logFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd.Valid()) {
    if (errno != ENOENT) {
      why = FileErrorText("the log cannot be opened:", logFile, errno);
      return std::nullopt;
    }
  } else if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "the log is not a regular file";
    return std::nullopt;
  }
  const int64_t size = fd.Valid() ? static_cast<int64_t>(st.st_size) : 0;
  const auto moved = static_cast<int64_t>(journal.Records.size());
  if (size < journal.LogSize) {
    why = fmt::format(
        "it gives the log's length before the drain as {} bytes, but the log holds "
        "only {}",
        journal.LogSize, size);
    return std::nullopt;
  }
  if (size - journal.LogSize > moved) {
    why = fmt::format(
        "the log holds {} bytes after byte {}, more than the {} bytes of records it "
        "vouches for",
        size - journal.LogSize, journal.LogSize, moved);
    return std::nullopt;
  }
  std::string tail(static_cast<size_t>(size - journal.LogSize), '\0');
  size_t done = 0;
  while (done < tail.size()) {
    const ssize_t n = ::pread(fd.Get(), tail.data() + done, tail.size() - done,
                              static_cast<off_t>(journal.LogSize + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = FileErrorText("the log cannot be read:", logFile, n < 0 ? errno : EIO);
      return std::nullopt;
    }
    done += static_cast<size_t>(n);
  }
  if (std::string_view(journal.Records).substr(0, tail.size()) != tail) {
    why = fmt::format("the {} bytes after byte {} of the log are not the records it vouches for",
                      tail.size(), journal.LogSize);
    return std::nullopt;
  }
  return tail;
}

// Cuts an append that failed back off the log; what it removed, for the failure's message.
std::string CutBackFailedAppend(const std::string& logFile, const TDrainJournal& journal) {
  const off_t size = FileSizeOr0(logFile);
  if (size == journal.LogSize) return {};
  if (size < journal.LogSize ||
      size > journal.LogSize + static_cast<int64_t>(journal.Records.size()))
    return "the file changed meanwhile and is left as it is";
  if (::truncate(logFile.c_str(), journal.LogSize) != 0)
    throw Exception("Cannot cut the part of a failed append back off the attack-log file " +
                    logFile + ": " + ErrnoText(errno));
  return fmt::format("the {} bytes of them that reached the file were removed again",
                     size - journal.LogSize);
}

// " (stopped)" for a process stopped by a signal or a debugger, else nothing.
std::string ProcessStateText(int32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return {};
  const char state = text[close + 2];
  return state == 'T' || state == 't' ? " (stopped)" : "";
}

// A drain's failure as the log gets it. The segment's stream says only the system's reason when
// its file or its mutex's file cannot be had (a full runtime folder: "There is not enough space
// on the disk."): the line names the file and what the service was doing.
std::string DrainFailureText(const std::exception& e, std::string_view doing) {
  const std::string name = kIronveilMapFileName;
  if (dynamic_cast<const EMapStreamCreate*>(&e) != nullptr)
    return fmt::format("Cannot open the shared-memory segment {} (file {}) {}: {}", name,
                       ObjectFilePath("map", name), doing, MessageInLine(e.what()));
  if (dynamic_cast<const EMutexCreate*>(&e) != nullptr)
    return fmt::format("Cannot open the mutex of the shared-memory segment {} (file {}) {}: {}",
                       name, ObjectFilePath("mtx", MapStreamMutexName(name)), doing,
                       MessageInLine(e.what()));
  return e.what();
}

}  // namespace

std::string LostRecordsText(const TLostRecords& lost) {
  if (!lost.Any()) return {};
  std::string reasons;
  if (lost.Full != 0) reasons = fmt::format("{} found the shared-memory segment full", lost.Full);
  if (lost.Busy != 0) {
    if (!reasons.empty()) reasons += ", ";
    reasons += fmt::format("{} found its mutex busy for the writer's whole wait", lost.Busy);
  }
  // Counts past a ceiling of the segment are kept by the writers and come in a later line, so
  // every line is exact and the lines add up.
  const uint64_t total = uint64_t{lost.Full} + lost.Busy;
  return fmt::format("{} attack record{} lost: {}", total, total == 1 ? " was" : "s were", reasons);
}

TAgencyOptions TAgencyOptions::FromEnvironment() {
  TAgencyOptions options;
  options.AppDir = FolderOf(ModuleFileName());
  options.DrainIntervalMs = MsFromEnvironment("IVL_DRAIN_INTERVAL_MS", 1, kDefaultDrainIntervalMs);
  options.DrainWatchMs = MsFromEnvironment("IVL_DRAIN_WATCH_MS", 0, kDefaultDrainWatchMs);
  options.DrainWatchRestMs = options.DrainWatchMs == kDefaultDrainWatchMs
                                 ? kDefaultDrainWatchRestMs
                                 : options.DrainWatchMs * 5;
  return options;
}

std::string ModuleFileName() { return ProgramPath(); }

std::string DrainJournalPath(const std::string& appDir) {
  return appDir + kAttackLogFileName + kDrainJournalSuffix;
}

std::string DrainJournalText(int64_t logSize, uint32_t generation, std::string_view records) {
  return JournalText(TDrainJournal{logSize, generation, std::string(records)});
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

TIronveilAgency::~TIronveilAgency() {
  StopWake();
  tmrSaveLogFromMemory_.SetEnabled(false);
  tmrSaveLogFromMemory_.WaitIdle();
}

void TIronveilAgency::StartWake() {
  if (options_.DrainWatchMs <= 0 || wakeThread_.joinable()) return;
  // Without the wake the looks alone find a half-full segment, a few milliseconds later.
  if (!wake_.Listen(MapStreamWakeName(kIronveilMapFileName)))
    DebugOut("No wake for the drain: " + LastErrorMessage());
  wakeStop_ = false;
  // The watch's own thread waits for the writers' wake and drains on it at once: a hand-over
  // to another thread would cost the time of a second wake-up on a busy machine.
  wakeThread_ = std::thread([this] {
    int64_t next = options_.DrainWatchMs;
    while (!wakeStop_) {
      wake_.Wait(static_cast<int>(std::min<int64_t>(next, INT_MAX)));
      if (wakeStop_) break;
      const TServiceTimer::TLook look = LookAtSegment();
      if (look.due && !wakeStop_) WatchDrain();
      next = std::max<int64_t>(look.nextMs, 1);
    }
  });
}

void TIronveilAgency::StopWake() {
  wakeStop_ = true;
  wake_.Interrupt();
  if (wakeThread_.joinable()) wakeThread_.join();
  wake_.Close();
}

void TIronveilAgency::Attach(TService& service) {
  service.OnStart = [this] { return ServiceStart(); };
  service.OnPause = [this] { return ServicePause(); };
  service.OnContinue = [this] { return ServiceContinue(); };
  service.OnStop = [this] { return ServiceStop(); };
}

bool TIronveilAgency::ServiceStart() {
  DebugOut("Event - ServiceStart - Enter");
  stopping_ = false;
  // Kept while the service runs; a drain opens its own when this one could not be had.
  if (!dbSemaphore_) OpenDbSemaphore(dbSemaphore_);
  keepSegment_ = true;
  tmrSaveLogFromMemory_.SetEnabled(true);
  StartWake();
  DebugOut("Event - ServiceStart - Leave");
  return true;
}

bool TIronveilAgency::ServicePause() {
  DebugOut("Event - ServicePause - Enter");
  stopping_ = true;
  StopWake();
  tmrSaveLogFromMemory_.SetEnabled(false);
  // Paused means no drain is under way, and no segment held.
  tmrSaveLogFromMemory_.WaitIdle();
  keepSegment_ = false;
  segment_.reset();
  dbSemaphore_.reset();
  return true;
}

bool TIronveilAgency::ServiceContinue() {
  stopping_ = false;
  if (!dbSemaphore_) OpenDbSemaphore(dbSemaphore_);
  keepSegment_ = true;
  tmrSaveLogFromMemory_.SetEnabled(true);
  StartWake();
  return true;
}

bool TIronveilAgency::ServiceStop() {
  DebugOut("Event - ServiceStop - Enter");
  // A drain waiting for a stopped writer gives up, so that a stop always ends.
  stopping_ = true;
  StopWake();
  tmrSaveLogFromMemory_.SetEnabled(false);
  tmrSaveLogFromMemory_.WaitIdle();
  keepSegment_ = false;
  // A last drain, so that nothing waits in the segment while the service is down (unless a
  // writer holds the segment's mutex: then the records wait for the next start).
  tmrSaveLogFromMemoryTimer();
  dbSemaphore_.reset();
  return true;
}

void TIronveilAgency::ServiceAfterInstall(bool silent) {
  DebugOut("Event - ServiceAfterInstall - Enter");
  if (!SpawnProgram({SvcCommand(options_.AppDir), "start", kAgencyServiceName}, silent))
    OnError("Cannot run ivl-svc to start the service: " + LastErrorReason());
}

void TIronveilAgency::ServiceBeforeUninstall(bool silent) {
  DebugOut("Event - ServiceBeforeUninstall - Enter");
  const uint32_t state = QueryServiceState(kAgencyServiceName);
  if (state == SERVICE_STOPPED || state == 0) return;
  // Waited for, so the registration is not removed from under a running service.
  if (const auto pid =
          SpawnProgram({SvcCommand(options_.AppDir), "stop", kAgencyServiceName}, silent))
    WaitProgram(*pid, ServiceWaitMs());
  else
    OnError("Cannot run ivl-svc to stop the service: " + LastErrorReason());
}

void TIronveilAgency::SaveLogFromMemory() {
  // Never beside a drain of the watch.
  const std::lock_guard drain(drainLock_);
  Drain(false);
}

void TIronveilAgency::Drain(bool reuse) {
  std::unique_ptr<TSharedMemoryStream> fresh;
  bool held = true;
  if (!reuse || !segment_) {
    // Let go first: kept, it would count as a holder.
    segment_.reset();
    fresh = std::make_unique<TSharedMemoryStream>(kIronveilMapFileName, kIronveilMapFileCapacity);
    held = GetLastError() == ERROR_ALREADY_EXISTS;
    fresh->OnDamage = [this](std::string_view text) {
      if (OnError) OnError(text);
    };
  }
  TSharedMemoryStream& stream = fresh ? *fresh : *segment_;
  const std::string logFile = options_.AppDir + kAttackLogFileName;
  const std::string journalFile = DrainJournalPath(options_.AppDir);
  ReportLostRecords(stream);
  // Records outlive the filters that wrote them, and a drain may have been cut short: either
  // leaves work even when no filter holds the segment (a glance, the locks decide below). So
  // does a segment cut short: it is made whole under the mutex.
  const bool leftOver = !stream.Whole() || stream.HeaderSize() > 0 || stream.PendingDrained() > 0 ||
                        ::access(journalFile.c_str(), F_OK) == 0;
  try {
    if (held || leftOver) {
      // The console's lock comes first, so that the segment's mutex is never held while waiting
      // for the console (a filter waits 500 ms for it, then drops its record). It also keeps
      // drains one at a time, so the segment's drain generation moves only by this drain. The
      // segment's mutex is only tried while it is held: a writer that keeps the mutex (stopped
      // while it has it) is waited for without it, so the console never waits for that writer.
      SemaphoreHandle ownSemaphore;
      if (!dbSemaphore_ && !OpenDbSemaphore(ownSemaphore))
        throw Exception("Cannot open the attack-log file semaphore: " + LastErrorReason());
      NamedSemaphore& dbSemaphore = dbSemaphore_ ? *dbSemaphore_ : *ownSemaphore;
      DebugOut("MMP BeginAccess :sharedmmp");
      const auto start = std::chrono::steady_clock::now();
      bool told = false;
      while (true) {
        {
          const ScopedLock dbFile(dbSemaphore, options_.DbLockWaitMs);
          if (!dbFile)
            throw Exception(
                "The attack-log file is in use; its records are kept for the next drain");
          FinishInterruptedDrain(stream, logFile, journalFile);
          if (MoveRecords(stream, logFile, journalFile, held)) break;
        }
        // Had once it is free (then tried again with the console's lock), or given up on.
        TakeSegment(stream, "move its records", start, told);
        if (std::chrono::steady_clock::now() - start >=
            std::chrono::milliseconds(options_.SegmentWaitMs))
          throw Exception(
              "The segment's mutex was never free while the drain held the attack-log file; "
              "its records stay in the segment for the next drain");
      }
    } else {
      DebugOut("MMP NOT EXIST :sharedmmp Leave");
    }
  } catch (...) {
    DebugOut("MMP EndAccess :sharedmmp");
    throw;
  }
  DebugOut("MMP EndAccess :sharedmmp");
  // Mapping it afresh for every drain would cost more than the drain's own work.
  if (fresh && held && keepSegment_) segment_ = std::move(fresh);
}

bool TIronveilAgency::OpenDbSemaphore(SemaphoreHandle& semaphore) {
  if (!CreateSharedSemaphore(semaphore, kDbFileSemaphore)) return false;
  const uint32_t error = GetLastError();
  // A mend of its file is logged as the segment's mutex's is.
  semaphore->SetOnMend([this](const std::string& text) {
    if (OnError) OnError(text);
  });
  SetLastError(error);
  return true;
}

void TIronveilAgency::ReportLostRecords(TSharedMemoryStream& stream) {
  const TLostRecords lost = stream.LostRecords();
  if (!lost.Any()) return;
  // Logged before the counts go: a kill in between logs them twice rather than never.
  if (OnError) OnError(LostRecordsText(lost));
  stream.ForgetLost(lost);
}

void TIronveilAgency::FinishInterruptedDrain(TSharedMemoryStream& stream,
                                             const std::string& logFile,
                                             const std::string& journalFile) {
  const auto tell = [this](const std::string& text) {
    if (OnError) OnError(text);
  };
  std::string why;
  const std::optional<std::string> text = ReadJournalFile(journalFile, why);
  if (!text) {
    if (!why.empty()) tell(SetJournalAside(journalFile, logFile, why));
    return;
  }
  const std::optional<TDrainJournal> journal = ParseJournal(*text, why);
  if (!journal) {
    tell(SetJournalAside(journalFile, logFile, why));
    return;
  }
  // Committed: the records are in the log and the segment lets go of them (Settle). Not
  // committed: the records are still in the segment, so whatever of them reached the log goes.
  // Only a drain commits, and drains run one at a time: the generation needs no mutex here.
  if (stream.DrainGeneration() == journal->Generation) {
    const std::optional<std::string> tail = UncommittedTail(logFile, *journal, why);
    if (!tail) {
      // Not what that drain appended: the log is someone else's now, or the journal is not ours.
      tell(SetJournalAside(journalFile, logFile, why));
      return;
    }
    if (!tail->empty()) {
      if (::truncate(logFile.c_str(), journal->LogSize) != 0)
        throw Exception("Cannot cut back the attack-log file after an interrupted drain: " +
                        logFile + ": " + ErrnoText(errno));
      tell(
          fmt::format("An interrupted drain is undone: the last {} bytes of the attack-log file "
                      "{} ({}) are removed, back to its {} bytes before that drain; they are "
                      "still in the shared-memory segment and are moved again now",
                      tail->size(), logFile, RecordCountText(*tail), journal->LogSize));
    }
  }
  RemoveJournal(journalFile);
}

bool TIronveilAgency::MoveRecords(TSharedMemoryStream& stream, const std::string& logFile,
                                  const std::string& journalFile, bool held) {
  // The records are copied out under the mutex and appended without it, so that a slow disk
  // never keeps a filter waiting. Meanwhile filters only append behind them.
  std::string records;
  uint32_t generation = 0;
  {
    const ScopedLock access = TrySegment(stream, "move its records");
    if (!access) return false;
    // Only what the header and the bytes vouch for is moved; the rest is reported and dropped.
    if (!stream.CheckRecords(true) || !stream.CopyRecords(records))
      throw Exception(
          "The shared-memory segment cannot be used; its records stay for the next "
          "drain");
    generation = stream.DrainGeneration();
  }
  Step("copied");
  if (records.empty()) {
    // A filter holds the segment: the file is created when missing, with nothing in it.
    if (held) AppendToLog(logFile, {});
    return true;
  }
  const auto bytes = static_cast<int32_t>(records.size());
  const TDrainJournal journal{FileSizeOr0(logFile), generation, std::move(records)};
  WriteJournal(journalFile, journal);
  Step("journal written");
  try {
    AppendToLog(logFile, journal.Records);
  } catch (const std::exception& e) {
    // Whatever part of the records reached the file goes again; they stay in the segment.
    const std::string undone = CutBackFailedAppend(logFile, journal);
    RemoveJournal(journalFile);
    if (undone.empty()) throw;
    throw Exception(std::string(e.what()) + "; " + undone);
  } catch (...) {
    CutBackFailedAppend(logFile, journal);
    RemoveJournal(journalFile);
    throw;
  }
  Step("appended");
  bool committed = false;
  {
    // Without the mutex nothing may be committed: the journal stays, and the next drain cuts
    // the append back and moves the records again. Not had at once, the append is taken back
    // here and the records are moved again once the mutex is free.
    const ScopedLock access = TrySegment(stream, "finish its drain");
    if (!access) {
      CutBackFailedAppend(logFile, journal);
      RemoveJournal(journalFile);
      return false;
    }
    committed = stream.CommitDrained(bytes, generation);
    if (committed) {
      Step("committed");
      stream.Settle();
    }
  }
  if (!committed) {
    // Cut short and made whole meanwhile (or not usable): the segment may no longer hold what
    // was copied, so the append is taken back, and what the segment kept goes with the next
    // drain.
    CutBackFailedAppend(logFile, journal);
    RemoveJournal(journalFile);
    if (OnError)
      OnError(fmt::format(
          "The shared-memory segment changed under the drain (cut short and made whole again, "
          "or not usable): the {} bytes of records it moved were taken back off the attack-log "
          "file {}, and what the segment kept goes with the next drain",
          bytes, logFile));
    return true;
  }
  DebugOut("MMP Data Clear :sharedmmp");
  RemoveJournal(journalFile);
  Step("journal removed");
  return true;
}

ScopedLock TIronveilAgency::TrySegment(TSharedMemoryStream& stream, std::string_view purpose) {
  ScopedLock access = stream.Access(kSegmentTryMs);
  if (!access && access.Result() != WaitResult::Timeout)
    throw Exception("Cannot take the segment's mutex to " + std::string(purpose) + ": " +
                    LastErrorMessage());
  return access;
}

ScopedLock TIronveilAgency::TakeSegment(TSharedMemoryStream& stream, std::string_view purpose,
                                        std::chrono::steady_clock::time_point start, bool& told) {
  constexpr uint32_t kSliceMs = 100;
  while (true) {
    ScopedLock access = stream.Access(kSliceMs);
    if (access) return access;
    if (access.Result() != WaitResult::Timeout)
      throw Exception("Cannot take the segment's mutex to " + std::string(purpose) + ": " +
                      LastErrorReason());
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    const NamedMutex::Holder holder = stream.Mutex().Handle()->CurrentHolder();
    const std::string who = holder.pid != 0
                                ? fmt::format("process {}{} for {} ms", holder.pid,
                                              ProcessStateText(holder.pid), holder.heldMs)
                                : std::string("another process");
    if (stopping_ || waited >= options_.SegmentWaitMs)
      throw Exception(
          fmt::format("The segment's mutex has been held by {}; the drain gives up "
                      "({}) and its records stay in the segment for the next drain",
                      who, stopping_ ? "the service stops" : "waited too long"));
    if (!told && waited >= 1000) {
      told = true;
      if (OnError)
        OnError(fmt::format("The segment's mutex has been held by {}; the drain waits to {}", who,
                            purpose));
    }
  }
}

void TIronveilAgency::ReportLostRecordsNow() {
  try {
    TSharedMemoryStream stream(kIronveilMapFileName, kIronveilMapFileCapacity);
    stream.OnDamage = OnError;
    ReportLostRecords(stream);
  } catch (const std::exception& e) {
    if (OnError) OnError(DrainFailureText(e, "to report its lost records"));
  }
}

void TIronveilAgency::Step(std::string_view step) {
  if (OnDrainStep) OnDrainStep(step);
}

TServiceTimer::TLook TIronveilAgency::LookAtSegment() {
  const std::lock_guard drain(drainLock_);
  const int64_t fast = options_.DrainWatchMs;
  const int64_t rest = std::max(options_.DrainWatchRestMs, fast);
  const auto glance = watch_.Look();
  if (!glance || glance->Capacity <= 0) {
    lastSize_ = 0;
    return {false, rest};
  }
  const int32_t growth = std::max(glance->Size - lastSize_, 0);
  lastSize_ = glance->Size;
  const int64_t next = growth > 0 ? fast : rest;
  if (retryMs_ != 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now < retryAt_) {
      // The counts go to the log while drains wait, before they pass what the segment counts.
      if (glance->Lost.Any()) ReportLostRecordsNow();
      const auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(retryAt_ - now).count() + 1;
      return {false, std::min<int64_t>(next, wait)};
    }
  }
  // Half full, or about to be: growing as it did since the last look, it would pass half full
  // before the look after next (a busy machine may wake the watch late).
  const int64_t projected = static_cast<int64_t>(glance->Size) + 2 * static_cast<int64_t>(growth);
  const bool due = projected >= glance->Capacity / 2 || glance->Lost.Any();
  if (due) lastSize_ = 0;  // after the drain, whatever is there has come since
  return {due, due ? fast : next};
}

std::optional<TSegmentGlance> TIronveilAgency::Glance() {
  return segment_ ? segment_->Glance() : watch_.Look();
}

void TIronveilAgency::WatchDrain() {
  const std::lock_guard drain(drainLock_);
  try {
    // What came during a drain may leave the segment past half full again, and no writer then
    // crosses the mark to wake the service: drained at once as well, a few times at most.
    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
      Drain(true);
      const auto glance = Glance();
      if (!glance || glance->Capacity <= 0 || glance->Size < glance->Capacity / 2) break;
    }
    retryMs_ = 0;
    lastWatchError_.clear();
  } catch (const std::exception& e) {
    // Tried again after a pause that grows while the failure lasts; the same failure is logged
    // once a minute at most here (every minute's tick logs its own).
    const int64_t first = std::max<int64_t>(options_.WatchRetryFirstMs, 1);
    retryMs_ = retryMs_ == 0 ? first : std::min(retryMs_ * 2, std::max(first, kWatchRetryMaxMs));
    const auto now = std::chrono::steady_clock::now();
    retryAt_ = now + std::chrono::milliseconds(retryMs_);
    std::string text = DrainFailureText(e, "to drain it");
    if (text != lastWatchError_ || now - lastWatchErrorAt_ >= std::chrono::minutes(1)) {
      lastWatchError_ = std::move(text);
      lastWatchErrorAt_ = now;
      if (OnError) OnError(lastWatchError_);
    }
  }
}

void TIronveilAgency::tmrSaveLogFromMemoryTimer() {
  DebugOut("Event - tmrSaveLogFromMemoryTimer - Enter");
  try {
    SaveLogFromMemory();
    {
      const std::lock_guard drain(drainLock_);
      retryMs_ = 0;  // the watch need not wait any longer either
    }
    DebugOut("Event - tmrSaveLogFromMemoryTimer - Leave");
  } catch (const std::exception& e) {
    if (OnError) OnError(DrainFailureText(e, "to drain it"));
  } catch (...) {
    if (OnError) OnError("unknown exception in the drain");
  }
}

}  // namespace ivl
