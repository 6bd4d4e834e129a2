/*
 * Tests of the rule editor page, built on a ConfigFixture whose config gets a site "1" holding one
 * lock folder. They drive the page the way a user would: through its site and type trees, the
 * in-place editors of its lists, its buttons and the dialogs those buttons open. They then check
 * three things: the RuleTableModel cells, the site records in config_ and what the TestHost
 * recorded. The host's answers are queued before a save so that its questions get replies, and its
 * messages are compared afterwards in the order they were shown.
 */
#include "console/gui/config/rule_editor_page.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <filesystem>
#include <ostream>

#include <gtest/gtest.h>

#include "console/app/config/config_test_fixture.h"
#include "console/gui/config/gui_test_support.h"
#include "console/models/config/rule_table_model.h"
#include "console/texts/lang_ivlcc.h"
#include "tests/support/case_name.h"

namespace ivl::gui {
namespace {

using test::DialogScript;

// Each test starts with a shown page on fresh English texts, with site "1" current and the first
// rule type selected.
class RuleEditorPageTest : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    // Only site "1" gets a record here, so the page's other sites have none until they are chosen
    // (see the first test).
    config_.AddSite("1", "").LockFolders.FindOrAdd("/srv/one");
    test::LoadEnglishTexts();
    // The page is built on the fixture's environment, so edits land in config_ and a save writes
    // into the fixture's directory.
    page_ = std::make_unique<RuleEditorPage>(host_, nullptr, Environment());
    page_->resize(900, 600);
    page_->show();
  }
  // The type tree's top-level rows follow RuleType's order, so the enum's value is the row, e.g.
  // kLockFolder is row 7.
  void ShowType(RuleType type) {
    page_->typeTree()->setCurrentItem(page_->typeTree()->topLevelItem(static_cast<int>(type)));
  }
  TSiteSecure& Site() { return *config_.FindSiteName("1"); }
  QTreeView* List(RuleType type) { return page_->ruleList(type); }
  RuleTableModel& Model(RuleType type) { return *page_->ruleModel(type); }
  int Count(RuleType type) { return Model(type).rowCount(); }
  QString Text(RuleType type, int row, int column) {
    return Model(type).index(row, column).data().toString();
  }
  // The check state comes back as an int in CheckStateRole and is cast back to the enum.
  Qt::CheckState CheckState(RuleType type, int row) {
    return static_cast<Qt::CheckState>(Model(type).index(row, 0).data(Qt::CheckStateRole).toInt());
  }
  // What a click on the row's check box stores.
  void SetCheck(RuleType type, int row, Qt::CheckState state) {
    Model(type).setData(Model(type).index(row, 0), state, Qt::CheckStateRole);
  }
  int CurrentRow(RuleType type) { return List(type)->currentIndex().row(); }
  // Opens the in-place editor of a cell and returns it.
  QWidget* Edit(RuleType type, int row, int column) {
    QTreeView* list = List(type);
    const QModelIndex index = Model(type).index(row, column);
    // The cell is made current before the edit starts, so the page's current row and the editor
    // belong to the same cell.
    list->setCurrentIndex(index);
    list->edit(index);
    QWidget* editor = list->indexWidget(list->currentIndex());
    // When the view reports no widget for the cell, the focused widget is taken as the editor
    // instead.
    if (editor == nullptr) editor = QApplication::focusWidget();
    return editor;
  }
  // Ends the edit with a key in the editor.
  static void Finish(QWidget* editor, Qt::Key key) {
    QTest::keyClick(editor, key);
    // Events are processed so that the view commits and closes the editor before the test reads
    // the model or the record.
    QApplication::processEvents();
  }
  std::vector<std::string> Column(RuleType type, int column) {
    std::vector<std::string> texts;
    for (int i = 0; i < Count(type); ++i) texts.push_back(Text(type, i, column).toStdString());
    return texts;
  }
  test::TestHost host_;
  std::unique_ptr<RuleEditorPage> page_;
};

// Three sites are listed, and column 1 holds the first one's domain. Choosing site 2 makes its
// record on the spot, filled with defaults: 10 SQL injection rows, 25 HTTP methods and no folders.
TEST_F(RuleEditorPageTest, TheFirstSiteIsShownWithItsRules) {
  ASSERT_EQ(page_->siteTree()->topLevelItemCount(), 3);
  EXPECT_EQ(page_->siteTree()->topLevelItem(0)->text(1), QStringLiteral("localhost"));
  EXPECT_TRUE(page_->pages()->isEnabled());
  EXPECT_EQ(page_->pages()->currentIndex(), 0);
  EXPECT_EQ(page_->typeTree()->topLevelItem(5)->text(0).toStdString(),
            ivlcc::LID_BufferOverflowProtect);
  // Site 1's record holds one folder; site 2 has no record and gets one with the defaults.
  EXPECT_EQ(Count(RuleType::kLockFolder), 1);
  EXPECT_EQ(config_.FindSiteName("2"), nullptr);
  page_->siteTree()->setCurrentItem(page_->siteTree()->topLevelItem(1));
  ASSERT_NE(config_.FindSiteName("2"), nullptr);
  EXPECT_EQ(Count(RuleType::kSqlInjection), 10);
  EXPECT_EQ(Count(RuleType::kHttpMethod), 25);
  EXPECT_EQ(Count(RuleType::kLockFolder), 0);
  ShowType(RuleType::kBufferOverflow);
  EXPECT_EQ(page_->pages()->currentWidget(), List(RuleType::kBufferOverflow));
}

// Rows 2 and 3 of the buffer overflow list show the Post and Header limits. activatePage is called
// after the records change so the lists are filled again from them.
TEST_F(RuleEditorPageTest, BufferOverflowRowsTwoAndThreeAndTheLimitEditor) {
  Site().BufferOverflows.Post = {111, true};
  Site().BufferOverflows.Header = {222, false};
  page_->activatePage();
  ShowType(RuleType::kBufferOverflow);
  EXPECT_EQ(Column(RuleType::kBufferOverflow, 0)[2], "Maximum Post Query Length Allowed");
  EXPECT_EQ(Column(RuleType::kBufferOverflow, 1)[2], "111");
  EXPECT_EQ(Column(RuleType::kBufferOverflow, 0)[3], "Maximum Header Length Allowed");
  EXPECT_EQ(Column(RuleType::kBufferOverflow, 1)[3], "222");

  // Column 1 of a limit row is edited with a spin box that tops out at 65535.
  auto* spin = qobject_cast<QSpinBox*>(Edit(RuleType::kBufferOverflow, 2, 1));
  ASSERT_NE(spin, nullptr);
  EXPECT_EQ(spin->maximum(), 65535);
  spin->setValue(65535);
  Finish(spin, Qt::Key_Return);
  EXPECT_EQ(Site().BufferOverflows.Post.MaxSize, 65535);
  // Escape stores what was typed too.
  spin = qobject_cast<QSpinBox*>(Edit(RuleType::kBufferOverflow, 2, 1));
  ASSERT_NE(spin, nullptr);
  spin->setValue(0);
  Finish(spin, Qt::Key_Escape);
  // Escape stores 0 as well, and only the Post limit changes; the Header limit stays 222.
  EXPECT_EQ(Site().BufferOverflows.Post.MaxSize, 0);
  EXPECT_EQ(Column(RuleType::kBufferOverflow, 1)[2], "0");
  EXPECT_EQ(Site().BufferOverflows.Header.MaxSize, 222);
  EXPECT_TRUE(page_->configModified());
}

// The New button opens an entry dialog whose OK starts disabled while the text is empty. The typed
// text is trimmed, so " zebra[0-9] " becomes "zebra[0-9]". The new keyword row is appended after
// the 4 default rows, made current, checked, and shows "Yes" in columns 1 to 4.
TEST_F(RuleEditorPageTest, NewKeywordAndMethodRowsThroughTheEntryDialog) {
  ShowType(RuleType::kKeyword);
  DialogScript script;
  bool okAtFirst = true;
  script.Then([&](QWidget* dialog) {
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("Edit1"));
    auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("btnOK"));
    okAtFirst = ok->isEnabled();
    QTest::keyClicks(edit, " zebra[0-9] ");
    QTest::keyClick(edit, Qt::Key_Return);
  });
  page_->newButton()->click();
  EXPECT_TRUE(script.Done());
  EXPECT_FALSE(okAtFirst);
  ASSERT_EQ(Count(RuleType::kKeyword), 5);
  EXPECT_EQ(CurrentRow(RuleType::kKeyword), 4);
  EXPECT_EQ(Text(RuleType::kKeyword, 4, 0), QStringLiteral("zebra[0-9]"));
  for (int column = 1; column <= 4; ++column)
    EXPECT_EQ(Text(RuleType::kKeyword, 4, column), QStringLiteral("Yes"));
  EXPECT_EQ(CheckState(RuleType::kKeyword, 4), Qt::Checked);

  // Methods: " get " is refused when GET exists; a new one is upper-cased and unchecked.
  ShowType(RuleType::kHttpMethod);
  bool getRefused = false;
  DialogScript methods;
  methods.Then([&](QWidget* dialog) {
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("Edit1"));
    auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("btnOK"));
    QTest::keyClicks(edit, " get ");
    getRefused = !ok->isEnabled();
    QTest::keyClick(edit, Qt::Key_Return);  // nothing while OK is disabled
    edit->clear();
    QTest::keyClicks(edit, "patch");
    ok->click();
  });
  page_->newButton()->click();
  EXPECT_TRUE(methods.Done());
  EXPECT_TRUE(getRefused);
  // Only the second text, "patch", is added, as the 26th row and upper-cased.
  ASSERT_EQ(Count(RuleType::kHttpMethod), 26);
  EXPECT_EQ(Text(RuleType::kHttpMethod, 25, 0), QStringLiteral("PATCH"));
  EXPECT_EQ(CheckState(RuleType::kHttpMethod, 25), Qt::Unchecked);
  EXPECT_EQ(CurrentRow(RuleType::kHttpMethod), 25);

  // Escape in the dialog adds nothing.
  DialogScript cancel;
  cancel.Then([](QWidget* dialog) {
    QTest::keyClick(dialog->findChild<QLineEdit*>(QStringLiteral("Edit1")), Qt::Key_Escape);
  });
  page_->newButton()->click();
  EXPECT_EQ(Count(RuleType::kHttpMethod), 26);
}

// The editors store what they hold without checking it. An unbalanced pattern is kept even on
// Escape, and an empty name keeps its row, so there are still 10 rows.
TEST_F(RuleEditorPageTest, PatternAndFlagEditorsStoreWhatTheyHold) {
  auto* text = qobject_cast<QLineEdit*>(Edit(RuleType::kSqlInjection, 0, 0));
  ASSERT_NE(text, nullptr);
  text->setText("(unclosed");
  Finish(text, Qt::Key_Escape);
  EXPECT_EQ(Site().SqlinjectionFilters.Get(0)->Name(), "(unclosed");
  text = qobject_cast<QLineEdit*>(Edit(RuleType::kSqlInjection, 1, 0));
  ASSERT_NE(text, nullptr);
  text->clear();
  Finish(text, Qt::Key_Return);
  EXPECT_EQ(Site().SqlinjectionFilters.Get(1)->Name(), "");
  EXPECT_EQ(Count(RuleType::kSqlInjection), 10);

  // The flag column edits through a two-entry combo box in which index 0 stores true and shows
  // "Yes".
  auto* combo = qobject_cast<QComboBox*>(Edit(RuleType::kSqlInjection, 2, 3));
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->count(), 2);
  combo->setCurrentIndex(0);
  Finish(combo, Qt::Key_Return);
  EXPECT_TRUE(Site().SqlinjectionFilters.Get(2)->Headers);
  EXPECT_EQ(Text(RuleType::kSqlInjection, 2, 3), QStringLiteral("Yes"));

  // A check box change goes straight into the record's Enabled flag.
  SetCheck(RuleType::kSqlInjection, 3, Qt::Unchecked);
  EXPECT_FALSE(Site().SqlinjectionFilters.Get(3)->Enabled);
}

// cancelInPlaceEdit drops the typed text: the record and the cell keep "XP_REG", and the config
// stays unmodified. selectedRuleType reports the type tree's row, 0 at first and 7 for lock
// folders.
TEST_F(RuleEditorPageTest, HidingTheWindowDiscardsAnOpenEditAndTheTypeIsKnown) {
  EXPECT_EQ(page_->selectedRuleType(), 0);
  auto* text = qobject_cast<QLineEdit*>(Edit(RuleType::kSqlInjection, 0, 0));
  ASSERT_NE(text, nullptr);
  text->setText("typed, then hidden");
  page_->cancelInPlaceEdit();
  QApplication::processEvents();
  EXPECT_EQ(Site().SqlinjectionFilters.Get(0)->Name(), "XP_REG");
  EXPECT_EQ(Text(RuleType::kSqlInjection, 0, 0), QStringLiteral("XP_REG"));
  EXPECT_FALSE(page_->configModified());
  ShowType(RuleType::kLockFolder);
  EXPECT_EQ(page_->selectedRuleType(), 7);
}

struct SameValueCase {
  const char* name;
  RuleType type;
  int row;
  int column;
};
// gtest calls this PrintTo to describe a parameter in its failure output.
void PrintTo(const SameValueCase& c, std::ostream* os) {
  *os << "type " << static_cast<int>(c.type) << " row " << c.row << " column " << c.column;
}

class RuleEditorSameValueTest : public RuleEditorPageTest,
                                public ::testing::WithParamInterface<SameValueCase> {};

// Committing an editor without changing its value still sets the config's modified flag, and the
// cell keeps its text. For a combo box the entry matching the old text is chosen: index 1 for
// "No", index 0 otherwise.
TEST_P(RuleEditorSameValueTest, ChoosingTheValueACellAlreadyShowsStillMarksTheEdit) {
  const SameValueCase& c = GetParam();
  ASSERT_FALSE(page_->configModified());
  ShowType(c.type);
  const QString before = Text(c.type, c.row, c.column);
  QWidget* editor = Edit(c.type, c.row, c.column);
  ASSERT_NE(editor, nullptr);
  if (auto* combo = qobject_cast<QComboBox*>(editor))
    combo->setCurrentIndex(before == QStringLiteral("No") ? 1 : 0);
  Finish(editor, Qt::Key_Return);
  EXPECT_EQ(Text(c.type, c.row, c.column), before);
  EXPECT_TRUE(page_->configModified());
}

INSTANTIATE_TEST_SUITE_P(
    Cells, RuleEditorSameValueTest,
    ::testing::Values(SameValueCase{"SqlInjectionHeadersFlag", RuleType::kSqlInjection, 2, 3},
                      SameValueCase{"KeywordUrlFlag", RuleType::kKeyword, 0, 1},
                      SameValueCase{"SqlInjectionPattern", RuleType::kSqlInjection, 0, 0},
                      SameValueCase{"BufferOverflowPostLimit", RuleType::kBufferOverflow, 2, 1}),
    ivl::testing::CaseName());

// Uncheck All clears every row of each type. Check All checks every row except in the buffer
// overflow and shell code lists, which stay unchecked.
TEST_F(RuleEditorPageTest, CheckAllAndUncheckAllPerType) {
  for (int t = 0; t < kRuleListCount; ++t) {
    const auto type = static_cast<RuleType>(t);
    ShowType(type);
    page_->uncheckAllButton()->click();
    for (int r = 0; r < Count(type); ++r)
      EXPECT_EQ(CheckState(type, r), Qt::Unchecked) << t << "/" << r;
    page_->checkAllButton()->click();
    const bool changes = type != RuleType::kBufferOverflow && type != RuleType::kShellCode;
    for (int r = 0; r < Count(type); ++r)
      EXPECT_EQ(CheckState(type, r), changes ? Qt::Checked : Qt::Unchecked) << t << "/" << r;
  }
  // After the loop the buffer overflow URL limit is disabled, its size 1024 is untouched and
  // DirectoryPostData is still true.
  EXPECT_FALSE(Site().BufferOverflows.URL.Enabled);
  EXPECT_EQ(Site().BufferOverflows.URL.MaxSize, 1024);
  EXPECT_TRUE(Site().DirectoryTransversal.DirectoryPostData);
}

// A chosen folder that matches an existing one apart from letter case, "/SRV/ONE" against
// "/srv/one", only selects that row. A new one is appended and made current.
TEST_F(RuleEditorPageTest, AFolderTheSiteHasIsSelectedNotAddedAgain) {
  ShowType(RuleType::kLockFolder);
  page_->setFolderChooser([](QWidget*, const QString&) { return QStringLiteral("/SRV/ONE"); });
  page_->newButton()->click();
  EXPECT_EQ(Count(RuleType::kLockFolder), 1);
  EXPECT_EQ(CurrentRow(RuleType::kLockFolder), 0);
  page_->setFolderChooser([](QWidget*, const QString&) { return QStringLiteral("/srv/two"); });
  page_->newButton()->click();
  EXPECT_EQ(Column(RuleType::kLockFolder, 0), (std::vector<std::string>{"/srv/one", "/srv/two"}));
  EXPECT_EQ(CurrentRow(RuleType::kLockFolder), 1);
  // The folder column is edited through the folder dialog.
  page_->setFolderChooser(
      [](QWidget*, const QString& start) { return start + QStringLiteral("/sub"); });
  // A double click on the folder cell calls the chooser with the current path as its start. The
  // test's chooser returns "/srv/two" + "/sub", and that result is stored.
  emit List(RuleType::kLockFolder)->doubleClicked(Model(RuleType::kLockFolder).index(1, 0));
  EXPECT_EQ(Site().LockFolders.Get(1)->Name(), "/srv/two/sub");
  // Delete removes the current row, row 1, from both the list and the record.
  page_->deleteButton()->click();
  EXPECT_EQ(Column(RuleType::kLockFolder, 0), (std::vector<std::string>{"/srv/one"}));
  EXPECT_EQ(Site().LockFolders.Count(), 1);
}

// Save asks first. With Cancel nothing is written and the edits stay modified. With Yes the file
// is written, a restart notice follows, and the modified flag clears. The saved site keeps its
// domain name and carries Modified.
TEST_F(RuleEditorPageTest, SaveWithCancelWritesNothingAndWithYesWritesAndTellsToRestart) {
  SetCheck(RuleType::kLockFolder, 0, Qt::Unchecked);
  ASSERT_TRUE(page_->configModified());
  EXPECT_TRUE(page_->hasUnsavedChanges());
  host_.answers = {mrCancel};
  page_->saveButton()->click();
  EXPECT_EQ(host_.messages, std::vector<std::string>{ivlcc::LID_ConfirmSaveConfig});
  EXPECT_FALSE(std::filesystem::exists(dir_.File("config.dat")));
  EXPECT_TRUE(page_->configModified());

  host_.messages.clear();
  host_.answers = {mrYes, mrOK};
  page_->saveButton()->click();
  EXPECT_EQ(host_.messages, (std::vector<std::string>{ivlcc::LID_ConfirmSaveConfig,
                                                      ivlcc::LID_Msg_RestartIISForConfig}));
  EXPECT_FALSE(page_->configModified());
  const auto saved = Saved();
  EXPECT_FALSE(saved->FindSiteName("1")->LockFolders.Get(0)->Enabled);
  EXPECT_TRUE(saved->FindSiteName("1")->Modified);
  EXPECT_EQ(saved->FindSiteName("1")->DomainName, "localhost");
}

// A config path in a directory that does not exist makes the save fail. The host shows one message
// containing "was not saved", and the edit stays in memory, unsaved.
TEST_F(RuleEditorPageTest, AFailedSaveShowsTheErrorAndKeepsTheEdits) {
  ConfigEnvironment env = Environment();
  env.configFileName = dir_.File("missing/config.dat");
  test::TestHost host;
  RuleEditorPage page(host, nullptr, env);
  page.show();
  RuleTableModel& folders = *page.ruleModel(RuleType::kLockFolder);
  folders.setData(folders.index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
  page.saveUnsavedChanges();
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_NE(host.messages[0].find("was not saved"), std::string::npos) << host.messages[0];
  EXPECT_TRUE(page.configModified());
  EXPECT_FALSE(Site().LockFolders.Get(0)->Enabled);
}

}  // namespace
}  // namespace ivl::gui
