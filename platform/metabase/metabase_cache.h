// One metabase file kept parsed between uses. Each use looks at the file's stamp (one stat) and
// reads the file again only when it changed; a file changed so lately that its times may not show
// a further change is compared byte for byte instead. Writes take the file's lock like
// Metabase::Update, edit what the file holds at that moment and keep what they wrote, so a
// writer in another process is neither overwritten with old data nor missed by the next read.
// Safe to share between threads.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/metabase/metabase.h"
#include "platform/metabase/metabase_file.h"

namespace ivl {

// A metabase as read or written once, never changed afterwards, with its keys found by path in
// constant time (a site's key among thousands of siblings).
class MetabaseSnapshot {
 public:
  explicit MetabaseSnapshot(Metabase metabase);

  const Metabase& Get() const { return metabase_; }
  // What Metabase::Find finds; hand-edited files with two keys of one name included.
  MetabaseKey Find(std::string_view path) const;

 private:
  void Index(const MetabaseKey& key, std::string& path);

  Metabase metabase_;
  std::unordered_map<std::string, MetabaseKey> keys_;  // by path in capitals: "/LM/W3SVC/1"
};

class MetabaseCache {
 public:
  explicit MetabaseCache(std::filesystem::path file);
  MetabaseCache(const MetabaseCache&) = delete;
  MetabaseCache& operator=(const MetabaseCache&) = delete;

  const std::filesystem::path& File() const { return file_; }

  // The metabase as the file holds it now (empty when there is no file). Throws EMetabaseError
  // like Metabase::Load.
  std::shared_ptr<const MetabaseSnapshot> Current();

  // Under the file's lock: lets `edit` change a copy of what the file holds now, saves it and
  // keeps it. Nothing is written or kept when `edit` throws.
  void Update(const std::function<void(Metabase&)>& edit);

 private:
  // Caller holds mutex_.
  std::shared_ptr<const MetabaseSnapshot> Refresh();

  std::mutex mutex_;
  const std::filesystem::path file_;
  std::shared_ptr<const MetabaseSnapshot> metabase_;  // null until the file was first read
  std::string bytes_;                                 // what metabase_ was read from or saved as
  MetabaseFileStamp stamp_;
  bool compareBytes_ = false;  // the stamp alone cannot vouch for bytes_
};

// The cache of `file` that the whole process shares; the last few files used stay kept.
std::shared_ptr<MetabaseCache> SharedMetabaseCache(const std::filesystem::path& file);

}  // namespace ivl
