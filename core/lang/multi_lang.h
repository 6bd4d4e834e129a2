// The language map: which XML file holds each language's texts, and the default language.
// Each text table derives from TMultiLang and reads its own section in LoadLangFile.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ivl {

struct TLangMapItem {
  std::string FileName;
  std::string Name;
};

class TMultiLang {
 public:
  TMultiLang() = default;
  TMultiLang(const TMultiLang&) = delete;
  TMultiLang& operator=(const TMultiLang&) = delete;
  virtual ~TMultiLang() = default;

  // Reads the children of the map's document element in order: "DefaultLang" sets DefaultLang
  // (the last one wins); every other child appends an entry (its text, its "FileName" attribute
  // or ""). Entries of earlier calls stay. Raises EXMLDocError for a missing or malformed file,
  // or an entry that holds anything but text (entries before it stay).
  void LoadLangMap(const std::string& fileName);

  // FileName of the first entry whose Name equals Name exactly (case counts); "" when none does.
  std::string GetLangFileName(std::string_view name) const;

  // Each text table reads its own section of the language file.
  virtual void LoadLangFile(const std::string& fileName) = 0;

  const std::string& DefaultLang() const { return defaultLang_; }
  const std::vector<TLangMapItem>& Items() const { return items_; }

 private:
  std::string defaultLang_;
  std::vector<TLangMapItem> items_;
};

}  // namespace ivl
