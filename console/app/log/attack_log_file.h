// Reading and rewriting "IVLTransDBFile.db" under "corvane ivl db file semaphore", which the
// log-drain service also holds around its append.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "console/app/log/attack_log.h"
#include "core/ipc/shared_semaphore.h"

namespace ivl {

// The attack-log file in the program folder.
inline constexpr const char* kLogFileName = "IVLTransDBFile.db";
// How long a read or a rewrite waits for the file's semaphore: the service holds it for a moment
// per drain, never while it waits for a writer.
inline constexpr uint32_t kAttackLogLockWaitMs = 10000;

// How far the file was known at the last read or write: which file it was and where it ended.
// What lies beyond it was appended since (by the service).
struct TLogFileMark {
  bool Exists = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
};

struct TLogLoad {
  bool Missing = false;    // no such file: nothing read, nothing to say
  bool NotLocked = false;  // there is no semaphore: nothing read, nothing to say
  // The file could not be read, or its semaphore not had in time: the text for the user.
  std::string Error;
  TAttackLog Records;
  TAttackLog::TParseStats Stats;
  TLogFileMark Mark;
  bool Read() const { return !Missing && !NotLocked && Error.empty(); }
};

struct TLogSave {
  bool NotLocked = false;  // there is no semaphore: nothing written
  // The records the service appended since the last read or write: now in the file after the
  // rows written, and to be shown after them.
  TAttackLog Appended;
  size_t AppendedRows = 0;  // how many (set by the document, which takes the records)
  TLogFileMark Mark;
};

class TAttackLogFile {
 public:
  // Creates or opens the semaphore; without it every later read and write does nothing.
  explicit TAttackLogFile(std::string fileName);
  TAttackLogFile(const TAttackLogFile&) = delete;
  TAttackLogFile& operator=(const TAttackLogFile&) = delete;

  // Reads the whole file under the semaphore and parses it (after releasing it). Safe to call
  // from a worker thread while nothing else uses this object. Waits at most
  // kAttackLogLockWaitMs for the semaphore (then Error says so).
  TLogLoad Load(const TAttackLog::Progress& progress = {});

  // Under the semaphore: writes Records in their order, then the bytes appended to the file
  // since Mark, into a new file beside the old one, and renames it over the old one only once
  // it is complete and on disk. Raises Exception with the reason when it cannot (also when the
  // semaphore is not had within kAttackLogLockWaitMs); the old file is then as it was.
  TLogSave Save(const TAttackLog& records, const TLogFileMark& mark);

 private:
  std::string fileName_;
  SemaphoreHandle semaphore_;
};

}  // namespace ivl
