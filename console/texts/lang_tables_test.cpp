/*
 * Checks the ivlcc and ivlsm text tables against their built-in defaults, the shipped English and
 * Chinese files, and small files written to a temporary folder. The texts are global strings, so
 * the fixture resets both tables before and after each test; otherwise a loaded file would leak
 * its texts into the next test. Each test builds its own loaders, which fill the globals. Error
 * cases check both the thrown EXMLDocError and what the globals hold afterwards.
 */
#include <string>

#include <gtest/gtest.h>

#include "console/texts/lang_ivlcc.h"
#include "console/texts/lang_ivlsm.h"
#include "core/lang/xml_doc_error.h"
#include "tests/support/temp_dir.h"

namespace ivl {
namespace {

class LangTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ivlcc::ResetTexts();
    ivlsm::ResetTexts();
    // Stops the test early when the temporary folder has no path, since Write would have nowhere
    // to put its files.
    ASSERT_FALSE(dir_.path().empty());
  }
  void TearDown() override {
    ivlcc::ResetTexts();
    ivlsm::ResetTexts();
  }
  std::string Write(const std::string& name, const std::string& xml) {
    return dir_.Write(name, xml);
  }
  testing::TempDir dir_;
};

// Most defaults equal the key name, but some ivlcc ones differ: "OK", an empty about text, and
// altered names such as "LID_BufferOverflow".
TEST_F(LangTablesTest, DefaultsAreTheKeyNamesExceptTheListedOnes) {
  EXPECT_EQ(ivlcc::LID_OK, "OK");
  EXPECT_EQ(ivlcc::LID_AboutContent, "");
  EXPECT_EQ(ivlcc::LID_BufferOverflowProtect, "LID_BufferOverflow");
  EXPECT_EQ(ivlcc::LID_StopProtect, "LID_Stop_Protect");
  EXPECT_EQ(ivlcc::LID_EverydayUpdate, "LID_Everyday");
  EXPECT_EQ(ivlcc::LID_WeeklyUpdate, "LID_Weekly");
  EXPECT_EQ(ivlcc::LID_LastUpdateDttm, "LastUpdateDttm");
  EXPECT_EQ(ivlcc::LID_CheckUpdateFreq, "CheckUpdateFreq");
  EXPECT_EQ(ivlcc::LID_Confirm, "LID_Confirm");
  EXPECT_EQ(ivlsm::LID_Time, "LID_Time");
  EXPECT_EQ(ivlsm::LID_OverrideInsDlgInsBtnCaption, "LID_OverrideInsDlgInsBtnCaption");
}

TEST_F(LangTablesTest, ShippedFilesLoadThroughTheMap) {
  TMultiLangIVLCC cc;
  TMultiLangIVLSM sm;
  const std::string dir = IVL_CONSOLE_LANGUAGE_DIR;
  // Both loaders read the same map, which names the default language and gives a file name per
  // language; each file name is joined to dir.
  cc.LoadLangMap(dir + "LangMap.xml");
  sm.LoadLangMap(dir + "LangMap.xml");
  EXPECT_EQ(cc.DefaultLang(), "English");
  cc.LoadLangFile(dir + cc.GetLangFileName(cc.DefaultLang()));
  sm.LoadLangFile(dir + sm.GetLangFileName(sm.DefaultLang()));
  EXPECT_EQ(ivlcc::LID_OK, "OK");
  EXPECT_EQ(ivlcc::LID_Confirm, "Yes");
  EXPECT_EQ(ivlsm::LID_Time, "Time");
  EXPECT_EQ(ivlcc::GetFilterTypeText("C07"), "SQL injection");

  const std::string chinese = cc.GetLangFileName("Chinese");
  ASSERT_FALSE(chinese.empty());
  // Loading a second file over the first replaces the texts, so the checks below see the Chinese
  // ones.
  cc.LoadLangFile(dir + chinese);
  sm.LoadLangFile(dir + chinese);
  EXPECT_EQ(ivlcc::LID_Cancel, "取消");
  EXPECT_EQ(ivlsm::LID_WebSite, "網站");
  EXPECT_EQ(ivlcc::GetFilterTypeText("C07"), "SQL 隱碼攻擊");
}

// Every key of both tables has a text of its own in both shipped languages.
TEST_F(LangTablesTest, ShippedFilesHaveATextForEveryKey) {
  // These counts fix the size of each key list, so a text added without its Keys() entry, or an
  // entry without its text, fails here.
  EXPECT_EQ(ivlcc::Keys().size(), 129u);
  EXPECT_EQ(ivlsm::Keys().size(), 122u);
  const std::string dir = IVL_CONSOLE_LANGUAGE_DIR;
  for (const char* file : {"Console_English.xml", "Console_Chinese.xml"}) {
    TMultiLangIVLCC cc;
    TMultiLangIVLSM sm;
    cc.LoadLangFile(dir + file);
    sm.LoadLangFile(dir + file);
    for (const auto keys : {ivlcc::Keys(), ivlsm::Keys()}) {
      for (const TLangKey& key : keys) {
        EXPECT_FALSE(key.Text->empty()) << file << " " << key.Name;
        // An empty text shows a key absent from the file; a text equal to the key name shows one
        // left untranslated.
        EXPECT_NE(*key.Text, key.Name) << file;
      }
    }
  }
}

// LID_OK appears only under another section, so IVLCC is absent and every ivlcc text becomes empty
// rather than keeping its default.
TEST_F(LangTablesTest, MissingSectionEmptiesEveryText) {
  const std::string file =
      Write("none.xml", "<Language><Other><LID_OK>x</LID_OK></Other></Language>");
  TMultiLangIVLCC cc;
  cc.LoadLangFile(file);
  EXPECT_EQ(ivlcc::LID_OK, "");
  EXPECT_EQ(ivlcc::LID_Confirm, "");
  EXPECT_EQ(ivlcc::LID_LastUpdateDttm, "");
  EXPECT_EQ(ivlsm::LID_Time, "LID_Time");  // the other table is not touched
  TMultiLangIVLSM sm;
  sm.LoadLangFile(file);
  EXPECT_EQ(ivlsm::LID_Time, "");
  EXPECT_EQ("" + ivlsm::LID_SaveBtnHint + "?", "?");
}

// Reading stops at LID_Type, whose element holds <b>. The keys before it get the file's text
// (LID_Time is empty from <LID_Time/>), while LID_Type and the keys after it keep their defaults.
TEST_F(LangTablesTest, KeyWithChildElementsStopsTheReadingThere) {
  const std::string file =
      Write("bad.xml",
            "<L><IVLSM><LID_MainFormCaption>Log</LID_MainFormCaption>"
            "<LID_WebSite>Site</LID_WebSite><LID_Time/>"
            "<LID_RemoteIP>Client</LID_RemoteIP>"
            "<LID_Type><b>bold</b></LID_Type><LID_Message>M</LID_Message></IVLSM></L>");
  TMultiLangIVLSM sm;
  try {
    sm.LoadLangFile(file);
    FAIL() << "no error";
  } catch (const EXMLDocError& error) {
    EXPECT_STREQ(error.what(), "Element does not contain a single text node");
  }
  EXPECT_EQ(ivlsm::LID_MainFormCaption, "Log");
  EXPECT_EQ(ivlsm::LID_WebSite, "Site");
  EXPECT_EQ(ivlsm::LID_Time, "");
  EXPECT_EQ(ivlsm::LID_RemoteIP, "Client");
  EXPECT_EQ(ivlsm::LID_Type, "LID_Type");
  EXPECT_EQ(ivlsm::LID_Message, "LID_Message");
}

TEST_F(LangTablesTest, MissingFileRaises) {
  TMultiLangIVLCC cc;
  EXPECT_THROW(cc.LoadLangFile(dir_.File("missing.xml")), EXMLDocError);
  // The failed load leaves the defaults, so LID_OK is still "OK".
  EXPECT_EQ(ivlcc::LID_OK, "OK");
}

TEST_F(LangTablesTest, FilterTypeTextByExactCode) {
  const std::string file =
      Write("types.xml",
            "<L><IVLCC><LID_IVL_FILTER_TYPE_STR_BO>bo</LID_IVL_FILTER_TYPE_STR_BO>"
            "<LID_IVL_FILTER_TYPE_STR_DIRECTORY_TRANSVERSAL>trav"
            "</LID_IVL_FILTER_TYPE_STR_DIRECTORY_TRANSVERSAL>"
            "<LID_IVL_FILTER_TYPE_STR_ENCODING_ABUSE>enc</LID_IVL_FILTER_TYPE_STR_ENCODING_ABUSE>"
            "</IVLCC></L>");
  TMultiLangIVLCC cc;
  cc.LoadLangFile(file);
  struct Case {
    const char* code;
    const char* text;
  };
  // Codes must match exactly. C01, C09 and C10 find their texts, and C02 is empty because this
  // file lacks its key. Lower case, added blanks, unknown codes and the empty code all give the
  // empty text too.
  for (const Case& c : {Case{"C01", "bo"}, Case{"C09", "trav"}, Case{"C10", "enc"}, Case{"C02", ""},
                        Case{"C00", ""}, Case{"c01", ""}, Case{" C01", ""}, Case{"C01 ", ""},
                        Case{"C08", ""}, Case{"", ""}}) {
    EXPECT_EQ(ivlcc::GetFilterTypeText(c.code), c.text) << c.code;
  }
}

}  // namespace
}  // namespace ivl
