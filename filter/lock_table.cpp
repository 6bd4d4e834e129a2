/*
 * Packs the lock folders into one byte buffer and searches it from start to end for the longest
 * folder name that holds a normalized path. The constructor writes each record, and AdmitsNormal
 * reads the records back in the same layout and order. Admits normalizes the path first, so a path
 * with no normal form is refused.
 */
#include "filter/lock_table.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include "base/folder_path.h"

namespace ivl {

namespace {
constexpr size_t kHeader = 1 + sizeof(uint32_t);
}  // namespace

TLockTable::TLockTable(const TLockFolders& folders) {
  for (const TLockFolder& folder : folders.Items()) {
    const std::optional<std::string> name = NormalFolderName(folder.Name());
    if (!name || name->empty()) continue;
    const auto length = static_cast<uint32_t>(name->size());
    char header[kHeader];
    header[0] = folder.Enabled ? 1 : 0;
    // memcpy writes the length in this machine's byte order at an unaligned offset, and
    // AdmitsNormal reads it back the same way. The buffer is therefore read only by code in this
    // process.
    std::memcpy(header + 1, &length, sizeof length);
    packed_.append(header, kHeader);
    packed_.append(*name);
  }
}

bool TLockTable::Admits(std::string_view path) const {
  std::string scratch;
  const std::optional<std::string_view> normal = NormalPathView(path, scratch);
  return normal && AdmitsNormal(*normal);
}

bool TLockKeys::AdmitsNormal(std::string_view normalPath) const {
  bool admits = false;
  size_t bestLength = 0;
  for (size_t at = 0; at < packed_.size();) {
    const bool enabled = packed_[at] != 0;
    uint32_t length = 0;
    std::memcpy(&length, packed_.data() + at + 1, sizeof length);
    const std::string_view name = packed_.substr(at + kHeader, length);
    // The next record begins right after this name, so the loop ends exactly at packed_.size()
    // when the records are whole.
    at += kHeader + length;
    // Every folder that holds the path is a component prefix of it: the longer, the deeper.
    if (name.size() > bestLength && InFolder(name, normalPath)) {
      admits = enabled;
      bestLength = name.size();
    }
  }
  return admits;
}

}  // namespace ivl
