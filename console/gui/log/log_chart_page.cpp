#include "console/gui/log/log_chart_page.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QGraphicsLayout>
#include <QGridLayout>
#include <QLegendMarker>
#include <QPieSlice>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QValueAxis>
#include <utility>

#include "console/app/navigation.h"
#include "console/gui/log/log_list_page.h"
#include "console/texts/lang_ivlsm.h"

namespace ivl {

namespace {

// The smallest share of a pie, in percent, that shows its label.
constexpr qreal kLabelledShare = 8.0;

QString Legend(const TGroupCount& group) {
  return QStringLiteral("%1  %2").arg(Qs(group.Key)).arg(group.Count);
}

}  // namespace

LogChartPage::LogChartPage(PageHost& host, QWidget* parent)
    : Page(host, parent), source_(dynamic_cast<LogListPage*>(host.ensurePage(kNbiLogList))) {
  setObjectName("frmChartAnalysis");
  SettingHeaderLbl = new QLabel(this);
  Filters = new LogFilterPanel(this, true);
  Filters->ServerCheckListBox->setMinimumHeight(48);
  ByCatHeaderLbl = new QLabel(this);
  ByCatRadioGroup = new QGroupBox(this);
  ByCatRadioGroup->setObjectName("ByCatRadioGroup");
  auto* byCat = new QVBoxLayout(ByCatRadioGroup);
  for (auto& item : ByCatItems) {
    item = new QRadioButton(ByCatRadioGroup);
    byCat->addWidget(item);
  }
  ByCatItems[0]->setChecked(true);
  GenBtn = new QPushButton(this);
  GenBtn->setObjectName("GenBtn");
  ChartSytleHeaderLbl = new QLabel(this);
  ChartStyleRadioGroup = new QGroupBox(this);
  ChartStyleRadioGroup->setObjectName("ChartStyleRadioGroup");
  auto* styles = new QVBoxLayout(ChartStyleRadioGroup);
  for (auto& item : StyleItems) {
    item = new QRadioButton(ChartStyleRadioGroup);
    styles->addWidget(item);
    // A click on a style counts again and draws.
    connect(item, &QRadioButton::clicked, this, &LogChartPage::genBtnClick);
  }
  StyleItems[0]->setChecked(true);
  connect(GenBtn, &QPushButton::clicked, this, &LogChartPage::genBtnClick);
  if (source_)
    connect(source_, &LogListPage::loadFinished, this, [this] {
      if (std::exchange(showAfterLoad_, false)) formShowProc();
    });

  Chart = new QChart;
  // A legend beside the chart lists its groups one a line; the chart library gives it at most
  // two fifths of the chart's width, so the chart keeps no margins of its own and the legend a
  // smaller font, and a group's name and count fit.
  Chart->legend()->setAlignment(Qt::AlignRight);
  Chart->legend()->setVisible(true);
  Chart->legend()->setFont(QFont(QStringLiteral("DejaVu Sans"), 8));
  Chart->legend()->setShowToolTips(true);
  Chart->setTitleFont(QFont(QStringLiteral("DejaVu Sans"), 10));
  Chart->layout()->setContentsMargins(0, 0, 0, 0);
  Chart->setMargins(QMargins(4, 4, 4, 4));
  Chart->setBackgroundRoundness(0);
  ChartView = new QChartView(Chart, this);  // takes the chart
  ChartView->setObjectName("Chart");
  ChartView->setRenderHint(QPainter::Antialiasing);
  ChartView->setMinimumSize(300, 280);
  ChartLabel = new QLabel(this);
  ChartLabel->hide();
  PieSeries = new QPieSeries(this);
  Series2 = new QBarSeries(this);
  FlatLineSeries = new QLineSeries(this);
  PieSeries->setObjectName("PieSeries");
  Series2->setObjectName("Series2");
  FlatLineSeries->setObjectName("FlatLineSeries");

  auto* choices = new QGridLayout;
  choices->addWidget(ByCatHeaderLbl, 0, 0);
  choices->addWidget(ByCatRadioGroup, 1, 0);
  choices->addWidget(ChartSytleHeaderLbl, 0, 1);
  choices->addWidget(ChartStyleRadioGroup, 1, 1, Qt::AlignTop);
  auto* panelWidget = new QWidget(this);
  panelWidget->setMaximumWidth(260);
  auto* panel = new QVBoxLayout(panelWidget);
  panel->setContentsMargins(0, 0, 0, 0);
  panel->addWidget(SettingHeaderLbl);
  panel->addWidget(Filters, 1);
  panel->addLayout(choices);
  panel->addWidget(GenBtn);
  LineLegend = new QLabel(this);
  LineLegend->setObjectName("LineLegend");
  LineLegend->setWordWrap(true);
  LineLegend->setTextFormat(Qt::RichText);
  LineLegend->setFont(QFont(QStringLiteral("DejaVu Sans"), 8));
  LineLegend->setAutoFillBackground(true);
  LineLegend->setContentsMargins(6, 2, 6, 4);
  LineLegend->hide();
  auto* chartColumn = new QVBoxLayout;
  chartColumn->setSpacing(0);
  chartColumn->addWidget(ChartView, 1);
  chartColumn->addWidget(LineLegend);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(panelWidget);
  layout->addLayout(chartColumn, 1);
  setTexts();
}

LogGroupBy LogChartPage::groupBy() const {
  for (size_t i = 0; i < ByCatItems.size(); ++i)
    if (ByCatItems[i]->isChecked()) return static_cast<LogGroupBy>(i);
  return LogGroupBy::Site;
}

int LogChartPage::chartStyle() const {
  for (size_t i = 0; i < StyleItems.size(); ++i)
    if (StyleItems[i]->isChecked()) return static_cast<int>(i);
  return 0;
}

void LogChartPage::showEvent(QShowEvent* event) {
  // The first showing; the host calls activatePage for every later opening.
  if (!shown_) formShowProc();
  shown_ = true;
  Page::showEvent(event);
}

void LogChartPage::formShowProc() {
  // A page opened before the log page has read its file would copy no rows and draw nothing.
  showAfterLoad_ = source_ && source_->loading();
  GenBtn->setEnabled(!showAfterLoad_);
  Filters->moveDatesToToday();
  Filters->StartIPEdit->setText(QStringLiteral("0.0.0.0"));
  Filters->EndIPEdit->setText(QStringLiteral("255.255.255.255"));
  records_ = source_ ? ExportData(source_->log(), false) : std::vector<TLogDataRecord>{};
  SortByTime(records_);
  // Every site of the log, whatever the last drawing filtered.
  Filters->setSites(DistinctSites(records_, true));
  setTexts();
  Filters->paintRangesGrey();
}

void LogChartPage::setTexts() {
  using namespace ivlsm;
  setWindowTitle(Qs(LID_chartFormCaption));
  // Its caption is kept but not shown: the header label above names the group.
  ChartStyleRadioGroup->setProperty("caption", Qs(LID_chartFormPanel1ChartStyleRadioGroupCaption));
  StyleItems[0]->setText(Qs(LID_chartFormChartStyleRadioGroupItemsStrings0));
  StyleItems[1]->setText(Qs(LID_chartFormChartStyleRadioGroupItemsStrings1));
  StyleItems[2]->setText(Qs(LID_chartFormChartStyleRadioGroupItemsStrings2));
  SettingHeaderLbl->setText(Qs(LID_chartFormPanel1GroupBox2Caption));
  ChartSytleHeaderLbl->setText(Qs(LID_frmLogPrintFormatHeaderLblCaption));
  ByCatHeaderLbl->setText(Qs(LID_frmLogPrintByCatHeaderLblCaption));
  Filters->FilterDateCheckBox->setText(Qs(LID_chartFormPanel1GroupBox2FilterDateCheckBoxCaption));
  Filters->FilterIPCheckBox->setText(
      Qs(LID_ReportFormDCPageControl2DCPage4FlatGroupBox1FilterIPCheckBoxCaption));
  Filters->FilterServerCheckBox->setText(
      Qs(LID_chartFormPanel1GroupBox2FilterServerCheckBoxCaption));
  GenBtn->setText(Qs(LID_chartFormPanel1GroupBox3GenerateBtnCaption));
  ByCatItems[0]->setText(Qs(LID_chartFormFieldRadioGroupItemsStrings0));
  ByCatItems[1]->setText(Qs(LID_chartFormFieldRadioGroupItemsStrings1));
  ByCatItems[2]->setText(Qs(LID_chartFormFieldRadioGroupItemsStrings2));
  ByCatItems[3]->setText(Qs(LID_chartFormFieldRadioGroupItemsStrings3));
}

QString LogChartPage::chartLabelText() const {
  return ChartSytleHeaderLbl->text() + QStringLiteral(" : ") +
         StyleItems[static_cast<size_t>(chartStyle())]->text() + QStringLiteral("    ") +
         ByCatHeaderLbl->text() + QStringLiteral(" : ") +
         ByCatItems[static_cast<size_t>(groupBy())]->text();
}

void LogChartPage::genBtnClick() {
  if (showAfterLoad_) return;  // the rows are not there yet
  std::vector<TGroupCount> groups = CountGroups(records_, Filters->filter(true), groupBy());
  if (groups.empty()) {
    // The chart keeps what it showed.
    showMessageBox(Qs(ivlsm::LID_chartFormNoRecordError), mbOK);
    return;
  }
  groups_ = std::move(groups);
  drawn_ = ChartGroups(groups_, kChartGroupLimit, ivlsm::LID_chartFormChartOtherSliceText);
  draw(chartStyle());
}

void LogChartPage::draw(int style) {
  for (QAbstractSeries* series : Chart->series()) {
    Chart->removeSeries(series);
    series->setParent(this);  // the chart hands it back; the page keeps it
  }
  for (QAbstractAxis* axis : Chart->axes()) {
    Chart->removeAxis(axis);
    axis->deleteLater();
  }
  for (QScatterSeries* points : LinePoints) points->deleteLater();
  LinePoints.clear();
  // Each series is filled in one step, before the chart shows it.
  QAbstractSeries* shown = nullptr;
  QStringList labels;
  for (const TGroupCount& group : drawn_) labels << Qs(group.Key);
  const std::vector<TGroupCount> pie = style == 0 ? PieOrder(drawn_) : std::vector<TGroupCount>{};
  if (style == 0) {
    PieSeries->clear();
    size_t total = 0;
    for (const TGroupCount& group : pie) total += group.Count;
    QList<QPieSlice*> slices;
    slices.reserve(static_cast<qsizetype>(pie.size()));
    for (const TGroupCount& group : pie) {
      const qreal share =
          total == 0 ? 0 : static_cast<qreal>(group.Count) * 100 / static_cast<qreal>(total);
      auto* slice = new QPieSlice(QStringLiteral("%1%").arg(share, 0, 'f', 1),
                                  static_cast<qreal>(group.Count));
      // A share too thin for its label would only print over its neighbours; the legend
      // still names it with its count.
      slice->setLabelVisible(share >= kLabelledShare);
      // Inside the slice: a narrow chart leaves no room for labels beside it.
      slice->setLabelPosition(QPieSlice::LabelInsideNormal);
      slice->setLabelColor(Qt::white);
      slices << slice;
    }
    PieSeries->append(slices);
    shown = PieSeries;
  } else if (style == 1) {
    Series2->clear();
    // A set per group: each bar takes a colour of its own.
    QList<QBarSet*> sets;
    sets.reserve(static_cast<qsizetype>(drawn_.size()));
    for (const TGroupCount& group : drawn_) {
      auto* set = new QBarSet(Qs(group.Key));
      *set << static_cast<qreal>(group.Count);
      sets << set;
    }
    Series2->append(sets);
    Series2->setLabelsVisible(true);
    shown = Series2;
  } else {
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(drawn_.size()));
    for (size_t i = 0; i < drawn_.size(); ++i)
      points << QPointF(static_cast<qreal>(i), static_cast<qreal>(drawn_[i].Count));
    FlatLineSeries->replace(points);
    FlatLineSeries->setPointsVisible(false);
    FlatLineSeries->setPointLabelsVisible(true);
    FlatLineSeries->setPointLabelsFormat(QStringLiteral("@yPoint"));
    FlatLineSeries->setName(chartLabelText());
    shown = FlatLineSeries;
    // A group's name under its point is cut short as soon as there are a few: the axis
    // numbers the points, and the legend names each number's group with its count.
    labels.clear();
    for (size_t i = 0; i < drawn_.size(); ++i) {
      labels << QString::number(i + 1);
      auto* point = new QScatterSeries(this);
      point->setName(QStringLiteral("%1. %2").arg(i + 1).arg(Qs(drawn_[i].Key)));
      point->setMarkerSize(9);
      point->append(points[static_cast<qsizetype>(i)]);
      LinePoints.push_back(point);
    }
  }
  Chart->addSeries(shown);
  for (QScatterSeries* point : LinePoints) Chart->addSeries(point);
  if (style == 1 || style == 2) {
    auto* x = new QBarCategoryAxis;
    x->append(style == 1 ? QStringList{ByCatItems[static_cast<size_t>(groupBy())]->text()}
                         : labels);
    // The bars' one category is the grouping, which the title names: under narrow bars it
    // would only be cut short.
    x->setLabelsVisible(style != 1);
    // The line's point numbers: small enough that twelve fit under a narrow chart.
    if (style == 2) x->setLabelsFont(QFont(QStringLiteral("DejaVu Sans"), 7));
    auto* y = new QValueAxis;
    size_t top = 0;
    for (const TGroupCount& group : drawn_) top = std::max(top, group.Count);
    y->setRange(0, static_cast<qreal>(top + 1));
    y->applyNiceNumbers();
    y->setLabelFormat(QStringLiteral("%d"));
    Chart->addAxis(x, Qt::AlignBottom);
    Chart->addAxis(y, Qt::AlignLeft);
    shown->attachAxis(x);
    shown->attachAxis(y);
    for (QScatterSeries* point : LinePoints) {
      point->attachAxis(x);
      point->attachAxis(y);
    }
  }
  // The line's numbered points take the plot's whole width; their names go under it, where
  // every one is whole, in its point's colour.
  Chart->legend()->setVisible(style != 2);
  QStringList entries;
  for (size_t i = 0; i < LinePoints.size(); ++i)
    entries << QStringLiteral("<span style=\"color:%1\">&#9632;</span>&nbsp;%2.&nbsp;%3&nbsp;(%4)")
                   .arg(LinePoints[i]->color().name())
                   .arg(i + 1)
                   .arg(Qs(drawn_[i].Key)
                            .toHtmlEscaped()
                            .replace(QLatin1Char(' '), QStringLiteral("&nbsp;")))
                   .arg(drawn_[i].Count);
  LineLegend->setText(entries.join(QStringLiteral(" &nbsp; ")));
  LineLegend->setVisible(style == 2);
  // The legend names every point with its value.
  const QList<QLegendMarker*> markers = Chart->legend()->markers(shown);
  const std::vector<TGroupCount>& named = style == 0 ? pie : drawn_;
  if (style != 2)
    for (qsizetype i = 0; i < markers.size() && static_cast<size_t>(i) < named.size(); ++i)
      markers[i]->setLabel(Legend(named[static_cast<size_t>(i)]));
  const QString caption = chartLabelText();
  ChartLabel->setText(caption);
  Chart->setTitle(caption);
}

}  // namespace ivl
