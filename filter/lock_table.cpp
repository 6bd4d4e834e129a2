#include "filter/lock_table.h"

#include <cstdint>
#include <cstring>

namespace ivl {

namespace {
constexpr size_t kHeader = 1 + sizeof(uint32_t);
}  // namespace

TLockTable::TLockTable(const TLockFolders& folders) {
  for (const TLockFolder& folder : folders.Items()) {
    const std::string& key = folder.NameKey();
    if (key.empty()) continue;
    const auto length = static_cast<uint32_t>(key.size());
    char header[kHeader];
    header[0] = folder.Enabled ? 1 : 0;
    std::memcpy(header + 1, &length, sizeof length);
    packed_.append(header, kHeader);
    packed_.append(key);
  }
}

bool TLockKeys::Admits(std::string_view path) const {
  bool admits = false;
  size_t bestLength = 0;
  for (size_t at = 0; at < packed_.size();) {
    const bool enabled = packed_[at] != 0;
    uint32_t length = 0;
    std::memcpy(&length, packed_.data() + at + 1, sizeof length);
    const std::string_view key = packed_.substr(at + kHeader, length);
    at += kHeader + length;
    if (key.size() > bestLength && path.substr(0, key.size()) == key) {
      admits = enabled;
      bestLength = key.size();
    }
  }
  return admits;
}

}  // namespace ivl
