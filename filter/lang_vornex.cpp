/*
 * Fills the filter's text table from its language files: LoadLanguage reads the map under the
 * module folder, takes the default language's file name from it, and LoadLangFile reads that
 * file's section into the table.
 */
#include "filter/lang_vornex.h"

#include <array>

#include "core/diag/debug_trace.h"
#include "core/lang/lang_section.h"

namespace ivl {

void TMultiLangVornex::LoadLangFile(const std::string& fileName) {
  std::array<TLangKey, kTextCount> keys{};
  for (size_t i = 0; i < kTextCount; ++i) {
    // Key i writes into slot i, so kTextKeys must list its names in TextId order.
    keys[i] = TLangKey{kTextKeys[i].data(), &texts_.text[i]};
  }
  ReadLangSection(fileName, kFilterTextSection, keys);
}

void LoadLanguage(const std::string& modulePath, TFilterTexts& texts) {
  TMultiLangVornex lang(texts);
  const std::string mapFile = modulePath + kFilterLangMap;
  DebugOut("LoadLangMap: {}", mapFile);
  lang.LoadLangMap(mapFile);
  const std::string langFile =
      modulePath + kFilterLangFolder + lang.GetLangFileName(lang.DefaultLang());
  DebugOut("LoadLangFile: {}", langFile);
  lang.LoadLangFile(langFile);
}

}  // namespace ivl
