// ivlcc_shots OUT_DIR LANGUAGE_DIR HELP_DIR [LANGUAGE]: renders every page of the console,
// offscreen, on demo data (three sites, a few hundred attack records, an update history) to
// OUT_DIR/*.png, in LANGUAGE (a name of LangMap.xml; default its own default). Also the charts of
// every grouping, the dialogs, and the reports as OUT_DIR/report-*.pdf. A page that renders empty
// fails the run.
// ivlcc_shots --data DIR LANGUAGE_DIR HELP_DIR: only writes the demo data into DIR (the console
// then works on DIR/program with the metabase DIR/MetaBase.xml).
#include <stdlib.h>

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "console/app/console_session.h"
#include "console/app/demo_data.h"
#include "console/app/navigation.h"
#include "console/gui/alert_popup.h"
#include "console/gui/base/message_box.h"
#include "console/gui/base/qt_text.h"
#include "console/gui/config/confirm_dialog.h"
#include "console/gui/log/log_chart_page.h"
#include "console/gui/log/log_delete_dialog.h"
#include "console/gui/log/log_report_page.h"
#include "console/gui/main_window.h"
#include "console/gui/splash_window.h"
#include "console/texts/lang_ivlcc.h"

namespace {

using namespace ivl;

void Settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Colours that are not the page's background gradient: a page showing anything has many.
int ForegroundColours(const QImage& image) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  return static_cast<int>(colours.size());
}

bool HasVisibleContent(const QWidget& page) {
  for (const QWidget* child : page.findChildren<QWidget*>())
    if (child->isVisible() && child->width() > 4 && child->height() > 4) return true;
  return false;
}

bool Save(const QPixmap& pixmap, const std::filesystem::path& file) {
  const bool ok = pixmap.save(QString::fromStdString(file.string()));
  std::printf("%s %s\n", ok ? "wrote" : "could not write", file.c_str());
  return ok;
}

// Makes Language the console's language in the demo's language map.
bool ChooseLanguage(const std::filesystem::path& map, const std::string& language) {
  std::ifstream in(map);
  std::stringstream text;
  text << in.rdbuf();
  std::string content = text.str();
  const std::string open = "<DefaultLang>";
  const size_t start = content.find(open);
  const size_t end = content.find("</DefaultLang>", start);
  if (start == std::string::npos || end == std::string::npos) return false;
  content.replace(start + open.size(), end - start - open.size(), language);
  std::ofstream(map) << content;
  return true;
}

template <typename Page>
Page* OpenPage(MainWindow& window, std::string_view name) {
  for (const NavItemInfo& item : NavItems())
    if (item.name == name) window.groupClick(static_cast<int>(item.group));
  Settle(300);
  window.navBarItemClick(name);
  Settle(150);
  return dynamic_cast<Page*>(window.currentPage());
}

// The chart of every grouping (a pie), of the attack types as bars and of every grouping as a
// line.
int ChartShots(MainWindow& window, const std::filesystem::path& out) {
  auto* charts = OpenPage<LogChartPage>(window, kNbiChartAnalysis);
  if (charts == nullptr) return 1;
  int failures = 0;
  const char* names[] = {"site", "date", "address", "type"};
  for (size_t by = 0; by < charts->ByCatItems.size(); ++by) {
    charts->ByCatItems[by]->setChecked(true);
    charts->StyleItems[0]->setChecked(true);
    charts->genBtnClick();
    Settle(150);
    failures += Save(window.grab(), out / ("chart-" + std::string(names[by]) + ".png")) ? 0 : 1;
  }
  charts->StyleItems[1]->setChecked(true);
  charts->genBtnClick();
  Settle(150);
  failures += Save(window.grab(), out / "chart-type-bars.png") ? 0 : 1;
  for (size_t by = 0; by < charts->ByCatItems.size(); ++by) {
    charts->ByCatItems[by]->setChecked(true);
    charts->StyleItems[2]->setChecked(true);
    charts->genBtnClick();
    Settle(150);
    failures +=
        Save(window.grab(), out / ("chart-" + std::string(names[by]) + "-line.png")) ? 0 : 1;
  }
  return failures;
}

// The full list and the report grouped by date, as PDF files (./ironveil shots makes pictures).
int ReportShots(MainWindow& window, const std::filesystem::path& out) {
  auto* reports = OpenPage<LogReportPage>(window, kNbiLogPrint);
  if (reports == nullptr) return 1;
  int failures = 0;
  reports->Item0FullList->setChecked(true);
  failures += reports->printToPdf(qs((out / "report-full.pdf").string())) ? 0 : 1;
  reports->Item1Grouped->setChecked(true);
  const char* names[] = {"site", "date", "address", "type"};
  for (size_t by = 0; by < reports->ByCatItems.size(); ++by) {
    reports->ByCatItems[by]->setChecked(true);
    const std::filesystem::path file = out / ("report-by-" + std::string(names[by]) + ".pdf");
    failures += reports->printToPdf(qs(file.string())) ? 0 : 1;
  }
  return failures;
}

template <typename Dialog>
bool DialogShot(Dialog& dialog, const std::filesystem::path& file) {
  dialog.show();
  Settle(50);
  const bool saved = Save(dialog.grab(), file);
  dialog.hide();
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: ivlcc_shots OUT_DIR LANGUAGE_DIR HELP_DIR\n");
    return 2;
  }
  if (std::string(argv[1]) == "--data") {
    if (argc < 5) return 2;
    WriteDemoData(std::filesystem::absolute(argv[2]).string(), argv[3], argv[4]);
    return 0;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::filesystem::path out = std::filesystem::absolute(argv[1]);
  const std::filesystem::path data = out / "data";
  std::filesystem::remove_all(data);
  std::filesystem::create_directories(data / "run");
  WriteDemoData(data.string(), argv[2], argv[3]);
  if (argc > 4 && !ChooseLanguage(data / "program" / "Language" / "LangMap.xml", argv[4])) {
    std::fprintf(stderr, "no language map to choose %s in\n", argv[4]);
    return 2;
  }
  setenv("IVL_METABASE", (data / "MetaBase.xml").c_str(), 1);
  setenv("IVL_RUNTIME_DIR", (data / "run").c_str(), 1);
  setenv("IVL_CONSOLE_PROGRAM_DIR", (data / "program").c_str(), 1);
  setenv("IVL_CONSOLE_UNATTENDED", "1", 1);

  QApplication app(argc, argv);
  QApplication::setApplicationName(kApplicationTitle);
  int failures = 0;
  {
    SplashWindow splash;
    splash.show();
    Settle(50);
    failures += Save(splash.grab(), out / "splash.png") ? 0 : 1;
  }

  ConsoleSession session(ConsoleProgramDir(), 12);
  session.CreateSemaphores();
  session.LoadOptions();
  MainWindow::Options options;
  options.openUrl = [](const QUrl&) { return true; };
  options.trayAvailable = false;
  MainWindow window(session, std::move(options));
  window.initialize();
  window.show();
  Settle(100);
  for (const QString& error : window.startupErrors()) {
    std::fprintf(stderr, "start-up error: %s\n", error.toUtf8().constData());
    ++failures;
  }

  int index = 0;
  for (const NavItemInfo& item : NavItems()) {
    // As a user does it: the group's header, then the item.
    window.groupClick(static_cast<int>(item.group));
    Settle(300);  // the group's second selection, 200 ms after the click
    window.navBarItemClick(item.name);
    Settle(150);
    Page* page = window.currentPage();
    const std::string name = std::to_string(++index) + "-" + std::string(item.name) + ".png";
    failures += Save(window.grab(), out / name) ? 0 : 1;
    if (page == nullptr || !HasVisibleContent(*page) ||
        ForegroundColours(page->grab().toImage()) < 40) {
      std::fprintf(stderr, "EMPTY PAGE: %s\n", std::string(item.name).c_str());
      ++failures;
    }
  }

  failures += ChartShots(window, out);
  failures += ReportShots(window, out);

  MessageBoxDialog box;
  box.prepare(qs(ivlcc::LID_ConfirmSaveConfig), mbYes | mbNo | mbCancel, {});
  failures += DialogShot(box, out / "message_box.png") ? 0 : 1;
  LogDeleteDialog deleteQuestion;
  failures += DialogShot(deleteQuestion, out / "log_delete_dialog.png") ? 0 : 1;
  gui::ConfirmDialog start(gui::ConfirmDialog::kStartProtect);
  failures += DialogShot(start, out / "confirm_dialog.png") ? 0 : 1;

  AlertPopup popup(kApplicationTitle,
                   qs(ivlcc::LID_MsnPopUpText + " " + ivlcc::GetFilterTypeText("C07")), 5000);
  popup.show();
  Settle(50);
  failures += Save(popup.grab(), out / "alert_popup.png") ? 0 : 1;

  std::printf("%s: %d page(s), %d failure(s)\n", failures == 0 ? "shots done" : "shots FAILED",
              index, failures);
  return failures == 0 ? 0 : 1;
}
