/*
 * Drives the site protection page against the fixture's four written sites and its simulated web
 * host. Each test builds a shown page with MakePage, picks rows with Select, clicks the page's
 * buttons and answers its confirm dialogs through DialogScript. It then checks the lists through
 * Texts, the messages TestHost collected, each site's stored filter load order and the fixture's
 * restart count. The fixture's hostPid_, hostProblems_ and restarts_ tie what the page is given to
 * what a test controls, so a test changes them between clicks to stop the host, fail a filter or
 * count restarts.
 */
#include "console/gui/config/site_protection_page.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "base/last_error.h"
#include "console/app/config/config_test_fixture.h"
#include "console/gui/config/gui_test_support.h"
#include "console/texts/lang_ivlcc.h"

namespace ivl::gui {
namespace {

using test::DialogScript;

// Reads one column of every top-level row, top to bottom, so a test compares a list's visible
// order as a whole.
std::vector<std::string> Texts(QTreeWidget* tree, int column) {
  std::vector<std::string> texts;
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    texts.push_back(tree->topLevelItem(i)->text(column).toStdString());
  return texts;
}

// Replaces the selection with the given rows and makes the first of them current. NoUpdate keeps
// setCurrentItem from clearing or reselecting the others, which matters because the page acts on
// the current node when only one row is selected. An empty list leaves nothing selected and the
// current item unchanged.
void Select(QTreeWidget* tree, const std::vector<int>& rows) {
  tree->clearSelection();
  for (int row : rows) tree->topLevelItem(row)->setSelected(true);
  if (!rows.empty())
    tree->setCurrentItem(tree->topLevelItem(rows.front()), 0, QItemSelectionModel::NoUpdate);
}

class SiteProtectionPageTest : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    // Four sites: two that resolve, one that does not, one protected already.
    WriteSites(
        Site("1", "localhost", VDir("ROOT", "/srv/one")) +
        Site("2", "Shop Front", VDir("ROOT", "/srv/two")) +
        Site("3", "127.0.0.1", Filters("CV_VORNEX", "CV_VORNEX") + VDir("ROOT", "/srv/three")) +
        Site("4", "LOCALHOST", VDir("ROOT", "/srv/four")));
    CreateIISObjct(servers_, kWinSrv2003);
  }
  // Loads the English texts before the page is built, since the tests compare its headers,
  // tooltips and status texts with the ivlcc constants. The page has no parent, so the returned
  // pointer owns it.
  std::unique_ptr<SiteProtectionPage> MakePage(ConfigEnvironment env) {
    test::LoadEnglishTexts();
    auto page = std::make_unique<SiteProtectionPage>(host_, nullptr, std::move(env));
    page->resize(720, 360);
    page->show();
    return page;
  }
  test::TestHost host_;
  // The label the confirm dialog is expected to show for a mode: 1 start, 2 stop, any other value
  // restart, each followed by " ?". For example Confirm(1) is LID_StartProtect + " ?".
  static std::string Confirm(int mode) {
    return (mode == 1   ? ivlcc::LID_StartProtect
            : mode == 2 ? ivlcc::LID_StopProtect
                        : ivlcc::LID_RestartProtect) +
           " ?";
  }
};

// At creation the three sites without the filter are unprotected and keep the file's order, site 3
// alone is protected, and the first unprotected row is preselected.
TEST_F(SiteProtectionPageTest, TheListsAtCreation) {
  auto page = MakePage(Environment());
  EXPECT_EQ(Texts(page->unprotectedTree(), 0),
            (std::vector<std::string>{"localhost", "Shop Front", "LOCALHOST"}));
  EXPECT_EQ(Texts(page->protectedTree(), 1), (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_EQ(Texts(page->protectedTree(), 2), (std::vector<std::string>{ivlcc::LID_InProtect}));
  EXPECT_EQ(page->protectedTree()->headerItem()->text(1).toStdString(), ivlcc::LID_ProtectWeb);
  EXPECT_EQ(page->protectedTree()->headerItem()->text(2).toStdString(), ivlcc::LID_ProtectStatus);
  EXPECT_EQ(page->unprotectedTree()->headerItem()->text(0).toStdString(), ivlcc::LID_NoProtectSite);
  EXPECT_EQ(page->startButton()->toolTip().toStdString(), ivlcc::LID_StartProtect);
  EXPECT_EQ(page->addButton()->text(), QStringLiteral("> >"));
  EXPECT_TRUE(page->unprotectedTree()->topLevelItem(0)->isSelected());
}

// Rows 0 to 2 are localhost, Shop Front and LOCALHOST. Shop Front fails its name check and gets
// the one message, while the other two move. LOCALHOST landing before localhost shows the
// last-selected-first order.
TEST_F(SiteProtectionPageTest, SeveralSelectedSitesMoveEachAfterItsOwnCheck) {
  auto page = MakePage(Environment());
  Select(page->unprotectedTree(), {0, 1, 2});
  page->addButton()->click();
  EXPECT_EQ(host_.messages,
            std::vector<std::string>{ivlcc::LID_MsgDMNameNotExist + "(Shop Front:IP Not Found)"});
  EXPECT_EQ(Texts(page->unprotectedTree(), 0), (std::vector<std::string>{"Shop Front"}));
  // Moved from the last selected to the first; not protected until protection starts.
  EXPECT_EQ(Texts(page->protectedTree(), 1),
            (std::vector<std::string>{"127.0.0.1", "LOCALHOST", "localhost"}));
  EXPECT_EQ(
      Texts(page->protectedTree(), 2),
      (std::vector<std::string>{ivlcc::LID_InProtect, ivlcc::LID_NoProtect, ivlcc::LID_NoProtect}));
  // Adding only moves the site: site 1's load order is still unwritten until protection starts.
  EXPECT_EQ(LoadOrder("1"), "<none>");
}

TEST_F(SiteProtectionPageTest, StartAsksFirstThenInstallsSavesAndRestarts) {
  auto page = MakePage(Environment());
  Select(page->unprotectedTree(), {0});
  page->addButton()->click();
  Select(page->protectedTree(), {1});

  DialogScript cancel;
  cancel.ThenClick("CancelBtn");
  page->startButton()->click();
  EXPECT_TRUE(cancel.Done());
  // A cancelled start must write no filter and restart nothing.
  EXPECT_EQ(LoadOrder("1"), "<none>");
  EXPECT_EQ(restarts_, 0);

  DialogScript confirm;
  std::string asked;
  confirm.Then([&](QWidget* dialog) {
    // The label and the OK button are found by object name, so renaming them in the dialog breaks
    // this test.
    asked = dialog->findChild<QLabel*>(QStringLiteral("TextLabel"))->text().toStdString();
    dialog->findChild<QPushButton*>(QStringLiteral("OKBtn"))->click();
  });
  page->startButton()->click();
  EXPECT_TRUE(confirm.Done());
  EXPECT_EQ(asked, Confirm(1));
  EXPECT_EQ(LoadOrder("1"), "CV_VORNEX");
  EXPECT_EQ(restarts_, 1);
  EXPECT_TRUE(Saved()->FindSiteName("1")->Enabled);
  EXPECT_EQ(Texts(page->protectedTree(), 2),
            (std::vector<std::string>{ivlcc::LID_InProtect, ivlcc::LID_InProtect}));
}

// A site is shown as protected only when the running web host loaded its filter; otherwise the
// status says not protected, its tooltip says why, and after a start the administrator is told.
TEST_F(SiteProtectionPageTest, ASiteWhoseFilterTheHostDidNotLoadIsNotShownAsProtected) {
  // With no host process, site 3 shows not protected and its tooltip names the stopped service,
  // even though its filter is in the load order.
  hostPid_ = 0;  // the web host is not running
  auto page = MakePage(Environment());
  EXPECT_EQ(Texts(page->protectedTree(), 2), (std::vector<std::string>{ivlcc::LID_NoProtect}));
  EXPECT_NE(page->protectedTree()->topLevelItem(0)->toolTip(2).toStdString().find(
                "The web host (service W3SVC) is not running"),
            std::string::npos);

  hostPid_ = 100;
  const std::string why =
      "filter CV_VORNEX (/srv/program/CV_VORNEX.so): cannot load: "
      "/srv/program/CV_VORNEX.so: cannot open shared object file: No such "
      "file or directory";
  // The failure is set for site 1 before it is added, so the host restarted by the start reports
  // it. The start still writes the filter and restarts once, yet the site shows not protected,
  // with the reason as tooltip and one message naming the site and its id.
  hostProblems_["1"] = why;
  Select(page->unprotectedTree(), {0});
  page->addButton()->click();
  Select(page->protectedTree(), {1, 0});
  DialogScript confirm;
  confirm.ThenClick("OKBtn");
  page->startButton()->click();
  EXPECT_TRUE(confirm.Done());
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(LoadOrder("1"), "CV_VORNEX");
  EXPECT_EQ(Texts(page->protectedTree(), 1), (std::vector<std::string>{"127.0.0.1", "localhost"}));
  EXPECT_EQ(Texts(page->protectedTree(), 2),
            (std::vector<std::string>{ivlcc::LID_InProtect, ivlcc::LID_NoProtect}));
  EXPECT_EQ(page->protectedTree()->topLevelItem(1)->toolTip(2).toStdString(),
            "The web host answers 503 for this site: " + why);
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0],
            "\"localhost\" (1) is not protected. The web host answers 503 for this site: " + why);

  // Once the host loads it (the file is back, the service restarted), it is protected.
  hostProblems_.clear();
  host_.messages.clear();
  DialogScript restart;
  restart.ThenClick("OKBtn");
  page->restartButton()->click();
  EXPECT_TRUE(restart.Done());
  // The streamed front() is evaluated only when the expectation fails, which is exactly when the
  // list is not empty.
  EXPECT_TRUE(host_.messages.empty()) << host_.messages.front();
  EXPECT_EQ(Texts(page->protectedTree(), 2),
            (std::vector<std::string>{ivlcc::LID_InProtect, ivlcc::LID_InProtect}));
}

// The remove button acts on site 3, the protected list's only row; a cancelled stop keeps its
// filter in the load order.
TEST_F(SiteProtectionPageTest, MovingBackAsksToStopAndCancelChangesNothing) {
  auto page = MakePage(Environment());
  DialogScript cancel;
  cancel.ThenClick("CancelBtn");
  page->removeButton()->click();
  EXPECT_TRUE(cancel.Done());
  EXPECT_EQ(Texts(page->protectedTree(), 1), (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_EQ(LoadOrder("3"), "CV_VORNEX");

  DialogScript confirm;
  confirm.ThenClick("OKBtn");
  page->removeButton()->click();
  EXPECT_TRUE(confirm.Done());
  EXPECT_EQ(page->protectedTree()->topLevelItemCount(), 0);
  EXPECT_EQ(Texts(page->unprotectedTree(), 0),
            (std::vector<std::string>{"localhost", "Shop Front", "127.0.0.1", "LOCALHOST"}));
  // Once confirmed, the filter leaves site 3's load order, the site is saved disabled and the web
  // host restarts once.
  EXPECT_EQ(LoadOrder("3"), "");
  EXPECT_FALSE(Saved()->FindSiteName("3")->Enabled);
  EXPECT_EQ(restarts_, 1);

  // An empty protected list: no dialog at all; the start and stop buttons do nothing.
  DialogScript none;
  page->removeButton()->click();
  page->startButton()->click();
  page->stopButton()->click();
  EXPECT_TRUE(none.Dialogs().empty());
  EXPECT_TRUE(host_.messages.empty());
}

TEST_F(SiteProtectionPageTest, AFailedRestartShowsTheErrorAndTheDisplayFollowsTheWebServer) {
  ConfigEnvironment env = Environment();
  // The restart fails with a service timeout as the last error. The page must show that error's
  // system text inside the restart-failed message, and it must stay enabled after the failure.
  env.restartWebService = [] {
    SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
    return false;
  };
  auto page = MakePage(env);
  DialogScript script;
  script.ThenClick("OKBtn");
  page->restartButton()->click();
  EXPECT_TRUE(script.Done());
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0],
            RestartFailedText(SysErrorMessageText(ERROR_SERVICE_REQUEST_TIMEOUT)));
  EXPECT_TRUE(page->isEnabled());
}

TEST_F(SiteProtectionPageTest, ASiteGoneFromTheWebServerIsReportedAndStaysListed) {
  auto page = MakePage(Environment());
  // The sites are rewritten after the page was built, so site 3 is still listed though the web
  // server no longer has it. The stop reports it by id and keeps its row.
  WriteSites(Site("1", "localhost", VDir("ROOT", "/srv/one")));
  DialogScript script;
  script.ThenClick("OKBtn");
  page->stopButton()->click();
  EXPECT_TRUE(script.Done());
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0],
            "The site 3 is no longer on the web server; nothing was changed for it.");
  EXPECT_EQ(page->protectedTree()->topLevelItemCount(), 1);
}

TEST_F(SiteProtectionPageTest, AHeaderClickSortsAscendingThenDescending) {
  auto page = MakePage(Environment());
  QTreeWidget* tree = page->unprotectedTree();
  // Emitting the signal stands in for a click. The first click sorts ascending, and the comparison
  // is case-sensitive, so LOCALHOST sorts before Shop Front and localhost. The second click
  // reverses that order.
  tree->header()->sectionClicked(0);
  EXPECT_EQ(Texts(tree, 0), (std::vector<std::string>{"LOCALHOST", "Shop Front", "localhost"}));
  tree->header()->sectionClicked(0);
  EXPECT_EQ(Texts(tree, 0), (std::vector<std::string>{"localhost", "Shop Front", "LOCALHOST"}));
}

}  // namespace
}  // namespace ivl::gui
