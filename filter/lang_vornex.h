// The filter's text table read from its language files: "Language/LangMapISAPI.xml" beside the
// library names the files; the default language's file gives the 40 texts of section
// "CV_VORNEX".
#pragma once

#include <string>

#include "core/lang/multi_lang.h"
#include "filter/filter_texts.h"

namespace ivl {

class TMultiLangVornex final : public TMultiLang {
 public:
  explicit TMultiLangVornex(TFilterTexts& texts) : texts_(texts) {}

  // Every key of the table from the file's "CV_VORNEX" section (missing ones empty).
  void LoadLangFile(const std::string& fileName) override;

 private:
  TFilterTexts& texts_;
};

inline constexpr const char* kFilterLangMap = "Language/LangMapISAPI.xml";
inline constexpr const char* kFilterLangFolder = "Language/";
inline constexpr const char* kFilterTextSection = "CV_VORNEX";

// Loads the map under ModulePath and the default language's file into Texts. Raises the XML
// reader's error (EXMLDocError) when the map or the file is missing or malformed, or when the
// default language has no entry.
void LoadLanguage(const std::string& modulePath, TFilterTexts& texts);

}  // namespace ivl
