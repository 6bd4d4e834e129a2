/*
 * Runs the main window through the console fixture and checks its behaviour: start-up, navigation,
 * menus, close rules, help, feedback, and recovery from damaged files. OpenFake passes
 * FakeEveryPage as the extraPages hook, so each page the window creates is a FakePage whose
 * counters the tests then read. The helpers Fake, Expanded and MarkedCount read page and nav-bar
 * state after each action. The fixture's questions_ records each message box and answers from a
 * script, opened_ records URLs handed to the openUrl hook, and folder_ holds the program's files.
 * Those files must be written before Open, because initialize reads them.
 */
#include "console/gui/main_window.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <fstream>

#include <gtest/gtest.h>

#include "console/gui/config/rule_editor_page.h"
#include "console/gui/help_viewer.h"
#include "console/gui/nav_bar.h"
#include "console/gui/testing/gui_test_support.h"
#include "console/texts/lang_ivlcc.h"
#include "core/base/stream.h"
#include "tests/support/file_text.h"

namespace ivl {
namespace {

// A page that records what the window asks of it.
class FakePage : public Page {
 public:
  FakePage(PageHost& host, QWidget* parent) : Page(host, parent) {}
  // Each override counts its calls or returns a field the test sets, so a test can tell exactly
  // what the window asked of the page.
  void activatePage() override { ++activations; }
  bool hasUnsavedChanges() const override { return modified; }
  // Clearing modified acts like a real save: a later close finds nothing unsaved and asks nothing
  // more.
  void saveUnsavedChanges() override {
    ++saves;
    modified = false;
  }
  int selectedRuleType() const override { return ruleType; }
  void cancelInPlaceEdit() override { ++cancels; }

  // The tests read these counters after a window action. ruleType -1 stands for "no rule type
  // selected", which makes F1 leave the help viewer as it is.
  int activations = 0;
  int saves = 0;
  int cancels = 0;
  int ruleType = -1;
  bool modified = false;
};

// Registers a FakePage maker under every nav item name. It runs after the window's own
// registrations, so Fake finds a FakePage for any item the window has created.
void FakeEveryPage(PageRegistry& registry) {
  for (const NavItemInfo& item : NavItems()) registry.add(item.name, MakePage<FakePage>());
}

class MainWindowTest : public testing::ConsoleWindowFixture {
 protected:
  // tray sets whether the window believes a system tray exists, and that decides the close rules
  // tested below.
  MainWindow& OpenFake(bool tray = true) { return Open(tray, FakeEveryPage); }
  // Null both when the item's page was never created and when it is not a FakePage; existingPage
  // does not create one.
  FakePage* Fake(std::string_view item) {
    return dynamic_cast<FakePage*>(window_->existingPage(item));
  }
  // The expanded groups in NavGroups() order. Comparing the result with a one-element vector
  // proves that only that group is open.
  std::vector<NavGroup> Expanded() const {
    std::vector<NavGroup> groups;
    for (const NavGroupInfo& g : NavGroups())
      if (window_->navBar()->isExpanded(g.group)) groups.push_back(g.group);
    return groups;
  }
  // The number of nav items carrying the selection mark; every navigation should leave exactly
  // one.
  int MarkedCount() const {
    int marked = 0;
    for (const NavItemInfo& item : NavItems())
      marked += window_->navBar()->isMarked(item.name) ? 1 : 0;
    return marked;
  }
};

// A clean start shows the register-site page in the Configuration group, sized from kWidth and
// kHeight, with the fixture's three sites loaded.
TEST_F(MainWindowTest, OpensOnTheSiteProtectionPage) {
  MainWindow& window = OpenFake();
  EXPECT_TRUE(window.startupErrors().isEmpty()) << window.startupErrors().join("; ").toStdString();
  EXPECT_EQ(window.currentItem(), "nbiRegisterSite");
  EXPECT_EQ(window.pageList()->currentWidget(), window.existingPage(kNbiRegisterSite));
  EXPECT_EQ(Expanded(), std::vector<NavGroup>{NavGroup::Configuration});
  EXPECT_EQ(MarkedCount(), 1);
  EXPECT_TRUE(window.windowTitle().startsWith("Ironveil (IIS Edition) Ver:"))
      << window.windowTitle().toStdString();
  EXPECT_EQ(window.size(), QSize(800, 600));
  EXPECT_EQ(session_->SiteRows().size(), 3u);
}

// A group click selects the group's first item at once without activating it. The group-switch
// timer runs the selection again about 200 ms later, which activates the existing page once; the
// extra 300 ms wait proves it does not repeat.
TEST_F(MainWindowTest, GroupClickExpandsOnlyThatGroupAndSelectsAgainLater) {
  MainWindow& window = OpenFake();
  QTest::mouseClick(window.navBar()->groupButton(NavGroup::Update), Qt::LeftButton);
  EXPECT_EQ(Expanded(), std::vector<NavGroup>{NavGroup::Update});
  EXPECT_EQ(window.currentItem(), "nbiUpdateStatus");
  ASSERT_NE(Fake(kNbiUpdateStatus), nullptr);
  EXPECT_EQ(Fake(kNbiUpdateStatus)->activations, 0);
  // 200 ms later the same selection runs once more: the existing page is activated.
  QTRY_COMPARE_WITH_TIMEOUT(Fake(kNbiUpdateStatus)->activations, 1, 3000);
  QTest::qWait(300);
  EXPECT_EQ(Fake(kNbiUpdateStatus)->activations, 1);
  EXPECT_EQ(MarkedCount(), 1);
}

// Items are keyed upper-cased, so "NBIWHATRAZ" finds the page, while currentItem still reports the
// item's own spelling.
TEST_F(MainWindowTest, ItemClickOpensItsPageAndMovesTheMark) {
  MainWindow& window = OpenFake();
  QTest::mouseClick(window.navBar()->groupButton(NavGroup::Help), Qt::LeftButton);
  QTest::mouseClick(window.navBar()->itemButton(kNbiAboutCorvane), Qt::LeftButton);
  EXPECT_EQ(window.currentItem(), "nbiAboutCorvane");
  EXPECT_TRUE(window.navBar()->isMarked(kNbiAboutCorvane));
  EXPECT_FALSE(window.navBar()->isMarked(kNbiWhatRAZ));
  EXPECT_EQ(MarkedCount(), 1);
  window.navBarItemClick("NBIWHATRAZ");  // names ignore case
  EXPECT_EQ(window.currentItem(), "nbiWhatRAZ");
  EXPECT_EQ(Fake(kNbiWhatRAZ)->activations, 1);
}

// The print page needs the log list, so the list is created first and sits at a lower index in the
// page stack. The register-site count of 1 shows the menu first opened the active group's first
// page.
TEST_F(MainWindowTest, ReportMenuMakesTheLogListFirst) {
  MainWindow& window = OpenFake();
  ASSERT_EQ(window.existingPage(kNbiLogList), nullptr);
  window.action("miLogPrint")->trigger();
  Page* list = window.existingPage(kNbiLogList);
  Page* print = window.existingPage(kNbiLogPrint);
  ASSERT_NE(list, nullptr);
  ASSERT_NE(print, nullptr);
  EXPECT_LT(window.pageList()->indexOf(list), window.pageList()->indexOf(print));
  EXPECT_EQ(window.currentItem(), "nbiLogPrint");
  // The menu selects the group named, then opens the bar's active group's first page before its
  // own.
  EXPECT_EQ(Expanded(), std::vector<NavGroup>{NavGroup::ProtectLog});
  EXPECT_EQ(Fake(kNbiRegisterSite)->activations, 1);
  window.action("miChartAnalysis")->trigger();
  EXPECT_EQ(window.currentItem(), "nbiChartAnalysis");
  EXPECT_EQ(Fake(kNbiLogList)->activations, 0);  // it existed: not opened again
}

// Each menu command leads to one item, and the mark moves to it each time, never leaving two
// marked.
TEST_F(MainWindowTest, EveryMenuCommandOpensItsPage) {
  MainWindow& window = OpenFake();
  const std::pair<const char*, std::string_view> commands[] = {
      {"miProtectedWebsite", kNbiRegisterSite},
      {"miProtectedParameter", kNbiSiteConfiguration},
      {"miLogList", kNbiLogList},
      {"miLogPrint", kNbiLogPrint},
      {"miChartAnalysis", kNbiChartAnalysis},
      {"miUpdateStatus", kNbiUpdateStatus},
      {"miUpdateHistory", kNbiUpdateLog},
      {"MenuHelpWhatRAZ", kNbiWhatRAZ},
      {"MenuHelpVersionDesc", kNbiVersionDesc},
      {"MenuHelpAbout", kNbiAboutCorvane}};
  for (const auto& [action, item] : commands) {
    ASSERT_NE(window.action(action), nullptr) << action;
    window.action(action)->trigger();
    EXPECT_EQ(window.currentItem().toStdString(), item) << action;
    EXPECT_EQ(MarkedCount(), 1);
  }
  EXPECT_TRUE(window.action("MenuHelpVersionDesc")->isVisible());
  EXPECT_TRUE(window.menu("miProtectedLog")->menuAction()->isVisible());
}

// In English the menu titles keep their "(&S)" hot-key part and trailing spaces, while action
// texts equal the text constants with no '&' added.
TEST_F(MainWindowTest, EnglishMenusCarryNoHotKeySuffix) {
  MainWindow& window = OpenFake();
  EXPECT_EQ(window.menu("miSetting")->title(), "Settings(&S)   ");
  EXPECT_EQ(window.action("miProtectedWebsite")->text().toStdString(),
            ivlcc::LID_LBAR_REGISTERSITE);
  EXPECT_FALSE(window.action("pmClose")->text().endsWith('&'));
  EXPECT_EQ(window.navBar()->groupButton(NavGroup::Update)->text().toStdString(),
            ivlcc::LID_Update);
}

// Making Chinese the default language switches the texts. Then every menu and tray action ends
// with '&' and menu titles with "(&H)   ", but nav-bar buttons stay unmarked.
TEST_F(MainWindowTest, OtherLanguagesMarkEveryMenuItem) {
  folder_.Write(
      "Language/LangMap.xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><LangMap><DefaultLang>Chinese</DefaultLang>"
      "<Lang FileName=\"Console_English.xml\">English</Lang>"
      "<Lang FileName=\"Console_Chinese.xml\">Chinese</Lang></LangMap>");
  MainWindow& window = OpenFake();
  ASSERT_TRUE(window.startupErrors().isEmpty());
  for (const char* name : {"MenuFileExit", "MenuHelpHelp", "miLogList", "miUpdateHistory",
                           "miFeedback", "pmShowMainForm", "pmClose"})
    EXPECT_TRUE(window.action(name)->text().endsWith('&')) << name;
  EXPECT_TRUE(window.menu("MenuHelp")->title().endsWith("(&H)   "));
  EXPECT_FALSE(window.navBar()->itemButton(kNbiLogList)->text().endsWith('&'));
}

// With a tray, the close box and File/Exit only hide the window, emitting no exitRequested and
// asking nothing; the tray's show action brings back the same page.
TEST_F(MainWindowTest, CloseBoxHidesAndTheTrayBringsTheSamePageBack) {
  MainWindow& window = OpenFake(/*tray=*/true);
  window.action("miUpdateHistory")->trigger();
  QSignalSpy exit(&window, &MainWindow::exitRequested);
  window.close();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(exit.count(), 0);
  window.action("pmShowMainForm")->trigger();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.currentItem(), "nbiUpdateLog");
  window.action("MenuFileExit")->trigger();  // the file menu's exit also only hides
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(questions_->asked.empty());
}

// Without a tray, the close box minimises instead of hiding. The file menu then shows only
// pmClose, carrying the tray's close text, and triggering it emits exitRequested once.
TEST_F(MainWindowTest, WithoutATrayClosingMinimisesAndTheFileMenuCanEnd) {
  MainWindow& window = OpenFake(/*tray=*/false);
  window.close();
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.isMinimized());
  // One command in the file menu, named for what it does: it ends the console.
  QStringList shown;
  for (const QAction* a : window.menu("MenuFile")->actions())
    if (a->isVisible()) shown << a->objectName();
  EXPECT_EQ(shown, QStringList{"pmClose"});
  EXPECT_EQ(window.action("pmClose")->text().toStdString(), ivlcc::LID_TrayIconCloseMenuItem);
  QSignalSpy exit(&window, &MainWindow::exitRequested);
  window.action("pmClose")->trigger();
  EXPECT_EQ(exit.count(), 1);
}

// Closing while the rule editor is shown cancels its in-place edit and saves nothing.
TEST_F(MainWindowTest, CloseBoxOnTheRuleEditorDiscardsTheInPlaceEdit) {
  MainWindow& window = OpenFake();
  window.action("miProtectedParameter")->trigger();
  window.close();
  EXPECT_EQ(Fake(kNbiSiteConfiguration)->cancels, 1);
  EXPECT_EQ(Fake(kNbiSiteConfiguration)->saves, 0);
}

// With both the rules page and the log list modified, the tray close asks a single Yes/No question
// in the rules wording. Yes saves both pages, emits exitRequested and sets canExitSystem.
TEST_F(MainWindowTest, TrayCloseAsksOnceForRulesAndLogAndSavesBoth) {
  MainWindow& window = OpenFake();
  window.action("miProtectedParameter")->trigger();
  window.action("miLogList")->trigger();
  Fake(kNbiSiteConfiguration)->modified = true;
  Fake(kNbiLogList)->modified = true;
  QSignalSpy exit(&window, &MainWindow::exitRequested);
  questions_->answers = {mrYes};
  window.action("pmClose")->trigger();
  ASSERT_EQ(questions_->asked.size(), 1u);
  EXPECT_EQ(questions_->asked[0].text.toStdString(), ivlcc::LID_ConfirmSaveConfig);
  EXPECT_EQ(questions_->asked[0].buttons, mbYes | mbNo);
  EXPECT_EQ(Fake(kNbiSiteConfiguration)->saves, 1);
  EXPECT_EQ(Fake(kNbiLogList)->saves, 1);
  EXPECT_EQ(exit.count(), 1);
  EXPECT_TRUE(window.canExitSystem());
}

// The question's wording depends on which pages changed, and No leaves each page unsaved.
TEST_F(MainWindowTest, TrayCloseAnsweredNoSavesNothing) {
  MainWindow& window = OpenFake();
  window.action("miLogList")->trigger();
  Fake(kNbiLogList)->modified = true;
  questions_->answers = {mrNo};
  window.action("pmClose")->trigger();
  ASSERT_EQ(questions_->asked.size(), 1u);
  // Only the log list changed: the question says so, not that the rules did.
  EXPECT_EQ(questions_->asked[0].text.toStdString(), ivlcc::LID_ConfirmSaveLog);
  EXPECT_EQ(Fake(kNbiLogList)->saves, 0);
}

// With nothing unsaved, the tray close ends the console at once, without a question.
TEST_F(MainWindowTest, TrayCloseWithNothingUnsavedAsksNothing) {
  MainWindow& window = OpenFake();
  window.action("miProtectedParameter")->trigger();
  QSignalSpy exit(&window, &MainWindow::exitRequested);
  window.action("pmClose")->trigger();
  EXPECT_TRUE(questions_->asked.empty());
  EXPECT_EQ(exit.count(), 1);
}

// The console's help viewers among the top-level windows.
int HelpViewers() {
  // Counts the HelpViewer windows among all top-level widgets; a count of 1 proves the window
  // reuses a single viewer.
  int count = 0;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (qobject_cast<HelpViewer*>(widget) != nullptr) ++count;
  return count;
}

// Writes the index and one topic file per rule type, then presses F1 twice for each type. The
// window is re-activated before a press because the viewer may have taken focus, and each press
// must show that type's topic in the one viewer.
TEST_F(MainWindowTest, HelpKeyOpensTheTopicOfTheSelectedRuleTypeInOneViewer) {
  folder_.Write("Help/index.html", "<html></html>");
  for (int type = 0; type < kRuleTypeCount; ++type)
    folder_.Write("Help/" + *HelpTopicForRuleType(type),
                  "<html><body>topic " + std::to_string(type) + "</body></html>");
  MainWindow& window = OpenFake();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  window.action("miProtectedParameter")->trigger();
  for (int type = 0; type < kRuleTypeCount; ++type) {
    Fake(kNbiSiteConfiguration)->ruleType = type;
    for (int press = 0; press < 2; ++press) {
      if (!window.isActiveWindow()) {
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
      }
      QTest::keyClick(&window, Qt::Key_F1);
      ASSERT_NE(window.helpViewer(), nullptr) << type;
      EXPECT_EQ(window.helpViewer()->source().fileName().toStdString(),
                *HelpTopicForRuleType(type));
      EXPECT_TRUE(window.helpViewer()->isVisible());
      EXPECT_EQ(window.helpViewer()->windowTitle(), "Ironveil Help");
      EXPECT_EQ(HelpViewers(), 1) << "type " << type << " press " << press;
    }
  }
  HelpViewer* viewer = window.helpViewer();
  // With no type selected, F1 leaves the viewer on the last topic it showed.
  Fake(kNbiSiteConfiguration)->ruleType = -1;  // no type selected: nothing
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keyClick(&window, Qt::Key_F1);
  EXPECT_EQ(viewer->source().fileName().toStdString(), *HelpTopicForRuleType(kRuleTypeCount - 1));
  window.action("miUpdateStatus")->trigger();  // any other page: the open viewer comes up as it is
  viewer->showMinimized();
  window.action("MenuHelpHelp")->trigger();
  EXPECT_FALSE(viewer->isMinimized());
  EXPECT_EQ(viewer->source().fileName().toStdString(), *HelpTopicForRuleType(kRuleTypeCount - 1));
  viewer->close();  // closed: the help index opens in the same viewer
  window.action("MenuHelpHelp")->trigger();
  // Closing kept the viewer object: the same pointer is reused, now showing the local index file.
  EXPECT_EQ(window.helpViewer(), viewer);
  EXPECT_EQ(viewer->source().fileName(), "index.html");
  EXPECT_TRUE(viewer->source().isLocalFile());
  EXPECT_EQ(HelpViewers(), 1);
  EXPECT_TRUE(opened_.empty());  // nothing started outside the console
}

// No help files exist here, so neither the index nor topic 6 opens a viewer, a URL or a message
// box.
TEST_F(MainWindowTest, MissingHelpFilesOpenNothing) {
  MainWindow& window = OpenFake();
  window.action("MenuHelpHelp")->trigger();
  window.action("miProtectedParameter")->trigger();
  Fake(kNbiSiteConfiguration)->ruleType = 6;
  window.action("MenuHelpHelp")->trigger();
  EXPECT_EQ(window.helpViewer(), nullptr);
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(questions_->asked.empty());
}

// Feedback passes the text's URL to the openUrl hook. Once the text holds a file: URL, nothing
// more is opened and the count stays at 1.
TEST_F(MainWindowTest, FeedbackOpensOnlyWebAndMailAddresses) {
  MainWindow& window = OpenFake();
  window.action("miFeedback")->trigger();
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].toString().toStdString(), ivlcc::LID_FeedBackURL);
  ivlcc::LID_FeedBackURL = "file:///etc/passwd";
  window.action("miFeedback")->trigger();
  EXPECT_EQ(opened_.size(), 1u);
}

// With the language folder gone and the texts reset, the window still opens on its first page
// after one error that names LangMap.xml. Menu titles then fall back to the text ids.
TEST_F(MainWindowTest, MissingLanguageFilesStillOpenTheWindowWithAnError) {
  folder_.Remove("Language");
  ivlcc::ResetTexts();
  MainWindow& window = OpenFake();
  ASSERT_EQ(window.startupErrors().size(), 1);
  ASSERT_FALSE(questions_->asked.empty());
  EXPECT_TRUE(questions_->asked[0].text.contains("LangMap.xml"))
      << questions_->asked[0].text.toStdString();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.currentItem(), "nbiRegisterSite");
  EXPECT_EQ(window.menu("miSetting")->title(), "LID_Setting(&S)   ");
}

// A truncated language file counts as one start-up error, and the first page still opens.
TEST_F(MainWindowTest, BrokenLanguageFileStillOpensTheWindow) {
  folder_.Write("Language/Console_English.xml",
                "<?xml version=\"1.0\"?><Lang><IVLCC><LID_Setting>");
  MainWindow& window = OpenFake();
  EXPECT_EQ(window.startupErrors().size(), 1);
  EXPECT_EQ(window.currentItem(), "nbiRegisterSite");
}

// Writes an unterminated metabase one folder above the program folder. For each windowsVersion_
// value the window opens with no sites, one start-up error and one message naming the file. asked
// is cleared at the top of each loop so the counts apply to that opening alone.
TEST_F(MainWindowTest, UnreadableMetabaseOpensTheWindowWithoutSitesAndSaysWhyOnBothRoads) {
  folder_.Write("../MetaBase.xml", "<MetaBase");
  for (const uint8_t version : {uint8_t{12}, uint8_t{16}, uint8_t{0}}) {
    questions_->asked.clear();
    windowsVersion_ = version;
    MainWindow& window = OpenFake();
    EXPECT_EQ(window.currentItem(), "nbiRegisterSite");
    EXPECT_TRUE(session_->SiteRows().empty());
    ASSERT_EQ(window.startupErrors().size(), 1) << int{version};
    ASSERT_EQ(questions_->asked.size(), 1u) << int{version};
    const std::string text = questions_->asked[0].text.toStdString();
    EXPECT_NE(text.find(folder_.Metabase() + ": Metabase is not valid XML"), std::string::npos)
        << int{version} << ": " << text;
  }
}

// A metabase that is valid XML but has no sites leaves SiteRows empty without any error or
// question.
TEST_F(MainWindowTest, AWebServerWithoutSitesOpensQuietlyOnBothRoads) {
  std::ofstream(folder_.Metabase()) << "<?xml version=\"1.0\"?>\n<MetaBase/>\n";
  for (const uint8_t version : {uint8_t{12}, uint8_t{16}}) {
    questions_->asked.clear();
    windowsVersion_ = version;
    MainWindow& window = OpenFake();
    EXPECT_TRUE(session_->SiteRows().empty());
    EXPECT_TRUE(window.startupErrors().isEmpty()) << int{version};
    EXPECT_TRUE(questions_->asked.empty()) << int{version};
  }
}

// "config.dat" of three sites with keywords of their own, cut short inside the third.
std::string CutConfig() {
  TAllSitesSecure config;
  config.SetDefaults();
  for (const char* id : {"1", "2", "3"})
    config.AddSite(id, "").KeywordFilters.FindOrAdd(std::string("own-keyword-") + id);
  TMemoryStream stream;
  config.SaveToStream(stream);
  // Dropping the last 200 bytes leaves sites 1 and 2 whole, which the test below relies on.
  return std::string(stream.View().substr(0, stream.View().size() - 200));
}

// Uses Open() with the real pages because it clicks the rule editor's save button. The start-up
// message starts with the quoted path and counts the two whole sites. Site 3 is made again without
// its own keyword.
TEST_F(MainWindowTest, ACutConfigFileKeepsItsWholeSitesAndIsNotSavedOverWithoutAskingAndACopy) {
  const std::string damaged = CutConfig();
  folder_.Write("config.dat", damaged);
  const std::string file = folder_.ProgramDir() + "config.dat";
  MainWindow& window = Open();
  ASSERT_FALSE(questions_->asked.empty());
  const std::string said = questions_->asked[0].text.toStdString();
  EXPECT_EQ(said.rfind("\"" + file + "\" could not be read whole: Error read from stream", 0), 0u)
      << said;
  EXPECT_NE(said.find("The 2 sites read whole before it were kept"), std::string::npos) << said;
  // The whole sites keep their own rules; the cut one is made again as at a first start.
  for (const char* id : {"1", "2"})
    EXPECT_NE(
        session_->Config().FindSiteName(id)->KeywordFilters.Find(std::string("own-keyword-") + id),
        nullptr)
        << id;
  ASSERT_NE(session_->Config().FindSiteName("3"), nullptr);
  EXPECT_EQ(session_->Config().FindSiteName("3")->KeywordFilters.Find("own-keyword-3"), nullptr);

  window.navBarItemClick(kNbiSiteConfiguration);
  auto* rules = dynamic_cast<gui::RuleEditorPage*>(window.currentPage());
  ASSERT_NE(rules, nullptr);
  // Counts the "config.dat.bad-" copies in the program folder.
  auto copies = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.ProgramDir()))
      count += entry.path().filename().string().starts_with("config.dat.bad-") ? 1 : 0;
    return count;
  };
  // Declined: the file stays as it was, and no copy is made.
  questions_->asked.clear();
  // Three boxes in order: the page's own save question answered Yes, the overwrite question at
  // index 1 answered No, and a third answered OK.
  questions_->answers = {mrYes, mrNo, mrOK};
  rules->saveButton()->click();
  ASSERT_EQ(questions_->asked.size(), 3u);
  const std::string question = questions_->asked[1].text.toStdString();
  EXPECT_EQ(questions_->asked[1].buttons, mbYes | mbNo);
  EXPECT_NE(question.find("was not read whole"), std::string::npos) << question;
  EXPECT_NE(question.find("The old file is kept as \"" + file + ".bad-"), std::string::npos)
      << question;
  EXPECT_EQ(ivl::testing::ReadFile(file), damaged);
  EXPECT_EQ(copies(), 0);
  // Agreed: the copy first, then the new file, read whole again.
  questions_->asked.clear();
  // Yes to the overwrite question: the damaged bytes are copied to a .bad- file, then the new file
  // is written and loads back with all three sites.
  questions_->answers = {mrYes, mrYes, mrOK};
  rules->saveButton()->click();
  EXPECT_EQ(copies(), 1);
  for (const auto& entry : std::filesystem::directory_iterator(folder_.ProgramDir())) {
    if (entry.path().filename().string().starts_with("config.dat.bad-")) {
      EXPECT_EQ(ivl::testing::ReadFile(entry.path()), damaged);
    }
  }
  TAllSitesSecure back;
  back.LoadFromFile(file);
  EXPECT_EQ(back.Sites().Count(), 3);
  EXPECT_NE(back.FindSiteName("2")->KeywordFilters.Find("own-keyword-2"), nullptr);
  // Whole now: the next save asks nothing more than the page's own question.
  questions_->asked.clear();
  // The file now loaded whole, so the overwrite question is gone and no second copy is made.
  questions_->answers = {mrYes, mrOK};
  rules->saveButton()->click();
  EXPECT_EQ(questions_->asked.size(), 2u);
  EXPECT_EQ(copies(), 1);
}

// Without the fakes, each nav item still gets a page, and its "navItem" property names the item it
// was opened for.
TEST_F(MainWindowTest, UnregisteredItemsShowAPlaceholderPage) {
  MainWindow& window = Open();
  for (const NavItemInfo& item : NavItems()) {
    window.navBarItemClick(item.name);
    ASSERT_NE(window.currentPage(), nullptr) << item.name;
    EXPECT_EQ(window.currentPage()->property("navItem").toString().toStdString(), item.name);
  }
}

}  // namespace
}  // namespace ivl
