// Both configuration pages say the same of each site, from what the running web host reports in
// the runtime folder: read when a page is made or shown again, and again when a report changes
// while it is open. A site whose rules only report is shown as monitored only.
#include <unistd.h>

#include <QElapsedTimer>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>

#include <gtest/gtest.h>

#include "console/app/config/config_test_fixture.h"
#include "console/gui/config/gui_test_support.h"
#include "console/gui/config/rule_editor_page.h"
#include "console/gui/config/site_protection_page.h"
#include "console/texts/lang_ivlcc.h"
#include "platform/metabase/host_filter_report.h"

namespace ivl::gui {
namespace {

namespace fs = std::filesystem;

class SiteStatePagesTest : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    test::LoadEnglishTexts();
    // Every site has its record, as after the console's start; site 3 carries the filter.
    for (const char* id : {"1", "2", "3"}) config_.AddSite(id, "").SetFilterType(ftProtect);
    fs::create_directories(runtime_.Dir());
  }
  // The pages read the real reports of the runtime folder.
  ConfigEnvironment RealReports() {
    ConfigEnvironment env = Environment();
    env.readHostReport = nullptr;
    return env;
  }
  void MakePages() {
    sites_ = std::make_unique<SiteProtectionPage>(host_, nullptr, RealReports());
    rules_ = std::make_unique<RuleEditorPage>(host_, nullptr, RealReports());
    sites_->show();
    rules_->show();
  }
  // A worker of a host (this process stands for both, so they count as running) reports.
  void HostReports(const SiteFilterState& site) {
    const fs::path folder = fs::path(runtime_.Dir()) / ("w3svc-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    WorkerFilterReport report;
    report.metabase = file_.string();
    report.workers = 1;
    report.sites = {site};
    ASSERT_TRUE(WriteWorkerFilterReport(folder, report));
  }
  void HostStops() {
    fs::remove_all(fs::path(runtime_.Dir()) / ("w3svc-" + std::to_string(::getpid())));
  }
  // Site 3 on both pages: the site page's status text and the rule page's.
  std::pair<std::string, std::string> Shown() const {
    const QTreeWidgetItem* onSites = sites_->protectedTree()->topLevelItem(0);
    const QTreeWidgetItem* onRules = rules_->siteTree()->topLevelItem(2);
    return {onSites->text(SiteProtectionPage::kStatusColumn).toStdString(),
            onRules->text(2).toStdString()};
  }
  // Until both pages show Text (the watcher tells them a moment after the change).
  bool BothShowSoon(const std::string& text) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
      if (Shown() == std::make_pair(text, text)) return true;
      QTest::qWait(20);
    }
    return false;
  }

  test::TestHost host_;
  std::unique_ptr<SiteProtectionPage> sites_;
  std::unique_ptr<RuleEditorPage> rules_;
};

TEST_F(SiteStatePagesTest, BothPagesFollowTheHostsReportsWhileOpenAndWhenShownAgain) {
  // No web host at all: not protected on both pages (the rule page once showed the green check).
  MakePages();
  EXPECT_EQ(Shown(), std::make_pair(ivlcc::LID_NoProtect, ivlcc::LID_NoProtect));
  EXPECT_NE(rules_->siteTree()->topLevelItem(2)->toolTip(2).toStdString().find("not running"),
            std::string::npos);

  // The host starts outside the console and loads the filter.
  HostReports({"3", false, "", {"CV_VORNEX"}});
  EXPECT_TRUE(BothShowSoon(ivlcc::LID_InProtect)) << Shown().first << " / " << Shown().second;

  // Restarted outside the console with a broken filter: the site answers 503.
  HostReports({"3", true, "filter CV_VORNEX: cannot load", {}});
  EXPECT_TRUE(BothShowSoon(ivlcc::LID_NoProtect)) << Shown().first << " / " << Shown().second;
  EXPECT_EQ(sites_->protectedTree()->topLevelItem(0)->toolTip(2).toStdString(),
            "The web host answers 503 for this site: filter CV_VORNEX: cannot load");

  // Left and shown again after the host stopped: read again, not remembered.
  sites_->hide();
  HostReports({"3", false, "", {"CV_VORNEX"}});
  QTest::qWait(300);
  HostStops();
  sites_->show();
  sites_->activatePage();
  rules_->activatePage();
  EXPECT_EQ(Shown(), std::make_pair(ivlcc::LID_NoProtect, ivlcc::LID_NoProtect));
}

TEST_F(SiteStatePagesTest, ASiteInMonitorModeIsShownMonitoredOnlyOnBothPages) {
  config_.FindSiteName("3")->SetFilterType(ftMonitor);
  HostReports({"3", false, "", {"CV_VORNEX"}});
  MakePages();
  EXPECT_EQ(Shown(), std::make_pair(ivlcc::LID_InMonitor, ivlcc::LID_InMonitor));
  EXPECT_EQ(ivlcc::LID_InMonitor, "Monitored only");
  EXPECT_NE(sites_->protectedTree()->topLevelItem(0)->toolTip(2).toStdString().find("monitor mode"),
            std::string::npos);
  // Only while the host runs the filter: stopped, it is not protected at all.
  HostStops();
  EXPECT_TRUE(BothShowSoon(ivlcc::LID_NoProtect)) << Shown().first << " / " << Shown().second;
}

}  // namespace
}  // namespace ivl::gui
