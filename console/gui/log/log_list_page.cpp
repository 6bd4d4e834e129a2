/*
 * Shows the attack log in a table backed by a model on the log file, and reads that file through a
 * loader that works apart from the page. importLog disables save, delete and reload and shows the
 * gauge. The loader's progress drives the gauge, and its end reaches onLoaded, which moves the
 * rows into the model, enables the buttons again, reports errors and emits loadFinished. Every
 * action that changes or reads the rows returns at once while a load runs, so the model is never
 * changed under a read.
 */
#include "console/gui/log/log_list_page.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <set>

#include "console/app/console_session.h"
#include "console/gui/log/log_delete_dialog.h"
#include "console/texts/lang_ivlsm.h"

namespace ivl {

// The model opens the file in the session's program folder; the loader is made empty and is given
// that file in importLog.
LogListPage::LogListPage(PageHost& host, QWidget* parent)
    : Page(host, parent),
      model_(std::make_unique<AttackLogModel>(host.session().ProgramDir() + kLogFileName)),
      loader_(std::make_unique<AttackLogLoader>()) {
  setObjectName("frmLogList");
  auto* tools = new QWidget(this);
  tools->setObjectName("JvPanel1");
  auto* toolLayout = new QHBoxLayout(tools);
  toolLayout->setContentsMargins(2, 2, 2, 2);
  // Each call adds one auto-raised tool button with a standard icon to the row, in call order.
  auto button = [&](const char* name, QStyle::StandardPixmap icon) {
    auto* b = new QToolButton(tools);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setIcon(style()->standardIcon(icon));
    toolLayout->addWidget(b);
    return b;
  };
  SaveBtn = button("SaveBtn", QStyle::SP_DialogSaveButton);
  DelBtn = button("DelBtn", QStyle::SP_TrashIcon);
  SelectAllBtn = button("SelectAllBtn", QStyle::SP_DialogYesButton);
  ClrAllBtn = button("ClrAllBtn", QStyle::SP_DialogNoButton);
  ReloadButton = button("ReloadButton", QStyle::SP_BrowserReload);
  toolLayout->addStretch();

  LogList = new QTableView(this);
  LogList->setObjectName("LogList");
  LogList->setModel(model_.get());
  LogList->setSelectionBehavior(QAbstractItemView::SelectRows);
  LogList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  LogList->setAlternatingRowColors(true);
  LogList->setShowGrid(true);
  LogList->setWordWrap(false);
  LogList->setTextElideMode(Qt::ElideRight);
  LogList->verticalHeader()->hide();
  // Fixed row heights: a million rows need no per-row layout.
  LogList->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Every row is the font's height plus 6 pixels.
  LogList->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  // The message takes what the other columns leave, so it starts on the screen.
  LogList->horizontalHeader()->setStretchLastSection(true);
  LogList->horizontalHeader()->setSectionsClickable(true);
  LogList->horizontalHeader()->setSortIndicatorShown(false);
  // Only sections 0 to 4 are shown, the same ones headerTexts reports.
  LogList->setColumnHidden(5, true);
  LogList->setColumnHidden(6, true);
  // A time and an address as wide as they are; the site and the type elide a long value.
  const QFontMetrics metrics = LogList->fontMetrics();
  // Integer arithmetic: an average character width of 7 gives 3 * 7 / 2 = 10 pixels of padding.
  const int padding = 3 * metrics.averageCharWidth() / 2;
  const int widths[] = {100, metrics.horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")),
                        metrics.horizontalAdvance(QStringLiteral("255.255.255.255")),
                        metrics.horizontalAdvance(QStringLiteral("SQL Injection"))};
  // Column 0 takes a flat 100 pixels with no padding; columns 1 to 3 take their sample text's
  // width plus the padding.
  for (int i = 0; i < 4; ++i) LogList->setColumnWidth(i, widths[i] + (i == 0 ? 0 : padding));
  connect(LogList->horizontalHeader(), &QHeaderView::sectionClicked, this,
          &LogListPage::logListHeaderColumnClick);

  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName("StatusBar");
  StatusBar->setSizeGripEnabled(false);
  Gauge = new QProgressBar(StatusBar);
  // The loader's progress values go straight into setValue, so they are read as percentages.
  Gauge->setRange(0, 100);
  Gauge->setMaximumWidth(200);
  Gauge->hide();
  CountLabel = new QLabel(StatusBar);
  CountLabel->setAlignment(Qt::AlignCenter);
  CountLabel->setMinimumWidth(80);
  StatusBar->addPermanentWidget(Gauge);
  StatusBar->addPermanentWidget(CountLabel);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(tools);
  layout->addWidget(LogList, 1);
  layout->addWidget(StatusBar);

  connect(SaveBtn, &QToolButton::clicked, this, &LogListPage::saveBtnClick);
  connect(DelBtn, &QToolButton::clicked, this, &LogListPage::delBtnClick);
  connect(SelectAllBtn, &QToolButton::clicked, this, &LogListPage::selectAllBtnClick);
  connect(ClrAllBtn, &QToolButton::clicked, this, &LogListPage::clrAllBtnClick);
  connect(ReloadButton, &QToolButton::clicked, this, &LogListPage::reloadButtonClick);
  connect(loader_.get(), &AttackLogLoader::progress, Gauge, &QProgressBar::setValue);
  // onLoaded runs once for each finished load.
  connect(loader_.get(), &AttackLogLoader::finished, this, &LogListPage::onLoaded);

  setCaptions();
  showCount();
  // The first read starts as soon as the page exists.
  importLog();
}

std::array<std::string, 5> LogListPage::headerTexts() const {
  std::array<std::string, 5> texts;
  // Sections 0 to 4 of the model's header, converted to std::string.
  for (int i = 0; i < 5; ++i) texts[static_cast<size_t>(i)] = model_->header(i).toStdString();
  return texts;
}

void LogListPage::showCount() {
  // The text is 0, a slash, then the model's row count.
  CountLabel->setText(QStringLiteral("0/%1").arg(model_->rowCount()));
}

void LogListPage::importLog() {
  // A second call during a read starts nothing.
  if (loader_->running()) return;
  // Select-all and clear stay enabled, since they only change the selection.
  for (QToolButton* b : {SaveBtn, DelBtn, ReloadButton}) b->setEnabled(false);
  Gauge->setValue(0);
  Gauge->show();
  // No total until the read ends.
  CountLabel->setText(QStringLiteral("0/"));
  loader_->start(model_->document().File());
}

void LogListPage::onLoaded(const std::shared_ptr<TLogLoad>& load) {
  // A format error counts only when the read itself succeeded and a line was rejected.
  const bool formatError = load->Read() && load->Stats.FirstRejectedLine.has_value();
  // Copied first: the load is moved into the model on the next line.
  const std::string error = load->Error;
  model_->addLoad(std::move(*load));
  Gauge->hide();
  showCount();
  for (QToolButton* b : {SaveBtn, DelBtn, ReloadButton}) b->setEnabled(true);
  // One box per load, however many lines failed.
  if (formatError) showMessageBox(Qs(ivlsm::LID_MainFormFormatError), mbOK);
  if (!error.empty()) showMessageBox(Qs(error), mbOK);
  // Emitted last, so a listener sees the rows in the model and the buttons enabled.
  emit loadFinished();
}

void LogListPage::saveBtnClick() {
  if (loader_->running()) return;
  // Cancel leaves the file as it is; any other answer saves.
  if (showMessageBox(Qs(ivlsm::LID_SaveBtnHint) + QStringLiteral("?"), mbYes | mbCancel) ==
      mrCancel)
    return;
  // A failed save is shown in a box; the count is refreshed either way.
  try {
    model_->save();
  } catch (const std::exception& error) {
    showMessageBox(Qs(error.what()), mbOK);
  }
  showCount();
}

void LogListPage::delBtnClick() {
  if (loader_->running()) return;
  LogDeleteDialog dialog(this);
  // Any result but Accepted deletes nothing.
  if (dialog.exec() != QDialog::Accepted) return;
  if (dialog.chosen() == LogDeleteDialog::All) {
    model_->removeAll();
  } else {
    std::vector<int> rows;
    // One index per selected row, since the table selects whole rows.
    for (const QModelIndex& index : LogList->selectionModel()->selectedRows())
      rows.push_back(index.row());
    model_->removeRecords(rows);
  }
  LogList->clearSelection();
  showCount();
}

void LogListPage::selectAllBtnClick() { LogList->selectAll(); }

void LogListPage::clrAllBtnClick() { LogList->clearSelection(); }

void LogListPage::reloadButtonClick() {
  if (loader_->running()) return;
  // Clearing comes after the running check, so a reload during a read leaves the rows in place.
  model_->clear();
  importLog();
}

void LogListPage::logListHeaderColumnClick(int section) {
  // Clicks outside the log's fields, or during a read, change neither the indicator nor the order.
  if (section < 0 || section >= static_cast<int>(kLogFieldCount) || loader_->running()) return;
  const auto s = static_cast<size_t>(section);
  // Each column keeps its own direction: the first click ascends, each further one reverses.
  sortModes_[s] =
      sorted_[s] && sortModes_[s] == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
  sorted_[s] = true;
  // The indicator stays hidden until the first sort.
  LogList->horizontalHeader()->setSortIndicatorShown(true);
  LogList->horizontalHeader()->setSortIndicator(section, sortModes_[s]);
  model_->sort(section, sortModes_[s]);
}

void LogListPage::setCaptions() {
  setWindowTitle(Qs(ivlsm::LID_MainFormCaption));
  // These fill sections 0 to 4 in order: site, time, remote address, type, message.
  model_->setHeaders({Qs(ivlsm::LID_WebSite), Qs(ivlsm::LID_Time), Qs(ivlsm::LID_RemoteIP),
                      Qs(ivlsm::LID_Type), Qs(ivlsm::LID_Message)});
  LogList->setToolTip(Qs(ivlsm::LID_LogListHint));
  ClrAllBtn->setToolTip(Qs(ivlsm::LID_ClrAllBtnHint));
  DelBtn->setToolTip(Qs(ivlsm::LID_DelBtnHint));
  SaveBtn->setToolTip(Qs(ivlsm::LID_SaveBtnHint));
  SelectAllBtn->setToolTip(Qs(ivlsm::LID_SelectAllBtnHint));
  ReloadButton->setToolTip(Qs(ivlsm::LID_ReloadBtnHint));
}

void LogListPage::showEvent(QShowEvent* event) {
  // The captions are set again on every showing, so text changes made while the page was hidden
  // appear on it.
  setCaptions();
  Page::showEvent(event);
}

}  // namespace ivl
