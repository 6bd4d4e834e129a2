/*
 * Builds the report page, which copies the rows of the attack-log list page and prints them. The
 * constructor gets the log page through the host's ensurePage, so making this page also makes the
 * log list when it is missing. formShowProc runs at the first showing and at every later
 * activation: it copies the rows, resets the dates and refills the site list. When the log page is
 * still loading, it disables the buttons and lets loadFinished run it again. runReport and
 * printToPdf first call prepare, which freezes the format, grouping, filter and ordered records.
 * renderReport then splits these into pages with LayOutReport and draws each page's header,
 * captions and lines in columns measured by ColumnStops.
 */
#include "console/gui/log/log_report_page.h"

#include <QDateTime>
#include <QGridLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "console/app/navigation.h"
#include "console/gui/base/print_icon.h"
#include "console/gui/log/log_list_page.h"
#include "console/texts/lang_ivlsm.h"

namespace ivl {

namespace {

// The left edge of each column and the right edge of the last: each column but the last as wide
// as its widest text (a time, an address), at most a quarter of the page; the last, the detail,
// takes the rest.
std::array<int, 6> ColumnStops(const std::vector<TReportPage>& pages,
                               const std::array<std::string, 5>& captions, const QFont& bodyFont,
                               const QFont& boldFont, QPaintDevice* device, int width, int gap) {
  // Measured for the printer's resolution, not the screen's.
  const QFontMetricsF body(bodyFont, device);
  // The captions are drawn in bold, so they are measured in bold too.
  const QFontMetricsF bold(boldFont, device);
  std::array<qreal, 5> widest{};
  // Each column starts as wide as its caption, so a header is never cut even when every value
  // under it is shorter.
  for (size_t c = 0; c < captions.size(); ++c) widest[c] = bold.horizontalAdvance(Qs(captions[c]));
  for (const TReportPage& page : pages)
    for (const TReportLine& line : page.Lines) {
      if (line.GroupHeader) continue;  // a group's value spans the line
      // The last cell, the detail, is skipped because its column always runs to the right edge.
      for (size_t c = 0; c + 1 < line.Cells.size(); ++c)
        widest[c] = std::max(widest[c], body.horizontalAdvance(Qs(line.Cells[c])));
    }
  // stops[0] stays 0, so the first column starts at the left edge of the printable area.
  std::array<int, 6> stops{};
  // A pixel or two more than measured: eliding rounds the other way.
  for (size_t c = 0; c + 1 < widest.size(); ++c)
    stops[c + 1] = stops[c] + std::min(static_cast<int>(std::ceil(widest[c])) + 2 + gap, width / 4);
  stops[5] = width;
  return stops;
}

}  // namespace

LogReportPage::LogReportPage(PageHost& host, QWidget* parent)
    : Page(host, parent), source_(dynamic_cast<LogListPage*>(host.ensurePage(kNbiLogList))) {
  setObjectName("frmLogPrint");
  auto* header = new QWidget(this);
  auto* headerLayout = new QHBoxLayout(header);
  PriviewBtn = new QToolButton(header);
  PriviewBtn->setObjectName("PriviewBtn");
  PriviewBtn->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  PrintBtn = new QToolButton(header);
  PrintBtn->setObjectName("PrintBtn");
  PrintBtn->setIcon(PrintIcon());
  for (QToolButton* b : {PriviewBtn, PrintBtn}) {
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    headerLayout->addWidget(b);
  }
  headerLayout->addStretch();

  SettingHeaderLbl = new QLabel(this);
  FormatRadioGroup = new QGroupBox(this);
  FormatRadioGroup->setObjectName("FormatRadioGroup");
  Item0FullList = new QRadioButton(FormatRadioGroup);
  Item1Grouped = new QRadioButton(FormatRadioGroup);
  // The full list is the format chosen when the page opens.
  Item0FullList->setChecked(true);
  auto* formatLayout = new QVBoxLayout(FormatRadioGroup);
  formatLayout->addWidget(Item0FullList);
  formatLayout->addWidget(Item1Grouped);

  ByCatHeaderLbl = new QLabel(this);
  ByCatRadioGroup = new QGroupBox(this);
  ByCatRadioGroup->setObjectName("ByCatRadioGroup");
  auto* byCatLayout = new QVBoxLayout(ByCatRadioGroup);
  for (auto& item : ByCatItems) {
    item = new QRadioButton(ByCatRadioGroup);
    byCatLayout->addWidget(item);
  }
  ByCatItems[0]->setChecked(true);
  // Grouping applies only to the grouped format, so its box starts disabled and the toggled
  // connection keeps it enabled exactly while the grouped format is checked.
  ByCatRadioGroup->setEnabled(false);
  connect(Item1Grouped, &QRadioButton::toggled, ByCatRadioGroup, &QWidget::setEnabled);

  Filters = new LogFilterPanel(this);
  // The end of the date range is midnight at the start of tomorrow, so records from any time today
  // fall inside it.
  Filters->EndDatePicker->setDateTime(QDateTime(QDate::currentDate().addDays(1), QTime(0, 0)));
  // The end of the address range starts at the highest possible address, so the address filter
  // excludes nothing until it is edited.
  Filters->EndIPEdit->setText(QStringLiteral("255.255.255.255"));

  auto* options = new QGridLayout;
  options->addWidget(FormatRadioGroup, 0, 0);
  options->addWidget(ByCatHeaderLbl, 1, 0);
  options->addWidget(ByCatRadioGroup, 2, 0);
  // The settings' caption level with the format box's title, the panel right below it.
  auto* settings = new QVBoxLayout;
  settings->addWidget(SettingHeaderLbl);
  settings->addWidget(Filters, 1);
  // The settings column spans rows 0 to 3 of column 1. Row 3 gets the stretch, so the radio boxes
  // in column 0 stay packed at the top.
  options->addLayout(settings, 0, 1, 4, 1);
  options->setRowStretch(3, 1);
  options->setColumnStretch(1, 1);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(header);
  layout->addLayout(options, 1);

  connect(PriviewBtn, &QToolButton::clicked, this, [this] { runReport(true); });
  connect(PrintBtn, &QToolButton::clicked, this, [this] { runReport(false); });
  if (source_)
    connect(source_, &LogListPage::loadFinished, this, [this] {
      // std::exchange clears the flag before formShowProc runs. A load that ends while no showing
      // is waiting does nothing, and a waiting showing is repeated only once.
      if (std::exchange(showAfterLoad_, false)) formShowProc();
    });
  setTexts();
}

// The index of the checked button is the LogGroupBy value, so ByCatItems must stay in the enum's
// order. Site is returned when no button is checked.
LogGroupBy LogReportPage::groupBy() const {
  for (size_t i = 0; i < ByCatItems.size(); ++i)
    if (ByCatItems[i]->isChecked()) return static_cast<LogGroupBy>(i);
  return LogGroupBy::Site;
}

// Only the first showing reloads here; later openings go through activatePage, so the rows are not
// copied twice when a page is shown again.
void LogReportPage::showEvent(QShowEvent* event) {
  // The first showing; the host calls activatePage for every later opening.
  if (!shown_) formShowProc();
  shown_ = true;
  Page::showEvent(event);
}

void LogReportPage::formShowProc() {
  // A page opened before the log page has read its file would copy no rows and print none.
  showAfterLoad_ = source_ && source_->loading();
  for (QToolButton* b : {PriviewBtn, PrintBtn}) b->setEnabled(!showAfterLoad_);
  // Without a log page the report works on no records.
  records_ = source_ ? ExportData(source_->log(), true) : std::vector<TLogDataRecord>{};
  Filters->moveDatesToToday();
  // Every site of the log, in time order of its first record: a site unticked once stays in
  // the list to be ticked again.
  std::vector<TLogDataRecord> byTime = records_;
  // Sorting a copy leaves records_ in its exported order for ReportRecords.
  SortByTime(byTime);
  // Every site appears in the list, ordered by its earliest record.
  Filters->setSites(DistinctSites(byTime, false));
  setTexts();
  // The filter ranges are greyed after the texts and sites are set, once per showing.
  Filters->paintRangesGrey();
}

void LogReportPage::setTexts() {
  using namespace ivlsm;
  setWindowTitle(Qs(LID_ReportFormCaption));
  setWindowTitle(Qs(LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand4Caption));
  FormatRadioGroup->setTitle(
      Qs(LID_ReportFormDCPageControl2DCPage4FlatPanel1FormatRadioGroupCaption));
  Item0FullList->setText(
      Qs(LID_ReportFormDCPageControl2DCPage4FlatPanel1FormatRadioGroupItemsStrings0));
  Item1Grouped->setText(
      Qs(LID_ReportFormDCPageControl2DCPage4FlatPanel1FormatRadioGroupItemsStrings1));
  // The order of these texts must match ByCatItems, and with it LogGroupBy.
  const std::string* byCat[] = {
      &LID_frmLogPrintByCatRadioGroupItemsStrings0, &LID_frmLogPrintByCatRadioGroupItemsStrings1,
      &LID_frmLogPrintByCatRadioGroupItemsStrings2, &LID_frmLogPrintByCatRadioGroupItemsStrings3};
  for (size_t i = 0; i < ByCatItems.size(); ++i) ByCatItems[i]->setText(Qs(*byCat[i]));
  SettingHeaderLbl->setText(Qs(LID_frmLogPrintSettingHeaderLblCaption));
  ByCatHeaderLbl->setText(Qs(LID_frmLogPrintByCatHeaderLblCaption));
  Filters->FilterDateCheckBox->setText(
      Qs(LID_ReportFormDCPageControl2DCPage4FlatGroupBox1FilterDateCheckBoxCaption));
  Filters->FilterIPCheckBox->setText(
      Qs(LID_ReportFormDCPageControl2DCPage4FlatGroupBox1FilterIPCheckBoxCaption));
  Filters->FilterServerCheckBox->setText(
      Qs(LID_ReportFormDCPageControl2DCPage4FlatGroupBox1FilterServerCheckBoxCaption));
  PriviewBtn->setToolTip(Qs(LID_frmLogPrintPriviewBtnHint));
  PrintBtn->setToolTip(Qs(LID_frmLogPrintPrintBtnHint));
  PriviewBtn->setText(Qs(LID_frmLogPrintPriviewBtnHint));
  PrintBtn->setText(Qs(LID_frmLogPrintPrintBtnHint));
}

// Takes a snapshot of the settings and rows at the moment of printing. The preview dialog may ask
// for its pages many times, and each renderReport then draws the same report even if the widgets
// change meanwhile.
void LogReportPage::prepare() {
  format_ = format();
  groupBy_ = groupBy();
  const TRecordFilter filter = Filters->filter(false);
  // Without a log page the headers are empty strings.
  const std::array<std::string, 5> headers =
      (source_ ? source_->headerTexts() : std::array<std::string, 5>{});
  filterLines_ = ReportFilterLines(filter, headers);
  captions_ =
      ReportCaptions(headers, format_, groupBy_, ivlsm::LID_chartFormFieldRadioGroupItemsStrings1);
  ordered_ = ReportRecords(records_, filter, format_, groupBy_);
}

void LogReportPage::runReport(bool preview) {
  // Clicks during a load do nothing, even if a button is somehow still enabled.
  if (showAfterLoad_) return;  // the rows are not there yet
  prepare();
  QPrinter printer(QPrinter::HighResolution);
  if (preview) {
    QPrintPreviewDialog dialog(&printer, this);
    // The preview dialog requests pages through paintRequested whenever it refreshes, and each
    // request draws the whole prepared report again.
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this,
            [this](QPrinter* p) { renderReport(*p); });
    dialog.exec();
    return;
  }
  QPrintDialog dialog(&printer, this);
  // A cancelled print dialog prints nothing.
  if (dialog.exec() != QDialog::Accepted) return;
  renderReport(printer);
}

// Sends the same prepared report to a PDF file by switching the printer's output format, with no
// dialog.
bool LogReportPage::printToPdf(const QString& fileName) {
  prepare();
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(fileName);
  renderReport(printer);
  return true;
}

void LogReportPage::renderReport(QPrinter& printer) {
  // A4 portrait with margins of 5 mm at the sides and 10 mm at the top and bottom is set on every
  // render, so the preview and the print share one layout.
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setPageOrientation(QPageLayout::Portrait);
  printer.setPageMargins(QMarginsF(5, 10, 5, 10), QPageLayout::Millimeter);
  QPainter painter;
  // When the painter cannot begin on the printer, nothing is drawn.
  if (!painter.begin(&printer)) return;
  const QRect page = painter.viewport();
  const double width = page.width();

  QFont titleFont(QStringLiteral("DejaVu Sans"), 14, QFont::Bold);
  QFont bodyFont(QStringLiteral("DejaVu Sans"), 8);
  QFont boldFont(bodyFont);
  boldFont.setBold(true);
  painter.setFont(bodyFont);
  // A line is the body font's height plus a quarter. For example, a height of 100 gives a line of
  // 125, which is used for every row.
  const int line = painter.fontMetrics().height() + painter.fontMetrics().height() / 4;
  painter.setFont(titleFont);
  // The title band is 1.5 times the title font's height.
  const int titleHeight = painter.fontMetrics().height() * 3 / 2;

  using namespace ivlsm;
  const bool grouped = format_ == ReportFormat::Grouped;
  const QString title =
      Qs(grouped ? LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel6Caption
                 : LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel1Caption);
  const QString filterLabel =
      Qs(grouped ? LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1QRLabel7Caption
                 : LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel2Caption);
  const QString printedLabel =
      Qs(grouped ? LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRSysData1Text
                 : LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1QRSysData3Text);
  const QString pageLabel =
      Qs(grouped ? LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRSysData2Text
                 : LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1QRSysData4Text);
  const QDateTime now = QDateTime::currentDateTime();
  // The grouped report prints only the date; the full list also prints the time.
  const QString printed =
      now.toString(grouped ? QStringLiteral("yyyy-MM-dd") : QStringLiteral("yyyy-MM-dd hh:mm:ss"));

  // At least one filter row is reserved, so the filter label has its line even with no filter
  // lines.
  const size_t filterRows = std::max<size_t>(filterLines_.size(), 1);
  // This matches the drawing below: title, filter rows, the printed and page line, half a line of
  // space, then the captions. With a title of 150, two filter rows and a line of 125: 150 + 250 +
  // 125 + 125 + 62 = 712.
  const int headerHeight =
      titleHeight + static_cast<int>(filterRows) * line + line + line + line / 2;
  // The lines per page are the height left under the header divided by the line, with at least 2.
  // For a page height of 6000 and that header, (6000 − 712) / 125 = 42.
  const size_t linesPerPage =
      static_cast<size_t>(std::max(2, (page.height() - headerHeight) / std::max(line, 1)));
  const std::vector<TReportPage> pages = LayOutReport(ordered_, format_, groupBy_, linesPerPage);

  const int gap = line / 2;
  const std::array<int, 6> stops =
      ColumnStops(pages, captions_, bodyFont, boldFont, &printer, page.width(), gap);
  auto columnRect = [&](size_t column, int y) {
    // Each cell ends one gap before the next column's stop, so elided texts never touch.
    return QRect(stops[column], y, stops[column + 1] - stops[column] - gap, line);
  };
  auto cell = [&](size_t column, int y, const QString& text) {
    const QRect r = columnRect(column, y);
    painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(text, Qt::ElideRight, r.width()));
  };

  for (size_t p = 0; p < pages.size(); ++p) {
    // Every page but the first needs newPage first; calling it before the first page would leave a
    // blank page.
    if (p > 0) printer.newPage();
    int y = 0;
    painter.setFont(titleFont);
    painter.drawText(QRect(0, y, page.width(), titleHeight), Qt::AlignHCenter | Qt::AlignVCenter,
                     title);
    y += titleHeight;
    painter.setFont(bodyFont);
    // The filter label takes 12% of the width, and the filter lines start right after it.
    const int labelWidth = static_cast<int>(width * 0.12);
    painter.drawText(QRect(0, y, labelWidth, line), Qt::AlignLeft | Qt::AlignVCenter, filterLabel);
    for (size_t i = 0; i < filterLines_.size(); ++i)
      painter.drawText(
          QRect(labelWidth, y + static_cast<int>(i) * line, page.width() - labelWidth, line),
          Qt::AlignLeft | Qt::AlignVCenter, Qs(filterLines_[i]));
    // y advances by the reserved filter rows, at least one, matching headerHeight.
    y += static_cast<int>(filterRows) * line;
    painter.drawText(QRect(0, y, page.width() / 2, line), Qt::AlignLeft | Qt::AlignVCenter,
                     printedLabel + QStringLiteral(" ") + printed);
    // The page number is right-aligned in the right half, counted from 1.
    painter.drawText(QRect(page.width() / 2, y, page.width() / 2, line),
                     Qt::AlignRight | Qt::AlignVCenter,
                     pageLabel + QStringLiteral(" ") + QString::number(p + 1));
    y += line + line / 2;
    painter.setFont(boldFont);
    for (size_t c = 0; c < captions_.size(); ++c) cell(c, y, Qs(captions_[c]));
    y += line;
    // A rule is drawn under the bold captions, before the body lines start.
    painter.drawLine(0, y, page.width(), y);
    painter.setFont(bodyFont);
    for (const TReportLine& reportLine : pages[p].Lines) {
      // A group header line is drawn bold across the whole width and elided to it; its other cells
      // are ignored.
      if (reportLine.GroupHeader) {
        painter.setFont(boldFont);
        // The group's value has the line to itself.
        painter.drawText(QRect(0, y, page.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(Qs(reportLine.Cells[0]), Qt::ElideRight,
                                                          page.width()));
        painter.setFont(bodyFont);
      } else {
        for (size_t c = 0; c < reportLine.Cells.size(); ++c) cell(c, y, Qs(reportLine.Cells[c]));
      }
      y += line;
    }
  }
  // Ending the painter finishes the job: for a PDF printer this completes the file.
  painter.end();
}

}  // namespace ivl
