#include "platform/metabase/metabase_cache.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/metabase/metabase_error.h"

namespace ivl {

namespace {

void AppendFolded(std::string& path, std::string_view name) {
  path += '/';
  for (char c : name) path += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

MetabaseSnapshot::MetabaseSnapshot(Metabase metabase) : metabase_(std::move(metabase)) {
  std::string path;
  Index(metabase_.Root(), path);
}

void MetabaseSnapshot::Index(const MetabaseKey& key, std::string& path) {
  for (const MetabaseKey& child : key.Children()) {
    const std::string name = child.Name();
    // A path never names these; of two keys with one name, a path finds the first.
    if (name.empty() || name.find('/') != std::string::npos) continue;
    const size_t length = path.size();
    AppendFolded(path, name);
    if (keys_.emplace(path, child).second) Index(child, path);
    path.resize(length);
  }
}

MetabaseKey MetabaseSnapshot::Find(std::string_view path) const {
  std::string folded;
  for (std::string_view name : SplitMetabasePath(path)) AppendFolded(folded, name);
  if (folded.empty()) return metabase_.Root();
  const auto found = keys_.find(folded);
  return found == keys_.end() ? MetabaseKey() : found->second;
}

MetabaseCache::MetabaseCache(std::filesystem::path file) : file_(std::move(file)) {}

std::shared_ptr<const MetabaseSnapshot> MetabaseCache::Current() {
  std::lock_guard guard(mutex_);
  return Refresh();
}

std::shared_ptr<const MetabaseSnapshot> MetabaseCache::Refresh() {
  if (metabase_ && !compareBytes_ && StampOfFile(file_) == stamp_) return metabase_;

  std::string bytes;
  MetabaseFileStamp stamp;
  bool steady = false;
  const bool exists = ReadWholeFileStamped(file_, bytes, stamp, steady);
  // A file still being written, or one written within the file system's tick, may change again
  // without its stamp showing it.
  const bool compareNext = !steady || stamp.Recent();
  if (metabase_ && exists == stamp_.exists && bytes == bytes_) {
    stamp_ = stamp;
    compareBytes_ = compareNext;
    return metabase_;
  }
  std::shared_ptr<const MetabaseSnapshot> metabase;
  if (!exists) {
    metabase = std::make_shared<const MetabaseSnapshot>(Metabase());
  } else {
    try {
      metabase = std::make_shared<const MetabaseSnapshot>(Metabase::Parse(bytes));
    } catch (const EMetabaseError& e) {
      throw EMetabaseError(file_.string() + ": " + e.what());
    }
  }
  metabase_ = metabase;
  bytes_ = std::move(bytes);
  stamp_ = stamp;
  compareBytes_ = compareNext;
  return metabase;
}

void MetabaseCache::Update(const std::function<void(Metabase&)>& edit) {
  std::lock_guard guard(mutex_);
  MetabaseFileLock lock(file_);
  // Another process may have written since the last look; under the lock the file stays as read.
  Metabase edited = Refresh()->Get().Clone();
  edit(edited);
  std::string xml = edited.ToXml();
  ReplaceFileAtomically(file_, xml);
  const MetabaseFileStamp stamp = StampOfFile(file_);
  metabase_ = std::make_shared<const MetabaseSnapshot>(std::move(edited));
  bytes_ = std::move(xml);
  stamp_ = stamp;
  compareBytes_ = stamp.Recent();
}

std::shared_ptr<MetabaseCache> SharedMetabaseCache(const std::filesystem::path& file) {
  // A process works on one metabase, tests and benchmarks on a few; older ones drop out.
  constexpr size_t kKept = 4;
  static std::mutex mutex;
  static std::vector<std::shared_ptr<MetabaseCache>> recent;  // the last used first
  std::lock_guard guard(mutex);
  auto found = std::find_if(recent.begin(), recent.end(),
                            [&](const auto& cache) { return cache->File() == file; });
  std::shared_ptr<MetabaseCache> cache;
  if (found != recent.end()) {
    cache = *found;
    recent.erase(found);
  } else {
    cache = std::make_shared<MetabaseCache>(file);
  }
  recent.insert(recent.begin(), cache);
  if (recent.size() > kKept) recent.pop_back();
  return cache;
}

}  // namespace ivl
