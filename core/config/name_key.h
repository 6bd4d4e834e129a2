// The one rule by which the configuration model compares names: the argument is trimmed and
// upper-cased, the stored name only upper-cased (never trimmed), and the first match in list
// order wins. Stored names keep their upper-cased key next to them, computed when the name is
// set, so look-ups never write and may run on many threads at once.
#pragma once

#include <string>
#include <string_view>

namespace ivl {

// Key of a stored name: upper-cased by code point, blanks kept.
std::string StoredNameKey(std::string_view name);
// Key of a look-up argument: trimmed (codes <= blank at both ends), then upper-cased.
std::string LookupKey(std::string_view argument);

// A name together with its key. Assigning the name recomputes the key.
class TNameWithKey {
 public:
  TNameWithKey() = default;
  explicit TNameWithKey(std::string_view name) { Set(name); }

  const std::string& Name() const { return name_; }
  const std::string& Key() const { return key_; }
  void Set(std::string_view name);

 private:
  std::string name_;
  std::string key_;
};

}  // namespace ivl
