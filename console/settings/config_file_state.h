// Reading "config.dat" at start-up so that damage loses as little as it can, and remembering that
// the file was not read whole: the console then must not write over it without asking, and keeps
// a copy of the old file beside it first.
#pragma once

#include <ctime>
#include <string>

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

 private:
  std::string problem_;
};

// Reads FileName under the semaphore into Config (a missing file, or no semaphore, leaves Config
// as it is). A file that is cut short or damaged keeps every site read whole before the damage;
// the site the damage fell in, and everything after it, is dropped, and State says what happened.
// A file that cannot be opened counts as damaged too.
void LoadConfigKeepingWhole(TAllSitesSecure& config, NamedSemaphore* semaphore,
                            const std::string& fileName, ConfigFileState& state);

// The name of the copy of a damaged file: FileName + ".bad-yyyymmdd-hhnnss" of Now (local time),
// with "-2", "-3" ... added while that name is taken.
std::string DamagedCopyName(const std::string& fileName, std::time_t now);
// Copies FileName to CopyName (a new file; the old one stays in place); raises EFCreateError or
// EFOpenError when it cannot.
void KeepDamagedCopy(const std::string& fileName, const std::string& copyName);

}  // namespace ivl
