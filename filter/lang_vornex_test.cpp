// The filter's text table: the shipped language files and map, and how a file with missing,
// reordered or extra parts loads.
#include "filter/lang_vornex.h"

#include <set>

#include <gtest/gtest.h>

#include "filter/filter_test_harness.h"

namespace ivl::test {
namespace {

// The nine type-name texts of the table, which each shipped file must give as pairwise different
// strings.
constexpr TextId kTypeTexts[] = {
    LID_IVL_FILTER_TYPE_STR_BO,
    LID_IVL_FILTER_TYPE_STR_DIR,
    LID_IVL_FILTER_TYPE_STR_EXPLOIT,
    LID_IVL_FILTER_TYPE_STR_DIRECTORY_TRANSVERSAL,
    LID_IVL_FILTER_TYPE_STR_ENCODING_ABUSE,
    LID_IVL_FILTER_TYPE_STR_KW,
    LID_IVL_FILTER_TYPE_STR_METHOD,
    LID_IVL_FILTER_TYPE_STR_SC,
    LID_IVL_FILTER_TYPE_STR_SQL,
};

std::string ShippedLanguageDir() { return std::string(IVL_FILTER_DIR) + "/Language/"; }

// Reads one language file directly, without any map, into a table whose texts all start empty.
TFilterTexts LoadFile(const std::string& fileName) {
  TFilterTexts texts;
  TMultiLangVornex(texts).LoadLangFile(fileName);
  return texts;
}

TEST(LangVornex, ShippedFilesHoldEveryKeyOnce) {
  for (const char* name : {"English.xml", "TraditionalChinese.xml"}) {
    SCOPED_TRACE(name);
    const std::string file = ShippedLanguageDir() + name;
    const std::string xml = ReadFile(file);
    size_t elements = 0;
    // Counts every opening tag beginning "<LID_"; closing tags begin "</" and are not counted, and
    // ++at moves the search past each hit.
    for (size_t at = 0; (at = xml.find("<LID_", at)) != std::string::npos; ++at) ++elements;
    EXPECT_EQ(elements, size_t{kTextCount});  // no key twice, none misspelt beside the right one
    for (const std::string_view key : kTextKeys) {
      const std::string open = "<" + std::string(key) + ">";
      const size_t first = xml.find(open);
      EXPECT_NE(first, std::string::npos) << key;
      // Searching again from one past the first hit finds any second copy of the same opening tag.
      EXPECT_EQ(xml.find(open, first + 1), std::string::npos) << key;
    }
    const TFilterTexts texts = LoadFile(file);
    for (size_t i = 0; i < kTextCount; ++i) EXPECT_FALSE(texts.text[i].empty()) << kTextKeys[i];
    // Filter codes are found by comparing type texts, so no two may be equal.
    std::set<std::string> types;
    for (const TextId id : kTypeTexts) types.insert(texts[id]);
    // The set drops equal strings, so its size is nine only when every type text differs.
    EXPECT_EQ(types.size(), std::size(kTypeTexts));
  }
}

// English, as the console's shipped map: the records the filter writes are read in the console's
// language.
TEST(LangVornex, ShippedMapDefaultsToEnglish) {
  TFilterTexts texts;
  // The trailing slash is needed because LoadLanguage joins the module path and the map's relative
  // path with no delimiter of its own.
  LoadLanguage(std::string(IVL_FILTER_DIR) + "/", texts);
  EXPECT_EQ(texts[LID_IVL_FILTER_TYPE_STR_KW], "Keyword");
  const TFilterTexts english = LoadFile(ShippedLanguageDir() + "English.xml");
  // Comparing whole tables shows the map chose English.xml, not just that one text happens to
  // match.
  EXPECT_EQ(texts.text, english.text);
}

struct FileCase {
  const char* name;
  const char* xml;
  // Expected texts by key; every other key is empty.
  std::vector<std::pair<TextId, const char*>> texts;
};

TEST(LangVornex, FileShapes) {
  // Each case is written to the same file in turn; every key not in its expected list must come
  // out empty.
  const FileCase cases[] = {
      {"KeysInAnotherOrder",
       "<L><CV_VORNEX><LID_IVL_FILTER_TYPE_STR_SQL>S</LID_IVL_FILTER_TYPE_STR_SQL>"
       "<LID_PathLock>P</LID_PathLock></CV_VORNEX></L>",
       {{LID_PathLock, "P"}, {LID_IVL_FILTER_TYPE_STR_SQL, "S"}}},
      {"MissingSqlTypeIsEmpty",
       "<L><CV_VORNEX><LID_IVL_FILTER_TYPE_STR_KW>K</LID_IVL_FILTER_TYPE_STR_KW></CV_VORNEX></L>",
       {{LID_IVL_FILTER_TYPE_STR_KW, "K"}}},
      {"EmptyElementIsEmpty", "<L><CV_VORNEX><LID_PathLock/></CV_VORNEX></L>", {}},
      {"MissingSectionGivesEmptyTexts", "<L><IVLCC><LID_PathLock>P</LID_PathLock></IVLCC></L>", {}},
      {"NamesCompareWithCase",
       "<L><cv_vornex><LID_PathLock>P</LID_PathLock></cv_vornex>"
       "<CV_VORNEX><lid_pathlock>p</lid_pathlock></CV_VORNEX></L>",
       {}},
  };
  TempDir dir;
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.File("lang.xml"), c.xml);
    TFilterTexts texts;
    // Seeding each slot with a non-empty text shows that LoadLangFile also overwrites keys the
    // file lacks, leaving them empty.
    for (std::string& text : texts.text) text = "built-in";
    TMultiLangVornex(texts).LoadLangFile(dir.File("lang.xml"));
    TFilterTexts expected;
    for (const auto& [id, text] : c.texts) expected[id] = text;
    EXPECT_EQ(texts.text, expected.text);
  }
}

TEST(LangVornex, DefaultLanguageWithoutEntryFails) {
  TempDir dir;
  fs::create_directory(dir.path() / "Language");
  // The default "english" differs only in case from the single entry "English", and the test
  // expects that to count as no entry.
  WriteFile(dir.File("Language/LangMapISAPI.xml"),
            "<Map><DefaultLang>english</DefaultLang><L FileName=\"English.xml\">English</L></Map>");
  // The language file itself is well formed, so the expected throw comes from the default
  // language's missing entry, not from this file.
  WriteFile(dir.File("Language/English.xml"), "<L><CV_VORNEX/></L>");
  TFilterTexts texts;
  EXPECT_ANY_THROW(LoadLanguage(dir.path().string() + "/", texts));
}

}  // namespace
}  // namespace ivl::test
