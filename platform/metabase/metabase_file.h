// File side of the metabase: an exclusive lock between processes and atomic replacement, so a
// reader never sees half a file and two writers never interleave.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace ivl {

// Holds an exclusive advisory lock on `<file>.lock` for its lifetime. Another process may keep
// the lock (stopped, hung): past `wait` the constructor throws EMetabaseError instead of waiting
// on.
class MetabaseFileLock {
 public:
  static constexpr std::chrono::milliseconds kDefaultWait{10'000};

  explicit MetabaseFileLock(const std::filesystem::path& file,
                            std::chrono::milliseconds wait = kDefaultWait);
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

// What tells one state of a file from another without reading it: a replacement gives another
// inode, a change in place another size or time (nanoseconds). Times are the file system's own,
// from a clock that ticks coarsely, so a change made within the tick of the last one keeps the
// times: see Recent().
struct MetabaseFileStamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;

  // The file was changed so lately that a further change in place may not move its times.
  bool Recent() const;
  friend bool operator==(const MetabaseFileStamp&, const MetabaseFileStamp&) = default;
};

// The stamp of the file now; exists is false when there is none. Throws EMetabaseError when the
// file cannot be looked at.
MetabaseFileStamp StampOfFile(const std::filesystem::path& file);

// ReadWholeFile, with the stamp the file had while it was read. `steady` is false when the file
// kept changing while it was read, so the stamp cannot vouch for the content.
bool ReadWholeFileStamped(const std::filesystem::path& file, std::string& content,
                          MetabaseFileStamp& stamp, bool& steady);

}  // namespace ivl
