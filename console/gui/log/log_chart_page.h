// The chart page: the attack log counted by site, date, address or type, after the filters of
// the panel, drawn as a pie (largest first), bars (one colour each) or a line.
#pragma once

#include <QBarSeries>
#include <QChart>
#include <QChartView>
#include <QGroupBox>
#include <QLabel>
#include <QLineSeries>
#include <QPieSeries>
#include <QPushButton>
#include <QRadioButton>
#include <QScatterSeries>
#include <array>
#include <string>
#include <vector>

#include "console/app/log/log_chart_counts.h"
#include "console/gui/base/page.h"
#include "console/gui/log/log_page_support.h"

namespace ivl {

class LogListPage;

class LogChartPage : public Page {
  Q_OBJECT

 public:
  // Every showing copies the rows of the attack-log page, which the host makes first.
  LogChartPage(PageHost& host, QWidget* parent);

  void activatePage() override { formShowProc(); }
  void formShowProc();
  // Counts with the current filters and draws the chosen style (GenBtn, and every style click).
  void genBtnClick();

  LogGroupBy groupBy() const;
  int chartStyle() const;
  // The groups of the last drawing, in the order of first appearance.
  const std::vector<TGroupCount>& groups() const { return groups_; }
  // What the last drawing drew of them: the largest up to kChartGroupLimit, the rest as one
  // "other" group at the end.
  const std::vector<TGroupCount>& drawnGroups() const { return drawn_; }
  // The style and grouping chosen, as the chart's title shows them.
  QString chartLabelText() const;

  QLabel* SettingHeaderLbl;
  LogFilterPanel* Filters;
  QLabel* ByCatHeaderLbl;
  QGroupBox* ByCatRadioGroup;
  std::array<QRadioButton*, 4> ByCatItems;
  QPushButton* GenBtn;
  QLabel* ChartSytleHeaderLbl;
  QGroupBox* ChartStyleRadioGroup;
  std::array<QRadioButton*, 3> StyleItems;
  QChart* Chart;
  QChartView* ChartView;
  QLabel* ChartLabel;
  QPieSeries* PieSeries;
  QBarSeries* Series2;
  QLineSeries* FlatLineSeries;
  // The line's points one series each, so the legend names every group beside its number.
  std::vector<QScatterSeries*> LinePoints;
  // Under the line chart: each point's number, group and count, wrapped to the chart's width
  // (the chart's own legend gives its entries too little room and cuts the names).
  QLabel* LineLegend;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void setTexts();
  void draw(int style);

  LogListPage* source_;  // null only without a log page
  bool shown_ = false;
  // Shown while the log page was still reading its file: shown again when the read ends.
  bool showAfterLoad_ = false;
  std::vector<TLogDataRecord> records_;  // in time order
  std::vector<TGroupCount> groups_;
  std::vector<TGroupCount> drawn_;
};

}  // namespace ivl
