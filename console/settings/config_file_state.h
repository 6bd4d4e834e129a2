// Reading "config.dat" at start-up so that damage loses as little as it can, and remembering that
// the file was not read whole: the console then must not write over it without asking, and keeps
// a copy of the old file beside it first. Also remembered: what the file held when the console
// last read or wrote it, and the configuration as it stood then, so that a change made to the
// file by another program since is noticed before the console writes, and the console can say
// which of its own changes are not saved yet.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "core/config/halm_config.h"
#include "platform/ipc/named_semaphore.h"

namespace ivl {

class ConfigFileState {
 public:
  // Whole: read to its end without a fault, or not there at all (nothing to lose).
  bool Whole() const { return problem_.empty(); }
  // What was wrong, for the administrator: the file's name, where and what.
  const std::string& Problem() const { return problem_; }
  void MarkDamaged(std::string problem) { problem_ = std::move(problem); }
  // After the file was written whole.
  void MarkWhole() { problem_.clear(); }

  // What the file held when last read or written (Existed false: there was none). Known is false
  // until then: nothing to compare with.
  void RecordFile(bool existed, std::string bytes) {
    known_ = true;
    existed_ = existed;
    bytes_ = std::move(bytes);
  }
  bool Known() const { return known_; }
  bool Existed() const { return existed_; }
  const std::string& Bytes() const { return bytes_; }
  // Whether the file now (Exists, Bytes) is what was recorded; true when nothing was recorded.
  bool Unchanged(bool exists, std::string_view bytes) const {
    return !known_ || (exists == existed_ && bytes == bytes_);
  }
  // The configuration as it stood after that read or write: the console's changes since are
  // what it has not saved.
  void RecordBaseline(const TAllSitesSecure& config);
  // The configuration of the baseline (empty before one was recorded).
  void LoadBaseline(TAllSitesSecure& config) const;

 private:
  std::string problem_;
  bool known_ = false;
  bool existed_ = false;
  std::string bytes_;
  std::string baseline_;
};

// The file now: false when there is none; raises EFOpenError when it is there but cannot be read.
bool ReadConfigFileNow(const std::string& fileName, std::string& bytes);

// Reads FileName under the semaphore into Config (a missing file, or no semaphore, leaves Config
// as it is). A file that is cut short or damaged keeps every site read whole before the damage;
// the site the damage fell in, and everything after it, is dropped, and State says what happened.
// A file that cannot be opened counts as damaged too, and so does one whose semaphore is not
// obtained in time (kConfigFileWaitMs): then nothing of it is read.
void LoadConfigKeepingWhole(TAllSitesSecure& config, NamedSemaphore* semaphore,
                            const std::string& fileName, ConfigFileState& state);

// The name of the copy of a damaged file: FileName + ".bad-yyyymmdd-hhnnss" of Now (local time),
// with "-2", "-3" ... added while that name is taken.
std::string DamagedCopyName(const std::string& fileName, std::time_t now);
// The same for a file another program changed: FileName + ".other-yyyymmdd-hhnnss".
std::string ChangedCopyName(const std::string& fileName, std::time_t now);
// Copies FileName to CopyName (a new file; the old one stays in place); raises EFCreateError or
// EFOpenError when it cannot.
void KeepDamagedCopy(const std::string& fileName, const std::string& copyName);

}  // namespace ivl
