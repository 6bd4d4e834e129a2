// Replacing a file whole: the new content goes to a temporary file beside it, reaches the disk,
// and is renamed over the old name. A reader sees the old file or the new one, never a cut one,
// and a crash at any point leaves one of the two.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace ivl {

class TFileReplacement {
 public:
  enum class TResult { Done, WriteFailed, RenameFailed };

  // Creates the temporary file with Mode (the umask does not narrow it): TempName when given,
  // else "<FileName>.XXXXXX". A name ending in "XXXXXX" is made unique; another is created anew.
  TFileReplacement(std::string fileName, mode_t mode, std::string tempName = {});
  // The same for a file that keeps what the one it replaces had (Old, as looked at; none when
  // there is no old file, and the new one gets NewMode): its mode, and its owner and group as far
  // as the process may give them away (both, else the group alone, else neither).
  TFileReplacement(std::string fileName, const std::optional<struct stat>& old, mode_t newMode,
                   std::string tempName = {});
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;
  // Removes the temporary file unless Commit put it in place.
  ~TFileReplacement();

  // False when the temporary file could not be made; errno tells why.
  bool Valid() const { return fd_.Valid(); }
  int Fd() const { return fd_.Get(); }
  const std::string& TempName() const { return tempName_; }

  // Whether Commit flushes the file and its folder to disk: a crash of the system then leaves the
  // new file whole too. Without, a reader still never sees a cut file, and a killed process
  // loses nothing of what it wrote.
  enum class TFlush { ToDisk, No };

  // Flushes the temporary file to disk, closes it, renames it over FileName and flushes the
  // folder, so the rename lasts too. On failure errno tells why and the temporary file is gone.
  TResult Commit(TFlush flush = TFlush::ToDisk);

 private:
  std::string fileName_;
  std::string tempName_;
  UniqueFd fd_;  // open until Commit: the temporary file exists while it is
};

// FileName's status for a replacement that keeps it; none when it is not there (or cannot be
// looked at).
std::optional<struct stat> OldFileStatus(const std::string& fileName);

// Bytes as the whole new content of FileName, through a TFileReplacement. False on failure,
// with errno telling why.
bool ReplaceFile(const std::string& fileName, std::string_view bytes, mode_t mode);

}  // namespace ivl
