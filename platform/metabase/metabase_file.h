// File side of the metabase: an exclusive lock between processes and atomic replacement, so a
// reader never sees half a file and two writers never interleave.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ivl {

// Holds an exclusive advisory lock on `<file>.lock` for its lifetime (blocking, no time limit).
class MetabaseFileLock {
 public:
  explicit MetabaseFileLock(const std::filesystem::path& file);
  ~MetabaseFileLock();
  MetabaseFileLock(const MetabaseFileLock&) = delete;
  MetabaseFileLock& operator=(const MetabaseFileLock&) = delete;

  static std::filesystem::path LockPathFor(const std::filesystem::path& file);

 private:
  int fd_ = -1;
};

// Writes `content` to a temporary file beside `file`, flushes it to disk and renames it over
// `file`. The new file keeps the mode of the one it replaces (0644 when there was none).
// Throws EMetabaseError on failure; `file` is then unchanged.
void ReplaceFileAtomically(const std::filesystem::path& file, std::string_view content);

// The whole file, or nothing when it does not exist. Throws EMetabaseError on a read error.
bool ReadWholeFile(const std::filesystem::path& file, std::string& content);

}  // namespace ivl
