#include "filter/prefilter/prefilter_translation_cache.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "base/errno_text.h"
#include "base/fnv1a.h"
#include "base/replace_file.h"
#include "base/unique_fd.h"
#include "base/write_all.h"
#include "core/diag/debug_trace.h"
#include "filter/prefilter/prefilter_translation.h"

namespace ivl {
namespace {

// A file: kMagic, a checksum of the rest, the build id (its length first), the number of entries,
// then each entry: the pattern (its length first), the number of its expressions, and each
// expression (its length first). Numbers are 32 bits, as this processor lays them out.
constexpr std::string_view kMagic{"IVLPFTR\x01", 8};
constexpr std::string_view kPrefix = "prefilter-translations-";
constexpr std::string_view kSuffix = ".tr";
constexpr uint64_t kMaxFileBytes = uint64_t{64} << 20;
// Entries of patterns not asked for are kept up to this many in all: the other sites of a host.
constexpr size_t kMaxEntries = 200000;
// A file of another build that no start has written for this long goes.
constexpr auto kStaleAfter = std::chrono::hours(24);

void PutU32(std::string& out, size_t value) {
  const auto v = static_cast<uint32_t>(value);
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

void PutText(std::string& out, std::string_view text) {
  PutU32(out, text.size());
  out += text;
}

// Bounded reads off the file's bytes.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  bool U32(uint32_t& value) {
    if (rest_.size() < sizeof value) return false;
    std::memcpy(&value, rest_.data(), sizeof value);
    rest_.remove_prefix(sizeof value);
    return true;
  }
  bool Text(std::string_view& out) {
    uint32_t length = 0;
    if (!U32(length) || rest_.size() < length) return false;
    out = rest_.substr(0, length);
    rest_.remove_prefix(length);
    return true;
  }
  bool AtEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// The whole file, when this user or root wrote it (as the pattern databases) and no one else may
// change it.
bool ReadOwnFile(const std::string& path, std::string& text) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.Valid()) return false;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
      static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
    DebugOut("Prefilter: {} is not this user's own file", path);
    return false;
  }
  text.assign(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n =
        ::pread(fd.Get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Removes the files of other builds that no start has written for a while.
void RemoveStale(const std::string& folder, const std::string& keep) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix) || name == keep) continue;
    std::error_code timeError;
    const auto written = it->last_write_time(timeError);
    if (!timeError && now - written > kStaleAfter) fs::remove(it->path(), timeError);
  }
}

}  // namespace

std::string TranslationBuildId() {
  struct Search {
    uintptr_t code;
    std::string id;
  } search{reinterpret_cast<uintptr_t>(&PrefilterExpression), {}};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto& s = *static_cast<Search*>(data);
        bool holds = false;
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
          holds |= ph.p_type == PT_LOAD && s.code >= start && s.code < start + ph.p_memsz;
        }
        if (!holds) return 0;
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_NOTE) continue;
          const auto* at = reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr);
          const uint8_t* end = at + ph.p_memsz;
          while (at + sizeof(ElfW(Nhdr)) <= end) {
            ElfW(Nhdr) note;
            std::memcpy(&note, at, sizeof note);
            const uint8_t* name = at + sizeof note;
            const uint8_t* desc = name + ((note.n_namesz + 3) & ~3u);
            const uint8_t* next = desc + ((note.n_descsz + 3) & ~3u);
            if (next > end) break;
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
                std::memcmp(name, "GNU", 4) == 0) {
              for (uint32_t k = 0; k < note.n_descsz; ++k) s.id += fmt::format("{:02x}", desc[k]);
              return 1;
            }
            at = next;
          }
        }
        return 1;  // the object that holds the translation has no build id
      },
      &search);
  return search.id;
}

TTranslationCache::TTranslationCache(const std::string& folder) : folder_(folder) {
  if (folder_.empty()) return;
  static const std::string buildId = TranslationBuildId();
  if (buildId.empty()) return;
  fileName_ = fmt::format("{}/{}{}{}", folder_, kPrefix, buildId, kSuffix);
  Read();
}

TTranslationCache::~TTranslationCache() = default;

void TTranslationCache::Read() {
  if (!ReadOwnFile(fileName_, text_)) {
    text_.clear();
    return;
  }
  const std::string_view bytes(text_);
  uint64_t checksum = 0;
  if (bytes.size() < kMagic.size() + sizeof checksum || bytes.substr(0, kMagic.size()) != kMagic) {
    read_.clear();
    return;
  }
  std::memcpy(&checksum, bytes.data() + kMagic.size(), sizeof checksum);
  const std::string_view rest = bytes.substr(kMagic.size() + sizeof checksum);
  // Damage anywhere, or a file of another build under this name: nothing in it is used.
  std::string_view id;
  uint32_t count = 0;
  Reader in(rest);
  if (checksum != Fnv1a(rest) || !in.Text(id) ||
      id != std::string_view(fileName_).substr(
                folder_.size() + 1 + kPrefix.size(),
                fileName_.size() - folder_.size() - 1 - kPrefix.size() - kSuffix.size()) ||
      !in.U32(count)) {
    DebugOut("Prefilter: {} is damaged; its patterns are translated again", fileName_);
    return;
  }
  read_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::string_view pattern;
    uint32_t n = 0;
    if (!in.Text(pattern) || !in.U32(n)) break;
    std::vector<std::string_view> expressions(n);
    bool whole = true;
    for (auto& e : expressions) whole = whole && in.Text(e);
    if (!whole) break;
    read_.emplace(pattern, std::move(expressions));
    if (i + 1 == count && in.AtEnd()) return;
  }
  if (count == 0 && in.AtEnd()) return;
  // A checksum that matches a file laid out otherwise: not ours to trust.
  DebugOut("Prefilter: {} is not laid out as written; its patterns are translated again",
           fileName_);
  read_.clear();
}

std::vector<std::vector<std::string>> TTranslationCache::Expressions(
    const std::vector<std::string_view>& patterns, const TTranslate& translate) {
  std::vector<std::vector<std::string>> out(patterns.size());
  std::vector<size_t> missing;  // the first of each pattern the file does not hold
  std::unordered_map<std::string_view, size_t> firstMissing;
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (patterns[i].empty()) continue;
    if (const auto it = read_.find(patterns[i]); it != read_.end()) {
      ++found_;
      asked_.push_back(it->first);
      out[i].assign(it->second.begin(), it->second.end());
    } else if (firstMissing.emplace(patterns[i], i).second) {
      missing.push_back(i);
    }
  }
  if (missing.empty()) return out;
  for (const size_t i : missing) out[i] = translate(patterns[i]);
  translated_ += missing.size();
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (patterns[i].empty()) continue;
    const auto first = firstMissing.find(patterns[i]);
    if (first == firstMissing.end()) continue;
    if (first->second != i) {
      out[i] = out[first->second];
      continue;
    }
    if (fileName_.empty()) continue;
    const auto [it, added] = made_.emplace(std::string(patterns[i]), out[i]);
    asked_.push_back(it->first);
  }
  return out;
}

void TTranslationCache::Save() {
  if (fileName_.empty() || translated_ == 0) return;
  std::string body;
  const std::string_view id = std::string_view(fileName_).substr(
      folder_.size() + 1 + kPrefix.size(),
      fileName_.size() - folder_.size() - 1 - kPrefix.size() - kSuffix.size());
  PutText(body, id);
  const size_t countAt = body.size();
  PutU32(body, 0);
  size_t count = 0;
  std::unordered_map<std::string_view, bool> written;
  const auto put = [&](std::string_view pattern, const auto& expressions) {
    if (!written.emplace(pattern, true).second) return;
    PutText(body, pattern);
    PutU32(body, expressions.size());
    for (const auto& e : expressions) PutText(body, e);
    ++count;
  };
  for (const std::string_view pattern : asked_) {
    if (const auto it = made_.find(std::string(pattern)); it != made_.end())
      put(pattern, it->second);
    else if (const auto found = read_.find(pattern); found != read_.end())
      put(pattern, found->second);
  }
  for (const auto& [pattern, expressions] : read_) {
    if (count >= kMaxEntries) break;
    put(pattern, expressions);
  }
  const auto count32 = static_cast<uint32_t>(count);
  std::memcpy(body.data() + countAt, &count32, sizeof count32);
  std::string text(kMagic);
  const uint64_t checksum = Fnv1a(body);
  text.append(reinterpret_cast<const char*>(&checksum), sizeof checksum);
  text += body;
  // A name with a dot first while it is written; the database cache's sweep removes one left by
  // a writer that died.
  TFileReplacement file(fileName_, 0600, folder_ + "/.prefilter-translations-XXXXXX");
  // Not flushed: a file cut by a crash fails its checksum and is written anew.
  if (!file.Valid() || !WriteAll(file.Fd(), text) ||
      file.Commit(TFileReplacement::TFlush::No) != TFileReplacement::TResult::Done) {
    DebugOut("Prefilter: cannot write {}: {}", fileName_, ErrnoText(errno));
    return;
  }
  RemoveStale(folder_, std::filesystem::path(fileName_).filename().string());
}

}  // namespace ivl
