/*
 * Tests RuleEditing against the fixture's metabase and a configuration that holds only site 1,
 * which gets one lock folder before the editor is created and selects it. Each test drives the
 * editor's commands and then reads the result back, either from the model through Site() or from
 * the written file through Saved(), so the checks cover the model state the commands leave and not
 * only the rows they return. A parameterised case runs Uncheck All, Save and Check All for each
 * rule type, and two tests cover saving, one of them to a folder that does not exist.
 */
#include "console/app/config/rule_editing.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "console/app/config/config_test_fixture.h"
#include "tests/support/case_name.h"

namespace ivl {
namespace {

class RuleEditingTest : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    // Only site 1 has a record before selection, so site 2 can show the defaults. The folder is
    // stored upper-cased so that AddFolder's lookup is checked against a padded name in other
    // letter case.
    TSiteSecure& site = config_.AddSite("1", "");
    site.LockFolders.FindOrAdd("/SRV/ONE");
    editing_ = std::make_unique<RuleEditing>(Environment());
    // Selecting after the folder exists means the editor starts unmodified, with that folder as
    // row 0.
    editing_->SelectSite({"1", "localhost", false});
  }
  TSiteSecure& Site() { return *config_.FindSiteName("1"); }
  std::unique_ptr<RuleEditing> editing_;
};

TEST_F(RuleEditingTest, ASiteWithoutARecordGetsOneWithTheDefaults) {
  // Selecting site 2 creates its record; the counts and rows below are what the defaults give: ten
  // SQL-injection patterns, and CMD.EXE as keyword row 1, watching URL and query only.
  editing_->SelectSite({"2", "Shop Front", false});
  const TSiteSecure* two = config_.FindSiteName("2");
  ASSERT_NE(two, nullptr);
  EXPECT_TRUE(two->Enabled);
  EXPECT_EQ(two->FilterType, ftProtect);
  EXPECT_EQ(editing_->Rows(RuleType::kSqlInjection).size(), 10u);
  EXPECT_EQ(editing_->Rows(RuleType::kKeyword)[1],
            (RuleRow{"CMD.EXE", true, {true, true, false, false}, 0}));
  // Creating a default record does not count as an edit.
  EXPECT_FALSE(editing_->Modified());
  editing_->SelectNone();
  EXPECT_TRUE(editing_->Rows(RuleType::kKeyword).empty());
}

TEST_F(RuleEditingTest, BufferOverflowRowsTwoAndThreeShowThePostAndHeaderRecords) {
  // Setting the stored records directly and then reading display rows checks the swap that
  // BufferOverflowRecord makes: Post shows at row 2 and Header at row 3.
  Site().BufferOverflows.Post = {111, true};
  Site().BufferOverflows.Header = {222, false};
  const std::vector<RuleRow> rows = editing_->Rows(RuleType::kBufferOverflow);
  ASSERT_EQ(rows.size(), 14u);
  EXPECT_EQ(rows[2], (RuleRow{"Maximum Post Query Length Allowed", true, {}, 111}));
  EXPECT_EQ(rows[3], (RuleRow{"Maximum Header Length Allowed", false, {}, 222}));
  EXPECT_EQ(rows[0].text, "Maximum URL Length Allowed");
  EXPECT_EQ(rows[13].text, "Maximum If-None-Match Length Allowed");

  struct Case {
    int32_t typed, stored;
  };
  // Each typed value is clamped to 0..65535 and stored in the Post record through display row 2;
  // the Header record must stay 222 throughout.
  for (const Case c :
       {Case{0, 0}, Case{65535, 65535}, Case{70000, 65535}, Case{-5, 0}, Case{4096, 4096}}) {
    editing_->SetLimit(2, c.typed);
    EXPECT_EQ(Site().BufferOverflows.Post.MaxSize, c.stored) << c.typed;
  }
  EXPECT_EQ(Site().BufferOverflows.Header.MaxSize, 222);
  // Row 3 reaches the Header record, which was disabled.
  editing_->SetChecked(RuleType::kBufferOverflow, 3, true);
  EXPECT_TRUE(Site().BufferOverflows.Header.Enabled);
  EXPECT_TRUE(editing_->Modified());
}

TEST_F(RuleEditingTest, NewPatternAndMethodRows) {
  // Blank text, an existing keyword or method padded and in other letter case, and any text for
  // the folder list (which only AddFolder fills) are all refused, and Add then returns -1 without
  // adding.
  EXPECT_FALSE(editing_->CanAdd(RuleType::kKeyword, "   "));
  EXPECT_FALSE(editing_->CanAdd(RuleType::kKeyword, " cmd.exe "));
  EXPECT_FALSE(editing_->CanAdd(RuleType::kHttpMethod, " get "));
  EXPECT_EQ(editing_->Add(RuleType::kHttpMethod, " get "), -1);
  EXPECT_FALSE(editing_->CanAdd(RuleType::kLockFolder, "/x"));

  // The default keyword list has four entries, rows 0 to 3, so the trimmed new keyword lands at
  // row 4 with all flags on.
  const int keyword = editing_->Add(RuleType::kKeyword, "  evil[0-9]+ ");
  EXPECT_EQ(keyword, 4);
  EXPECT_EQ(editing_->Rows(RuleType::kKeyword)[4],
            (RuleRow{"evil[0-9]+", true, {true, true, true, true}, 0}));
  const int sql = editing_->Add(RuleType::kSqlInjection, "drop table");
  EXPECT_EQ(editing_->Rows(RuleType::kSqlInjection)[static_cast<size_t>(sql)],
            (RuleRow{"drop table", true, {true, true, true, true}, 0}));
  // The method comes back upper-cased and unchecked.
  const int method = editing_->Add(RuleType::kHttpMethod, " patch ");
  EXPECT_EQ(editing_->Rows(RuleType::kHttpMethod)[static_cast<size_t>(method)],
            (RuleRow{"PATCH", false, {}, 0}));
  EXPECT_TRUE(editing_->Modified());
}

TEST_F(RuleEditingTest, AFolderTheSiteHasSelectsItsRowInsteadOfAddingOne) {
  // Padded, lower-cased text finds "/SRV/ONE", so the existing row 0 is returned and nothing is
  // added.
  const RuleEditing::FolderRow again = editing_->AddFolder("  /srv/one ");
  EXPECT_EQ(again.row, 0);
  EXPECT_FALSE(again.added);
  EXPECT_EQ(Site().LockFolders.Count(), 1);
  const RuleEditing::FolderRow added = editing_->AddFolder("/srv/other");
  EXPECT_EQ(added.row, 1);
  EXPECT_TRUE(added.added);
  EXPECT_EQ(editing_->Rows(RuleType::kLockFolder)[1], (RuleRow{"/srv/other", true, {}, 0}));
  // Folder names keep what was typed, leading space included.
  editing_->SetFolder(1, " /srv/changed");
  EXPECT_EQ(Site().LockFolders.Get(1)->Name(), " /srv/changed");
  // Deleting row 0 moves the changed folder up to row 0.
  editing_->Delete(RuleType::kLockFolder, 0);
  ASSERT_EQ(Site().LockFolders.Count(), 1);
  EXPECT_EQ(Site().LockFolders.Get(0)->Name(), " /srv/changed");
}

TEST_F(RuleEditingTest, EditsGoStraightIntoTheModel) {
  // An empty pattern is accepted as typed.
  editing_->SetPattern(RuleType::kKeyword, 0, "");
  EXPECT_EQ(editing_->Rows(RuleType::kKeyword)[0].text, "");
  editing_->SetFlag(RuleType::kSqlInjection, 2, PatternFlag::kHeaders, true);
  EXPECT_TRUE(Site().SqlinjectionFilters.Get(2)->Headers);
  editing_->SetFlag(RuleType::kSqlInjection, 2, PatternFlag::kUrl, false);
  EXPECT_FALSE(Site().SqlinjectionFilters.Get(2)->URL);
  // Switch rows map to fields in display order: row 3 is PostData and row 0 is URL.
  editing_->SetChecked(RuleType::kDirectoryTraversal, 3, true);
  EXPECT_TRUE(Site().DirectoryTransversal.DirectoryPostData);
  editing_->SetChecked(RuleType::kEncodingAbuse, 0, false);
  EXPECT_FALSE(Site().EncodingAbuse.EncodingURL);
  editing_->SetChecked(RuleType::kShellCode, 3, true);
  EXPECT_TRUE(Site().ShellCode.PostData);
  // Deleting method row 0 moves the default list up, leaving POST first.
  editing_->SetChecked(RuleType::kHttpMethod, 2, true);
  EXPECT_TRUE(Site().HTTPMethods.Get(2)->Enabled);
  editing_->Delete(RuleType::kHttpMethod, 0);
  EXPECT_EQ(Site().HTTPMethods.Get(0)->Name(), "POST");
  // Out of range: nothing happens.
  editing_->SetChecked(RuleType::kKeyword, 99, true);
  editing_->Delete(RuleType::kKeyword, 99);
  // Row 14 is one past the last buffer-overflow row and is ignored.
  editing_->SetLimit(14, 5);
  // Still the four default keywords: neither the check nor the delete at row 99 added or removed
  // anything.
  EXPECT_EQ(Site().KeywordFilters.Count(), 4);
}

struct CheckAllCase {
  const char* name;
  RuleType type;
  bool checkAllChanges;  // Check All sets every row
};
// Names each parameter in test output by its type's number.
void PrintTo(const CheckAllCase& c, std::ostream* os) {
  *os << "type " << static_cast<int>(c.type);
}

class CheckAllTest : public RuleEditingTest, public ::testing::WithParamInterface<CheckAllCase> {};

TEST_P(CheckAllTest, CheckAllAndUncheckAllPerType) {
  const RuleType type = GetParam().type;
  // Unchecking first gives a known all-false state, so the effect of Check All can be seen for
  // each type.
  editing_->UncheckAll(type);
  for (const RuleRow& row : editing_->Rows(type)) EXPECT_FALSE(row.checked) << row.text;
  // The limits are read after Uncheck All, to be compared once Check All has run.
  const std::vector<RuleRow> limits = editing_->Rows(RuleType::kBufferOverflow);

  // Saving clears modified_, so the check after Check All shows that Check All marks the editor
  // modified even for the types it leaves unchanged.
  editing_->Save();
  ASSERT_FALSE(editing_->Modified());
  editing_->CheckAll(type);
  EXPECT_TRUE(editing_->Modified());
  for (const RuleRow& row : editing_->Rows(type))
    EXPECT_EQ(row.checked, GetParam().checkAllChanges) << row.text;
  // Uncheck all keeps the limits.
  for (size_t r = 0; r < limits.size(); ++r)
    EXPECT_EQ(editing_->Rows(RuleType::kBufferOverflow)[r].maxSize, limits[r].maxSize);
}

// Buffer overflow and shell code stay unchecked after Check All; every other type ends fully
// checked.
INSTANTIATE_TEST_SUITE_P(
    Types, CheckAllTest,
    ::testing::Values(CheckAllCase{"SqlInjection", RuleType::kSqlInjection, true},
                      CheckAllCase{"Keyword", RuleType::kKeyword, true},
                      CheckAllCase{"HttpMethod", RuleType::kHttpMethod, true},
                      CheckAllCase{"DirectoryTraversal", RuleType::kDirectoryTraversal, true},
                      CheckAllCase{"EncodingAbuse", RuleType::kEncodingAbuse, true},
                      CheckAllCase{"BufferOverflowUnchanged", RuleType::kBufferOverflow, false},
                      CheckAllCase{"ShellCodeUnchanged", RuleType::kShellCode, false},
                      CheckAllCase{"LockFolder", RuleType::kLockFolder, true}),
    ivl::testing::CaseName());

TEST_F(RuleEditingTest, SaveWritesTheWholeModelAndCommitsOnlyWhenEdited) {
  // A save without edits still writes the file, but the site's Modified stays false and its
  // DomainName empty.
  ActionOutcome outcome = editing_->Save();
  EXPECT_TRUE(outcome.Ok()) << outcome.Text();
  EXPECT_TRUE(outcome.saved);
  EXPECT_FALSE(Saved()->FindSiteName("1")->Modified);
  EXPECT_EQ(Saved()->FindSiteName("1")->DomainName, "");

  // A pattern the filter cannot compile is saved as typed.
  editing_->SetPattern(RuleType::kKeyword, 0, "(unclosed");
  // After an edit the site is committed: Modified is set and DomainName comes from the selected
  // row's comment, localhost.
  outcome = editing_->Save();
  EXPECT_TRUE(outcome.saved);
  EXPECT_FALSE(editing_->Modified());
  const auto saved = Saved();
  EXPECT_TRUE(saved->FindSiteName("1")->Modified);
  EXPECT_EQ(saved->FindSiteName("1")->DomainName, "localhost");
  EXPECT_EQ(saved->FindSiteName("1")->KeywordFilters.Get(0)->Name(), "(unclosed");
}

TEST_F(RuleEditingTest, AFailedSaveKeepsTheEditsPending) {
  ConfigEnvironment env = Environment();
  // The file cannot be created inside a folder that does not exist, so the write fails.
  env.configFileName = dir_.File("missing/config.dat");
  RuleEditing editing(env);
  editing.SelectSite({"1", "localhost", false});
  editing.Add(RuleType::kKeyword, "secret");
  const ActionOutcome outcome = editing.Save();
  EXPECT_FALSE(outcome.saved);
  EXPECT_NE(outcome.Text().find("was not saved: Cannot create file"), std::string::npos)
      << outcome.Text();
  // The edit stays pending in the editor and in the model, and no file appears.
  EXPECT_TRUE(editing.Modified());
  EXPECT_NE(Site().KeywordFilters.Find("secret"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(env.configFileName));
}

}  // namespace
}  // namespace ivl
