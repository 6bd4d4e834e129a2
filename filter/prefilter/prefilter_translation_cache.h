// What the prefilter's translation made of each pattern (the expressions it stands on, or none:
// filter/pattern_prefilter.cpp), kept in a file in the cache folder beside the compiled databases,
// so that a start whose patterns were translated before translates none of them again. An entry
// is found by the pattern's whole text, so a changed rule misses and is translated afresh. The
// file holds the results of this very build of the translation (its build id names the file and
// is in it): another build's are never used. A file damaged anywhere (its checksum), not this
// user's own, or writable by others is not trusted: its patterns are translated again and the
// file is written anew.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ivl {

class TTranslationCache {
 public:
  // What the translation makes of one pattern: its expressions; none when it has no expression.
  using TTranslate = std::function<std::vector<std::string>(std::string_view pattern)>;

  // Reads the file of this build in Folder; without a folder (or a build id) nothing is kept.
  explicit TTranslationCache(const std::string& folder);
  TTranslationCache(const TTranslationCache&) = delete;
  TTranslationCache& operator=(const TTranslationCache&) = delete;
  ~TTranslationCache();

  // The expressions of each of Patterns: the file's, else Translate's (kept for the file). An
  // empty pattern has no expressions and is not kept.
  std::vector<std::vector<std::string>> Expressions(const std::vector<std::string_view>& patterns,
                                                    const TTranslate& translate);

  // Writes the file when a pattern was translated: the entries asked for here first, then the
  // others the file held (up to a bound), so that the sites of a host share one file. Whole or
  // not at all; a file that cannot be written is only traced.
  void Save();

  // How many patterns Expressions found in the file, and how many it translated.
  size_t Found() const { return found_; }
  size_t Translated() const { return translated_; }

  // The file this cache reads and writes; empty when it keeps nothing.
  const std::string& FileName() const { return fileName_; }

 private:
  void Read();

  std::string folder_;
  std::string fileName_;
  std::string text_;  // the file as read; the views of Read_ point into it
  std::unordered_map<std::string_view, std::vector<std::string_view>> read_;
  // What this cache translated itself (node keys stay where they are).
  std::unordered_map<std::string, std::vector<std::string>> made_;
  // Every pattern asked for, in order (views into Text_ or Made_'s keys).
  std::vector<std::string_view> asked_;
  size_t found_ = 0;
  size_t translated_ = 0;
};

// The GNU build id of the loaded object that holds the translation, in hexadecimal; empty when
// it has none.
std::string TranslationBuildId();

}  // namespace ivl
