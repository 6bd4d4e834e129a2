// TIronveilAgency: the log-drain service. While it runs it moves the attack records that the
// filters append to the shared-memory segment into the attack-log file "IVLTransDBFile.db" in
// the program's folder: once a minute, and at once when the segment passes half full (the writer
// that takes it there wakes the service; between wakes it looks every DrainWatchMs). Each drain
// logs the records writers could not append since the last one.
// Hosted by the service framework (TService) as the service "IronveilAgency".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/ipc/shared_memory_stream.h"
#include "core/ipc/shared_semaphore.h"
#include "platform/ipc/scoped_lock.h"
#include "platform/ipc/wake_socket.h"
#include "service/service_timer.h"

namespace ivl {

class TService;

inline constexpr const char* kAgencyServiceName = "IronveilAgency";
inline constexpr const char* kAgencyDisplayName = "Ironveil Agency";
inline constexpr const char* kAgencyDescription = "Corvane Ironveil Agency";
inline constexpr const char* kAttackLogFileName = "IVLTransDBFile.db";
// Beside the attack-log file while a drain moves records (see SaveLogFromMemory).
inline constexpr const char* kDrainJournalSuffix = ".journal";
inline constexpr int64_t kDefaultDrainIntervalMs = 60000;
// How often the service looks at the segment between drains while records come in: at 5,000
// records a second the half of the segment left when it crosses the fill mark lasts about 70 ms.
inline constexpr int64_t kDefaultDrainWatchMs = 10;
// How often it looks while nothing comes in (no segment, or one that did not grow since the last
// look): a burst from rest is seen before it fills the segment up to about 13,000 records a second.
inline constexpr int64_t kDefaultDrainWatchRestMs = 50;
// A drain the watch started that failed is tried again by the watch after this long at first,
// twice as long after each further failure, up to kWatchRetryMaxMs (or the first, when larger).
inline constexpr int64_t kWatchRetryFirstMs = 1000;
inline constexpr int64_t kWatchRetryMaxMs = 16000;
// How long a drain waits for the console to finish with the attack-log file.
inline constexpr uint32_t kDefaultDbLockWaitMs = 10000;
// How long a drain waits for the segment's mutex (filters hold it for microseconds): a writer
// stopped while it holds it (SIGSTOP, a debugger) makes the drain give up after this long, its
// records kept in the segment for the next drain. A stop or pause gives up at once.
inline constexpr uint32_t kDefaultSegmentWaitMs = 5000;
// How long a drain that holds the attack-log file's semaphore tries for the segment's mutex
// before it gives the semaphore back and waits for the mutex without it: the console waits for
// that semaphore, and must not wait for a writer stopped while it holds the mutex.
inline constexpr uint32_t kSegmentTryMs = 50;

struct TAgencyOptions {
  std::string AppDir;  // folder of the attack-log file, with a trailing '/'
  int64_t DrainIntervalMs = kDefaultDrainIntervalMs;
  // 0: no watch, only the interval.
  int64_t DrainWatchMs = kDefaultDrainWatchMs;
  int64_t DrainWatchRestMs = kDefaultDrainWatchRestMs;
  int64_t WatchRetryFirstMs = kWatchRetryFirstMs;
  uint32_t DbLockWaitMs = kDefaultDbLockWaitMs;
  uint32_t SegmentWaitMs = kDefaultSegmentWaitMs;

  // AppDir: the folder of the running program; the interval: IVL_DRAIN_INTERVAL_MS when set;
  // the watch: IVL_DRAIN_WATCH_MS when set (0 turns it off; at rest it looks 5 times as seldom).
  static TAgencyOptions FromEnvironment();
};

// The full file name of the running program.
std::string ModuleFileName();
// The drain journal of the attack-log file in appDir.
std::string DrainJournalPath(const std::string& appDir);
// A drain journal as a drain writes it before its append: a head line with the log's size then
// (LogSize), the length of the records, the segment's drain generation and the records'
// checksum, then the records. The next drain undoes an append that was not committed only
// when the log's bytes after LogSize are the start of these records; a journal that does not
// fit the log so is set aside beside itself (".bad-" and the time) and logged, never applied.
std::string DrainJournalText(int64_t logSize, uint32_t generation, std::string_view records);
// The line a drain logs for records writers could not append: "N attack records were lost: "
// and the reasons; empty when there are none.
std::string LostRecordsText(const TLostRecords& lost);

class TIronveilAgency {
 public:
  // ServiceCreate.
  explicit TIronveilAgency(TAgencyOptions options);
  TIronveilAgency(const TIronveilAgency&) = delete;
  TIronveilAgency& operator=(const TIronveilAgency&) = delete;
  ~TIronveilAgency();

  // Gives the framework the handlers below.
  void Attach(TService& service);

  bool ServiceStart();
  bool ServicePause();
  bool ServiceContinue();
  bool ServiceStop();

  // Registration: runs "ivl-svc start" without waiting, and "ivl-svc stop" waiting for it;
  // Silent keeps what ivl-svc says on success off the standard output (its errors still show).
  void ServiceAfterInstall(bool silent = false);
  void ServiceBeforeUninstall(bool silent = false);

  // One drain: moves the segment's records to the attack-log file exactly once, also across a
  // kill at any point: it copies the records out under the segment's mutex, notes the log's
  // size and the segment's drain generation in a journal beside the log and appends with the
  // mutex free (filters wait for it at most 500 ms); then the segment lets go of the records in
  // one atomic commit. The next drain reads a journal left behind and cuts an append that was
  // not committed back off the log. Drains records left by filters that are gone as well, and
  // reports lost records through OnError. Raises with the system's reason when the records
  // cannot be appended; they then stay in the segment.
  void SaveLogFromMemory();
  // The drain timer's tick: SaveLogFromMemory, its exception going to OnError.
  void tmrSaveLogFromMemoryTimer();
  // The watch (on a thread of its own while the service runs): drains at once when the segment is
  // past half full (or would be by the look after next, growing as it does) or has lost records to
  // report (unless a failed drain asks to wait), and looks again soon while it grows. A writer's
  // wake makes it look at once.
  TServiceTimer::TLook LookAtSegment();
  // Drains through the segment kept from the last drain, and drains again while what came
  // meanwhile leaves the segment past half full. A drain that fails makes the watch wait before
  // it tries again. Never beside another drain (each of these takes drainLock_).
  void WatchDrain();

  // Where a failed drain's message, and the count of lost records, go: the system log as an
  // error, unless replaced.
  std::function<void(std::string_view)> OnError;
  // Called at each step of a drain ("copied", "journal written", "appended", "committed",
  // "journal removed"): tests stop the process there, or hold the drain up ("copied" to
  // "appended" run with the segment's mutex free).
  std::function<void(std::string_view step)> OnDrainStep;

  const std::string& AppDir() const { return options_.AppDir; }
  bool DrainEnabled() const { return tmrSaveLogFromMemory_.Enabled(); }

 private:
  // One drain; with `reuse`, through the segment kept from an earlier drain when there is one.
  void Drain(bool reuse);
  void StartWake();
  void StopWake();
  void FinishInterruptedDrain(TSharedMemoryStream& stream, const std::string& logFile,
                              const std::string& journalFile);
  // False when the segment's mutex was not had at once: nothing moved (an append already made
  // is taken back), to be tried again.
  bool MoveRecords(TSharedMemoryStream& stream, const std::string& logFile,
                   const std::string& journalFile, bool held);
  std::optional<TSegmentGlance> Glance();
  void ReportLostRecords(TSharedMemoryStream& stream);
  // The lost-record counts reported at once, without a drain (while failed drains pause).
  void ReportLostRecordsNow();
  // The segment's mutex for a drain, waited for in short slices up to SegmentWaitMs since start
  // (or until a stop or pause); raises, naming the process that holds it and for how long, when
  // not had. `told`: the drain has said that it waits.
  ScopedLock TakeSegment(TSharedMemoryStream& stream, std::string_view purpose,
                         std::chrono::steady_clock::time_point start, bool& told);
  // The segment's mutex tried for kSegmentTryMs; not held on a time-out, raises on a failure.
  ScopedLock TrySegment(TSharedMemoryStream& stream, std::string_view purpose);
  // The attack-log file's semaphore, its mends logged through OnError.
  bool OpenDbSemaphore(SemaphoreHandle& semaphore);
  void Step(std::string_view step);

  TAgencyOptions options_;
  TServiceTimer tmrSaveLogFromMemory_;
  // Set by a stop or pause: a drain waiting for the segment's mutex gives up.
  std::atomic<bool> stopping_{false};
  // Kept open between drains while the service runs: opening it afresh costs more than a
  // drain's append.
  SemaphoreHandle dbSemaphore_;
  // The segment as the last drain had it, kept while a filter held it and the service runs:
  // the watch's drains map nothing afresh. The minute's tick lets it go and opens it anew, so
  // the service never keeps a segment longer than a minute after the last filter let it go.
  // Used under drainLock_, or while no drain can run.
  std::unique_ptr<TSharedMemoryStream> segment_;
  std::atomic<bool> keepSegment_{false};
  // The watch: a thread that looks at the segment every DrainWatchMs or at a writer's wake, and
  // drains when it is due; drainLock_ keeps its drains and the ticks one at a time.
  std::mutex drainLock_;
  WakeListener wake_;
  std::thread wakeThread_;
  std::atomic<bool> wakeStop_{false};
  // The watch's state, used under drainLock_.
  TSegmentWatch watch_{kIronveilMapFileName};
  int32_t lastSize_ = 0;
  std::chrono::steady_clock::time_point retryAt_{};
  int64_t retryMs_ = 0;  // 0: the last drain the watch started went well
  std::string lastWatchError_;
  std::chrono::steady_clock::time_point lastWatchErrorAt_{};
};

}  // namespace ivl
