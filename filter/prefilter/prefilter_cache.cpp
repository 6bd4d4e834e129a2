#include "filter/prefilter/prefilter_cache.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "base/errno_text.h"
#include "base/fnv1a.h"
#include "base/replace_file.h"
#include "base/unique_fd.h"
#include "base/write_all.h"
#include "core/diag/debug_trace.h"
#include "filter/prefilter/hyperscan.h"
#include "platform/ipc/runtime_dir.h"

namespace ivl {
namespace {

// A file: kMagic, a checksum of the rest, the input it was written for (its length first), the
// ids of the expressions its database holds (their number first), where the database begins (a page
// boundary of the file) and its length (0 for none), then the database itself as Hyperscan lays it
// out in memory, ready to scan where the file is mapped.
constexpr std::string_view kMagic{"IVLPFDB\x03", 8};
constexpr std::string_view kPrefix = "prefilter-";
constexpr std::string_view kDatabaseSuffix = ".db";
constexpr std::string_view kLockSuffix = ".lock";
constexpr std::string_view kTemporaryPrefix = ".prefilter-";  // a file being written
// A file of rules no longer loaded goes once a new file is written and it has not been read for
// this long (every read renews its time).
constexpr auto kStaleAfter = std::chrono::hours(24);
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 32;
// How long a start waits for another process compiling the same parts before compiling itself
// (that one may have been stopped).
constexpr auto kLockWait = std::chrono::seconds(60);

template <typename T>
void Put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// What a part's file must have been written for: the part's expressions with the numbers the
// database reports them by, and all else the database depends on. Not the rules those numbers
// stand for: where the part's rules stand in the list does not change its database.
std::string CacheInput(unsigned flags, const TPrefilterPart& part) {
  std::string input(hs_version());
  input += '\n';
  hs_platform_info_t platform{};
  if (hs_populate_platform(&platform) == HS_SUCCESS) {
    Put(input, platform.tune);
    Put(input, platform.cpu_features);
  }
  Put(input, flags);
  Put(input, static_cast<uint32_t>(part.ids.size()));
  for (size_t i = 0; i < part.ids.size(); ++i) {
    Put(input, static_cast<uint32_t>(part.ids[i]));
    Put(input, static_cast<uint32_t>(part.expressions[i].size()));
    input += part.expressions[i];
  }
  return input;
}

// The path of the files for Input, without their suffix.
std::string FileStem(const std::string& folder, std::string_view input) {
  return fmt::format("{}/{}{:016x}", folder, kPrefix, Fnv1a(input));
}

size_t PageSize() {
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<size_t>(size) : 4096;
}

// Bounded reads off a file's bytes.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  template <typename T>
  bool Get(T& value) {
    if (rest_.size() < sizeof value) return false;
    std::memcpy(&value, rest_.data(), sizeof value);
    rest_.remove_prefix(sizeof value);
    return true;
  }
  bool Take(uint64_t length, std::string_view& out) {
    if (rest_.size() < length) return false;
    out = rest_.substr(0, static_cast<size_t>(length));
    rest_.remove_prefix(static_cast<size_t>(length));
    return true;
  }

 private:
  std::string_view rest_;
};

// A file mapped whole: read-only and shared, so that every process that maps it uses the same
// pages; or writable, for the one that writes it.
class MappedFile {
 public:
  MappedFile(int fd, size_t size, bool writable) {
    if (size == 0) return;
    void* at =
        ::mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED) return;
    data_ = static_cast<char*>(at);
    size_ = size;
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  std::string_view Bytes() const { return {data_, size_}; }
  char* Data() const { return data_; }
  bool Valid() const { return data_ != nullptr; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

// The whole file, when this user or root wrote it (a worker of a host started as root reads what
// the build tool wrote as root) and no one else may change it.
std::shared_ptr<MappedFile> MapOwnFile(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.Valid()) return nullptr;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
      static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
    DebugOut("Prefilter: {} is not this user's own file", path);
    return nullptr;
  }
  auto file = std::make_shared<MappedFile>(fd.Get(), static_cast<size_t>(st.st_size), false);
  if (!file->Valid()) return nullptr;
  ::futimens(fd.Get(), nullptr);  // in use: not stale
  return file;
}

// Gives Part the database of the file at Path when it was written for Input; Part stays as it
// was otherwise.
bool Load(const std::string& path, std::string_view input, TPrefilterPart& part) {
  const std::shared_ptr<MappedFile> file = MapOwnFile(path);
  if (!file) return false;
  const std::string_view bytes = file->Bytes();
  Reader in(bytes);
  std::string_view magic, storedInput;
  uint64_t checksum = 0, inputLength = 0;
  // Hyperscan reads a damaged database without a word, so the file carries its own checksum.
  if (!in.Take(kMagic.size(), magic) || magic != kMagic || !in.Get(checksum) ||
      checksum != Fnv1a(bytes.substr(kMagic.size() + sizeof checksum)) || !in.Get(inputLength) ||
      !in.Take(inputLength, storedInput) || storedInput != input) {
    return false;
  }
  // The ids of the expressions Hyperscan took: in order, a subset of the part's.
  TPrefilterPart loaded;
  loaded.rules = part.rules;
  uint32_t taken = 0;
  if (!in.Get(taken) || taken > part.ids.size()) return false;
  size_t next = 0;
  for (uint32_t i = 0; i < taken; ++i, ++next) {
    uint32_t id = 0;
    if (!in.Get(id)) return false;
    while (next < part.ids.size() && part.ids[next] != id) ++next;
    if (next == part.ids.size()) return false;
    loaded.ids.push_back(id);
    loaded.expressions.push_back(part.expressions[next]);
  }
  uint64_t offset = 0, length = 0;
  if (!in.Get(offset) || !in.Get(length) || (length == 0) != (taken == 0) ||
      offset % PageSize() != 0 || offset > bytes.size() || bytes.size() - offset != length) {
    return false;
  }
  if (length > 0) {
    auto* db = reinterpret_cast<hs_database_t*>(file->Data() + offset);
    size_t size = 0;
    if (hs_database_size(db, &size) != HS_SUCCESS || size > length) {
      DebugOut("Prefilter: {} holds a database Hyperscan cannot use", path);
      return false;
    }
    loaded.db = TDatabasePtr(db, THyperscanDatabaseFree{file});
  }
  part = std::move(loaded);
  return true;
}

bool LockWithin(int fd, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Writes the compiled Part to Path, whole or not at all (a reader never sees half a file): its
// database is laid out by Hyperscan straight into the mapped file, where readers will use it.
void Store(const std::string& folder, const std::string& path, std::string_view input,
           const TPrefilterPart& part) {
  std::string head(kMagic);
  Put(head, uint64_t{0});  // the checksum, once the rest is written
  Put(head, static_cast<uint64_t>(input.size()));
  head += input;
  Put(head, static_cast<uint32_t>(part.db != nullptr ? part.ids.size() : 0));
  if (part.db != nullptr) {
    for (const unsigned id : part.ids) Put(head, static_cast<uint32_t>(id));
  }
  std::unique_ptr<char, decltype(&std::free)> serialized(
      nullptr, &std::free);  // Hyperscan's default allocator
  size_t serializedLength = 0, length = 0;
  if (part.db != nullptr) {
    char* bytes = nullptr;
    if (hs_serialize_database(part.db.get(), &bytes, &serializedLength) != HS_SUCCESS) return;
    serialized.reset(bytes);
    if (hs_serialized_database_size(bytes, serializedLength, &length) != HS_SUCCESS) return;
  }
  const size_t page = PageSize();
  const size_t offset = (head.size() + 2 * sizeof(uint64_t) + page - 1) / page * page;
  Put(head, static_cast<uint64_t>(offset));
  Put(head, static_cast<uint64_t>(length));
  const size_t total = offset + length;

  TFileReplacement file(path, 0600, fmt::format("{}/{}XXXXXX", folder, kTemporaryPrefix));
  bool written = file.Valid() && ::ftruncate(file.Fd(), static_cast<off_t>(total)) == 0;
  if (written) {
    const MappedFile mapped(file.Fd(), total, true);
    written = mapped.Valid();
    if (written) {
      std::memcpy(mapped.Data(), head.data(), head.size());
      written = length == 0 ||
                hs_deserialize_database_at(
                    serialized.get(), serializedLength,
                    reinterpret_cast<hs_database_t*>(mapped.Data() + offset)) == HS_SUCCESS;
      const uint64_t checksum = Fnv1a(mapped.Bytes().substr(kMagic.size() + sizeof checksum));
      std::memcpy(mapped.Data() + kMagic.size(), &checksum, sizeof checksum);
    }
  }
  // Read-only even for this user: a file cut short under the workers that map it would stop them.
  // Readable by the objects' group: the workers of a host started as root run in it.
  if (written && ::fchown(file.Fd(), static_cast<uid_t>(-1), ObjectGroup()) != 0) {
    // Not a member of that group: the file is this user's alone.
  }
  written = written && ::fchmod(file.Fd(), 0440) == 0;
  if (!written || file.Commit() != TFileReplacement::TResult::Done) {
    DebugOut("Prefilter: cannot write {}: {}", path, ErrnoText(errno));
    return;
  }
  DebugOut("Prefilter: compiled database written to {}", path);
}

// Removes the files of other rules that no process has read for a while, and what a writer that
// died left half written.
void RemoveStale(const std::string& folder, const std::set<std::string>& keep) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path fileName = it->path().filename();
    const std::string& name = fileName.native();
    const bool ours = name.starts_with(kPrefix) && !keep.contains(name) &&
                      (name.ends_with(kDatabaseSuffix) || name.ends_with(kLockSuffix));
    const bool halfWritten = name.starts_with(kTemporaryPrefix);
    if (!ours && !halfWritten) continue;
    std::error_code timeError;
    const auto written = it->last_write_time(timeError);
    if (!timeError && now - written > kStaleAfter) fs::remove(it->path(), timeError);
  }
}

}  // namespace

TPartsLoaded LoadOrCompileParts(const std::string& folder, unsigned flags,
                                std::vector<TPrefilterPart>& parts, const TCompileParts& compile) {
  TPartsLoaded result;
  if (folder.empty() || parts.empty()) {
    if (compile(parts)) result.compiled = parts.size();
    return result;
  }
  std::vector<std::string> inputs, paths;
  std::vector<size_t> missing;
  for (size_t i = 0; i < parts.size(); ++i) {
    inputs.push_back(CacheInput(flags, parts[i]));
    paths.push_back(FileStem(folder, inputs[i]) + std::string(kDatabaseSuffix));
    if (!Load(paths[i], inputs[i], parts[i])) missing.push_back(i);
  }
  result.read = parts.size() - missing.size();
  if (missing.empty()) return result;

  // Another process may be compiling the same parts: wait for it, then read what it wrote. The
  // lock goes with the descriptor, also when this process dies. It is named by every part, not
  // by those missing here: one that comes while the compiler has stored some of its parts misses
  // fewer, and must still wait for the rest.
  std::string job;
  for (const std::string& path : paths) job += path;
  const std::string lockPath = FileStem(folder, job) + std::string(kLockSuffix);
  const UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  // Shared with the objects' group as the objects are, so that root and the workers wait for each
  // other.
  if (lock.Valid()) ApplyObjectAccess(lock.Get());
  if (lock.Valid() && LockWithin(lock.Get(), kLockWait)) {
    std::erase_if(missing, [&](size_t i) { return Load(paths[i], inputs[i], parts[i]); });
    result.read = parts.size() - missing.size();
  }
  if (!missing.empty()) {
    std::vector<TPrefilterPart> work;
    for (const size_t i : missing) work.push_back(std::move(parts[i]));
    const bool compiled = compile(work);
    for (size_t k = 0; k < missing.size(); ++k) {
      const size_t i = missing[k];
      parts[i] = std::move(work[k]);
      if (!compiled) continue;
      Store(folder, paths[i], inputs[i], parts[i]);
      // The file's copy, shared with the other workers, replaces this process's own.
      Load(paths[i], inputs[i], parts[i]);
    }
    if (compiled) result.compiled = missing.size();
    work.clear();
    // Compiling grew the heap by many times the databases; what it freed goes back now, not at
    // exit.
    ::malloc_trim(0);
  }
  std::set<std::string> keep;  // file names
  for (const std::string& path : paths)
    keep.insert(std::filesystem::path(path).filename().string());
  keep.insert(std::filesystem::path(lockPath).filename().string());
  RemoveStale(folder, keep);
  return result;
}

}  // namespace ivl
