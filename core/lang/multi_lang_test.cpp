/*
 * Tests the language map rules of TMultiLang and the section reading of ReadLangSection through
 * TTestLang. Each test gets a fresh temporary directory and table. dir.Write writes a file and
 * returns its path.
 */
#include "core/lang/multi_lang.h"

#include <string>

#include <gtest/gtest.h>

#include "core/lang/lang_section.h"
#include "core/lang/xml_doc_error.h"
#include "tests/support/temp_dir.h"

namespace ivl {
namespace {

using testing::TempDir;

// A text table with two keys, reading the section "IVLCC".
class TTestLang : public TMultiLang {
 public:
  void LoadLangFile(const std::string& fileName) override {
    const TLangKey keys[] = {{"LID_PathLock", &pathLock}, {"LID_Title", &title}};
    ReadLangSection(fileName, "IVLCC", keys);
  }
  // Starting at "unset" shows that every load overwrites both keys, with "" when a key is missing.
  std::string pathLock = "unset", title = "unset";
};

class MultiLang : public ::testing::Test {
 protected:
  TempDir dir;
  TTestLang lang;
};

// Two DefaultLang elements, an entry named Item, a duplicate English and an entry without
// FileName: each feeds one rule checked in MapRules.
const char kMap[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<LangMap>\n"
    "  <DefaultLang>English</DefaultLang>\n"
    "  <Lang FileName=\"English.xml\">English</Lang>\n"
    "  <Item FileName=\"Chinese.xml\">Chinese</Item>\n"
    "  <Lang FileName=\"English2.xml\">English</Lang>\n"
    "  <Lang>NoFile</Lang>\n"
    "  <DefaultLang>Chinese</DefaultLang>\n"
    "</LangMap>\n";

TEST_F(MultiLang, MapRules) {
  lang.LoadLangMap(dir.Write("LangMap.xml", kMap));
  EXPECT_EQ(lang.DefaultLang(), "Chinese");  // the last DefaultLang wins
  // The four entries are English, Chinese, the second English and NoFile. The DefaultLang elements
  // are not entries.
  ASSERT_EQ(lang.Items().size(), 4u);        // any element name is an entry
  const struct {
    const char* name;
    const char* file;
  } cases[] = {
      {"Chinese", "Chinese.xml"},
      {"English", "English.xml"},  // first match wins
      {"english", ""},             // case counts
      {"NoFile", ""},              // missing attribute
      {"Klingon", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lang.GetLangFileName(c.name), c.file) << c.name;
  // The last DefaultLang, Chinese, resolves through the map to its file.
  EXPECT_EQ(lang.GetLangFileName(lang.DefaultLang()), "Chinese.xml");
}

TEST_F(MultiLang, SecondLoadAppends) {
  const std::string map = dir.Write("LangMap.xml", kMap);
  lang.LoadLangMap(map);
  lang.LoadLangMap(dir.Write("Other.xml", "<m><L FileName=\"f.xml\">French</L></m>"));
  // The first map's four entries plus French.
  EXPECT_EQ(lang.Items().size(), 5u);
  EXPECT_EQ(lang.DefaultLang(), "Chinese");  // no DefaultLang in the second map
  EXPECT_EQ(lang.GetLangFileName("French"), "f.xml");
}

TEST_F(MultiLang, Utf16MapIsRead) {
  // The byte order mark lets encoding_auto detect UTF-16LE.
  std::string utf16 = "\xFF\xFE";  // little-endian byte order mark
  // ASCII plus the two CJK characters, written as UTF-16LE.
  for (const char16_t c : std::u16string(u"<m><DefaultLang>\u4E2D\u6587</DefaultLang></m>")) {
    // Low byte first, then high byte. Every character here fits in one UTF-16 unit.
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>(c >> 8));
  }
  lang.LoadLangMap(dir.Write("u16.xml", utf16));
  // pugixml hands the text back as UTF-8, whatever the file's encoding.
  EXPECT_EQ(lang.DefaultLang(), "\xE4\xB8\xAD\xE6\x96\x87");
}

TEST_F(MultiLang, BadMapsRaise) {
  const struct {
    const char* label;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"not XML", "hello"},
      {"unclosed", "<m><DefaultLang>English</m>"},
      {"binary", std::string("\x00\x01\xFF<\x80", 5)},
      {"entry with elements", "<m><L FileName=\"a\"><b/></L></m>"},
  };
  for (const auto& c : cases) {
    // The same file name is rewritten for each case.
    EXPECT_THROW(lang.LoadLangMap(dir.Write("bad.xml", c.content)), EXMLDocError) << c.label;
  }
  EXPECT_THROW(lang.LoadLangMap((dir.path() / "missing.xml").string()), EXMLDocError);
  // A folder opens but is refused as not a regular file.
  EXPECT_THROW(lang.LoadLangMap(dir.path().string()), EXMLDocError);  // a folder
}

TEST_F(MultiLang, EntriesBeforeABadOneStay) {
  EXPECT_THROW(
      lang.LoadLangMap(dir.Write("m.xml", "<m><L FileName=\"a.xml\">A</L><L>x<y/></L></m>")),
      EXMLDocError);
  // The entry read before the bad one stays in the map.
  EXPECT_EQ(lang.GetLangFileName("A"), "a.xml");
}

TEST_F(MultiLang, LanguageFileRules) {
  const struct {
    const char* label;
    std::string content;
    const char* pathLock;
    const char* title;
  } cases[] = {
      {"both keys",
       "<Lang><IVLCC><LID_PathLock>Locked</LID_PathLock><LID_Title>T</LID_Title></IVLCC></Lang>",
       "Locked", "T"},
      {"other section only", "<Lang><IVLSM><LID_PathLock>x</LID_PathLock></IVLSM></Lang>", "", ""},
      {"key missing", "<Lang><IVLCC><LID_Title>T</LID_Title></IVLCC></Lang>", "", "T"},
      {"key empty", "<Lang><IVLCC><LID_PathLock/><LID_Title></LID_Title></IVLCC></Lang>", "", ""},
      {"CDATA and entities",
       "<Lang><IVLCC><LID_PathLock><![CDATA[<b>]]></LID_PathLock><LID_Title>a&amp;b</LID_Title></"
       "IVLCC></Lang>",
       "<b>", "a&b"},
      {"UTF-8 text", "<L><IVLCC><LID_Title>\xE8\xB7\xAF\xE5\xBE\x91</LID_Title></IVLCC></L>", "",
       "\xE8\xB7\xAF\xE5\xBE\x91"},
  };
  for (const auto& c : cases) {
    // Rewritten for each case. Both keys are set afresh on every load.
    const std::string file = dir.Write("lang.xml", c.content);
    lang.LoadLangFile(file);
    EXPECT_EQ(lang.pathLock, c.pathLock) << c.label;
    EXPECT_EQ(lang.title, c.title) << c.label;
  }
}

TEST_F(MultiLang, KeyWithChildElementsRaises) {
  const std::string content =
      "<Lang><IVLCC><LID_PathLock><b>bold</b></LID_PathLock></IVLCC></Lang>";
  const std::string file = dir.Write("lang.xml", content);
  try {
    lang.LoadLangFile(file);
    // Reached only when no exception was thrown.
    FAIL() << "no error";
  } catch (const EXMLDocError& e) {
    // ElementText raises the bare message, with no file name in front.
    EXPECT_STREQ(e.what(), "Element does not contain a single text node");
  }
  // The file is only read.
  std::ifstream in(file, std::ios::binary);
  // Reading the bytes back shows the loader left the file unchanged.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
}

TEST_F(MultiLang, MissingLanguageFileRaises) {
  // A default language without an entry names the language folder itself.
  EXPECT_THROW(lang.LoadLangFile(dir.path().string() + "/"), EXMLDocError);
  EXPECT_THROW(lang.LoadLangFile((dir.path() / "none.xml").string()), EXMLDocError);
}

}  // namespace
}  // namespace ivl
