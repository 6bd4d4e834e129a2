#include "filter/prefilter_cache.h"

#include <fcntl.h>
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
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "base/write_all.h"
#include "core/diag/debug_trace.h"
#include "filter/hyperscan.h"

namespace ivl {
namespace {

// A file: kMagic, a checksum of the rest, the input it was written for (its length first), the
// number of parts, then for each part the rules its database covers (their number first) and the
// serialized database (its length first; 0 for none).
constexpr std::string_view kMagic{"IVLPFDB\x01", 8};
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

// What a file must have been written for: the expressions with their rules, part by part, and
// all else the databases depend on.
std::string CacheInput(unsigned flags, const std::vector<TPrefilterPart>& parts) {
  std::string input(hs_version());
  input += '\n';
  hs_platform_info_t platform{};
  if (hs_populate_platform(&platform) == HS_SUCCESS) {
    Put(input, platform.tune);
    Put(input, platform.cpu_features);
  }
  Put(input, flags);
  Put(input, static_cast<uint32_t>(parts.size()));
  for (const TPrefilterPart& part : parts) {
    Put(input, static_cast<uint32_t>(part.ids.size()));
    for (size_t i = 0; i < part.ids.size(); ++i) {
      Put(input, static_cast<uint32_t>(part.ids[i]));
      Put(input, static_cast<uint32_t>(part.expressions[i].size()));
      input += part.expressions[i];
    }
  }
  return input;
}

// FNV-1a over 64-bit words (the bytes that do not fill a word one by one): quick over the
// megabytes of a database, and enough to notice damage.
uint64_t Fnv1a(std::string_view bytes) {
  constexpr uint64_t kPrime = 0x100000001b3ULL;
  uint64_t hash = 0xcbf29ce484222325ULL;
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= bytes.size(); i += sizeof(uint64_t)) {
    uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    hash = (hash ^ word) * kPrime;
  }
  for (; i < bytes.size(); ++i) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * kPrime;
  return hash;
}

// The path of the files for Input, without their suffix.
std::string FileStem(const std::string& folder, std::string_view input) {
  return fmt::format("{}/{}{:016x}", folder, kPrefix, Fnv1a(input));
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
  bool AtEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// A file mapped for reading, whole.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(int fd, size_t size) {
    if (size == 0) return;
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED) return;
    data_ = static_cast<const char*>(at);
    size_ = size;
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  }
  std::string_view Bytes() const { return {data_, size_}; }
  bool Valid() const { return data_ != nullptr; }

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
};

// The whole file, when this user wrote it and no one else may change it.
std::unique_ptr<MappedFile> MapOwnFile(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.Valid()) return nullptr;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
    DebugOut("Prefilter: {} is not this user's own file", path);
    return nullptr;
  }
  auto file = std::make_unique<MappedFile>(fd.Get(), static_cast<size_t>(st.st_size));
  if (!file->Valid()) return nullptr;
  ::futimens(fd.Get(), nullptr);  // in use: not stale
  return file;
}

// Fills Parts from the file at Path when it was written for Input; Parts stay as they were
// otherwise.
bool Load(const std::string& path, std::string_view input, std::vector<TPrefilterPart>& parts) {
  const std::unique_ptr<MappedFile> file = MapOwnFile(path);
  if (!file) return false;
  const std::string_view bytes = file->Bytes();
  Reader in(bytes);
  std::string_view magic, storedInput;
  uint64_t checksum = 0, inputLength = 0;
  uint32_t count = 0;
  // Hyperscan reads a damaged database without a word, so the file carries its own checksum.
  if (!in.Take(kMagic.size(), magic) || magic != kMagic || !in.Get(checksum) ||
      checksum != Fnv1a(bytes.substr(kMagic.size() + sizeof checksum)) || !in.Get(inputLength) ||
      !in.Take(inputLength, storedInput) || storedInput != input || !in.Get(count) ||
      count != parts.size()) {
    return false;
  }
  std::vector<TPrefilterPart> loaded(count);
  for (uint32_t p = 0; p < count; ++p) {
    // The rules of the expressions Hyperscan took: in order, a subset of the part's.
    uint32_t taken = 0;
    if (!in.Get(taken) || taken > parts[p].ids.size()) return false;
    size_t next = 0;
    for (uint32_t i = 0; i < taken; ++i, ++next) {
      uint32_t id = 0;
      if (!in.Get(id)) return false;
      while (next < parts[p].ids.size() && parts[p].ids[next] != id) ++next;
      if (next == parts[p].ids.size()) return false;
      loaded[p].ids.push_back(id);
      loaded[p].expressions.push_back(parts[p].expressions[next]);
    }
    uint64_t length = 0;
    std::string_view serialized;
    if (!in.Get(length) || !in.Take(length, serialized) || (length == 0) != (taken == 0)) return false;
    hs_database_t* db = nullptr;
    if (length > 0 && hs_deserialize_database(serialized.data(), serialized.size(), &db) != HS_SUCCESS) {
      DebugOut("Prefilter: {} holds a database Hyperscan cannot read", path);
      return false;
    }
    loaded[p].db.reset(db);
  }
  if (!in.AtEnd()) return false;
  parts = std::move(loaded);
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

// Writes the compiled Parts to Path, whole or not at all (a reader never sees half a file).
void Store(const std::string& folder, const std::string& path, std::string_view input,
           const std::vector<TPrefilterPart>& parts) {
  std::string out;
  Put(out, static_cast<uint64_t>(input.size()));
  out += input;
  Put(out, static_cast<uint32_t>(parts.size()));
  for (const TPrefilterPart& part : parts) {
    Put(out, static_cast<uint32_t>(part.db != nullptr ? part.ids.size() : 0));
    if (part.db == nullptr) {
      Put(out, uint64_t{0});
      continue;
    }
    for (const unsigned id : part.ids) Put(out, static_cast<uint32_t>(id));
    char* bytes = nullptr;
    size_t length = 0;
    if (hs_serialize_database(part.db.get(), &bytes, &length) != HS_SUCCESS) return;
    Put(out, static_cast<uint64_t>(length));
    out.append(bytes, length);
    std::free(bytes);  // Hyperscan's default allocator
  }
  std::string head(kMagic);
  Put(head, Fnv1a(out));
  std::string temp = fmt::format("{}/{}XXXXXX", folder, kTemporaryPrefix);
  const UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
  if (!fd.Valid() || !WriteAll(fd.Get(), head) || !WriteAll(fd.Get(), out) ||
      ::rename(temp.c_str(), path.c_str()) != 0) {
    DebugOut("Prefilter: cannot write {}: {}", path, std::strerror(errno));
    if (fd.Valid()) ::unlink(temp.c_str());
    return;
  }
  DebugOut("Prefilter: compiled databases written to {}", path);
}

// Removes the files of other rules that no process has read for a while, and what a writer that
// died left half written.
void RemoveStale(const std::string& folder, const std::string& keepStem) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string path = it->path().string();
    const fs::path fileName = it->path().filename();
    const std::string& name = fileName.native();
    const bool ours = name.starts_with(kPrefix) && !path.starts_with(keepStem) &&
                      (name.ends_with(kDatabaseSuffix) || name.ends_with(kLockSuffix));
    const bool halfWritten = name.starts_with(kTemporaryPrefix);
    if (!ours && !halfWritten) continue;
    std::error_code timeError;
    const auto written = it->last_write_time(timeError);
    if (!timeError && now - written > kStaleAfter) fs::remove(it->path(), timeError);
  }
}

}  // namespace

bool LoadOrCompileParts(const std::string& folder, unsigned flags, std::vector<TPrefilterPart>& parts,
                        const TCompileParts& compile) {
  if (folder.empty() || parts.empty()) {
    compile(parts);
    return false;
  }
  const std::string input = CacheInput(flags, parts);
  const std::string stem = FileStem(folder, input);
  const std::string path = stem + std::string(kDatabaseSuffix);
  if (Load(path, input, parts)) return true;

  // Another process may be compiling the same parts: wait for it, then read what it wrote. The
  // lock goes with the descriptor, also when this process dies.
  const std::string lockPath = stem + std::string(kLockSuffix);
  const UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.Valid() && LockWithin(lock.Get(), kLockWait) && Load(path, input, parts)) return true;
  compile(parts);
  Store(folder, path, input, parts);
  RemoveStale(folder, stem);
  return false;
}

}  // namespace ivl
