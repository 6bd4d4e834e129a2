// Pictures of the pages and dialogs for a look by eye: written as PNG files into the folder
// IVL_PAGE_PICTURES names; skipped without it.
#include <stdlib.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "console/app/config/config_test_fixture.h"
#include "console/gui/config/confirm_dialog.h"
#include "console/gui/config/gui_test_support.h"
#include "console/gui/config/new_filter_dialog.h"
#include "console/gui/config/rule_editor_page.h"
#include "console/gui/config/site_protection_page.h"

namespace ivl::gui {
namespace {

// The fixture supplies Environment(), from which the pages are built without a session.
class PagePictures : public ConfigFixture {};

TEST_F(PagePictures, WrittenWhenAsked) {
  const char* folder = ::getenv("IVL_PAGE_PICTURES");
  // Without the variable the test is reported as skipped, not failed.
  if (folder == nullptr) GTEST_SKIP() << "IVL_PAGE_PICTURES not set";
  const auto save = [&](QWidget& widget, const char* name) {
    widget.show();
    // Lets show and layout events run so grab() captures the laid-out widget; the file is written
    // only if save succeeds.
    QApplication::processEvents();
    EXPECT_TRUE(widget.grab().save(QString::fromLocal8Bit(folder) + "/" + name + ".png"));
  };
  test::LoadEnglishTexts();
  test::TestHost host;
  // The TestHost has no session, so the page is built from the fixture's environment; asking
  // host.session() here would abort.
  SiteProtectionPage protection(host, nullptr, Environment());
  protection.resize(605, 440);
  save(protection, "site_protection");
  RuleEditorPage rules(host, nullptr, Environment());
  rules.resize(605, 440);
  save(rules, "rule_editor_sql");
  // The type tree's row index equals the RuleType value, so this switches the stacked lists to the
  // buffer-overflow list.
  rules.typeTree()->setCurrentItem(
      rules.typeTree()->topLevelItem(static_cast<int>(RuleType::kBufferOverflow)));
  save(rules, "rule_editor_limits");
  // A dialog shown with show() instead of exec() is captured without blocking.
  ConfirmDialog confirm(ConfirmDialog::kStartProtect);
  save(confirm, "confirm_dialog");
  NewFilterDialog entry(rules.editing(), RuleType::kHttpMethod);
  // keyClicks types the text one key at a time, so editChanged runs and the picture shows OK in
  // the state CanAdd gives.
  QTest::keyClicks(entry.lineEdit(), "PATCH");
  save(entry, "new_filter_dialog");
}

}  // namespace
}  // namespace ivl::gui
