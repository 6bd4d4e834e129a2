// The report page: the attack log printed as a full list in time order or grouped by site,
// date, address or type, after the filters of the panel; previewed or printed (a PDF printer
// prints like any other).
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QToolButton>
#include <array>
#include <string>
#include <vector>

#include "console/app/log/log_report.h"
#include "console/gui/base/page.h"
#include "console/gui/log/log_page_support.h"

class QPrinter;

namespace ivl {

class LogListPage;

class LogReportPage : public Page {
  Q_OBJECT

 public:
  // Every showing copies the rows of the attack-log page, which the host makes first.
  LogReportPage(PageHost& host, QWidget* parent);

  void activatePage() override { formShowProc(); }
  void formShowProc();
  // Preview or print dialog, then the report.
  void runReport(bool preview);
  // The report as runReport makes it, printed into a PDF file.
  bool printToPdf(const QString& fileName);
  // Draws the prepared report on Printer, a page per report page.
  void renderReport(QPrinter& printer);

  ReportFormat format() const {
    return Item1Grouped->isChecked() ? ReportFormat::Grouped : ReportFormat::FullList;
  }
  LogGroupBy groupBy() const;

  QLabel* SettingHeaderLbl;
  QGroupBox* FormatRadioGroup;
  QRadioButton* Item0FullList;
  QRadioButton* Item1Grouped;
  QLabel* ByCatHeaderLbl;
  QGroupBox* ByCatRadioGroup;
  std::array<QRadioButton*, 4> ByCatItems;
  LogFilterPanel* Filters;
  QToolButton* PriviewBtn;
  QToolButton* PrintBtn;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void prepare();
  void setTexts();

  LogListPage* source_;  // null only without a log page
  bool shown_ = false;
  // Shown while the log page was still reading its file: shown again when the read ends.
  bool showAfterLoad_ = false;
  std::vector<TLogDataRecord> records_;
  // The report being printed.
  std::vector<TLogDataRecord> ordered_;
  std::vector<std::string> filterLines_;
  std::array<std::string, 5> captions_;
  ReportFormat format_ = ReportFormat::FullList;
  LogGroupBy groupBy_ = LogGroupBy::Site;
};

}  // namespace ivl
