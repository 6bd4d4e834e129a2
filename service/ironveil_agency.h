// TIronveilAgency: the log-drain service. While it runs it moves the attack records that the
// filters append to the shared-memory segment into the attack-log file "IVLTransDBFile.db" in
// the program's folder, once a minute. Hosted by the service framework (TService) as the
// service "IronveilAgency".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "service/service_timer.h"

namespace ivl {

class TService;
class TSharedMemoryStream;

inline constexpr const char* kAgencyServiceName = "IronveilAgency";
inline constexpr const char* kAgencyDisplayName = "Ironveil Agency";
inline constexpr const char* kAgencyDescription = "Corvane Ironveil Agency";
inline constexpr const char* kAttackLogFileName = "IVLTransDBFile.db";
// Beside the attack-log file while a drain moves records (see SaveLogFromMemory).
inline constexpr const char* kDrainJournalSuffix = ".journal";
inline constexpr int64_t kDefaultDrainIntervalMs = 60000;
// How long a drain waits for the console to finish with the attack-log file.
inline constexpr uint32_t kDefaultDbLockWaitMs = 10000;

struct TAgencyOptions {
  std::string AppDir;  // folder of the attack-log file, with a trailing '/'
  int64_t DrainIntervalMs = kDefaultDrainIntervalMs;
  uint32_t DbLockWaitMs = kDefaultDbLockWaitMs;

  // AppDir: the folder of the running program; the interval: IVL_DRAIN_INTERVAL_MS when set.
  static TAgencyOptions FromEnvironment();
};

// The full file name of the running program.
std::string ModuleFileName();
// The drain journal of the attack-log file in appDir.
std::string DrainJournalPath(const std::string& appDir);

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

  // Registration: runs "ivl-svc start" without waiting, and "ivl-svc stop" waiting for it.
  void ServiceAfterInstall();
  void ServiceBeforeUninstall();

  // One drain: moves the segment's records to the attack-log file exactly once, also across a
  // kill at any point: before appending it notes the log's size and the segment's drain
  // generation in a journal beside the log; the segment lets go of the records in one atomic
  // commit; the next drain reads a journal left behind and cuts an append that was not
  // committed back off the log. Drains records left by filters that are gone as well. Raises
  // when the records cannot be appended; they then stay in the segment.
  void SaveLogFromMemory();
  // The drain timer's tick: SaveLogFromMemory, its exception going to OnError.
  void tmrSaveLogFromMemoryTimer();

  // Where a failed tick's message goes: the system log as an error, unless replaced.
  std::function<void(std::string_view)> OnError;
  // Called at each step of a drain ("journal written", "appended", "committed",
  // "journal removed"): tests stop the process there.
  std::function<void(std::string_view step)> OnDrainStep;

  const std::string& AppDir() const { return options_.AppDir; }
  bool DrainEnabled() const { return tmrSaveLogFromMemory_.Enabled(); }

 private:
  void FinishInterruptedDrain(TSharedMemoryStream& stream, const std::string& logFile,
                              const std::string& journalFile);
  void MoveRecords(TSharedMemoryStream& stream, const std::string& logFile,
                   const std::string& journalFile, bool held);
  void Step(std::string_view step);

  TAgencyOptions options_;
  TServiceTimer tmrSaveLogFromMemory_;
};

}  // namespace ivl
