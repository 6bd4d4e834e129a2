/*
 * Shows the update history file's records as rows of date and time, file name and version, and
 * lets the user reload or clear them. The page owns a TUpdateInfo that mirrors the file.
 * reloadClick empties both the list and those records, then refills them from the session's
 * history file. delClick empties both and saves the cleared records back to that file. Errors from
 * loading or saving are shown in a message box instead of being passed on.
 */
#include "console/gui/update_log_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>

#include "console/app/console_session.h"
#include "console/gui/base/message_box.h"
#include "console/gui/base/qt_text.h"
#include "console/texts/lang_ivlcc.h"
#include "console/update/update_info.h"

namespace ivl {

UpdateLogPage::UpdateLogPage(PageHost& host, QWidget* parent)
    : Page(host, parent), info_(std::make_unique<TUpdateInfo>()) {
  setObjectName("frmUpdateLog");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  auto* tools = new QHBoxLayout;
  reloadButton_ = new QToolButton(this);
  reloadButton_->setObjectName("ReloadButton");
  reloadButton_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  delBtn_ = new QToolButton(this);
  delBtn_->setObjectName("DelBtn");
  delBtn_->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
  tools->addWidget(reloadButton_);
  tools->addWidget(delBtn_);
  tools->addStretch(1);
  column->addLayout(tools);
  logList_ = new QTreeWidget(this);
  logList_->setObjectName("LogList");
  logList_->setColumnCount(3);
  logList_->setRootIsDecorated(false);
  logList_->setAlternatingRowColors(true);
  // File order until a header is clicked; a click sorts by that column, a second one reverses.
  logList_->header()->setSectionsClickable(true);
  logList_->header()->setSortIndicatorShown(true);
  logList_->header()->setSortIndicator(-1, Qt::AscendingOrder);
  // Sorts by the order the header has just given the clicked section's indicator, so the rows and
  // the indicator agree.
  connect(logList_->header(), &QHeaderView::sectionClicked, this, [this](int section) {
    logList_->sortItems(section, logList_->header()->sortIndicatorOrder());
  });
  logList_->setHeaderLabels({"LID_UpdateDttm", "LID_UpdateFileName", "LID_UpdateToVersion"});
  logList_->header()->resizeSection(0, 150);
  logList_->header()->resizeSection(1, 260);
  column->addWidget(logList_, 1);
  connect(reloadButton_, &QToolButton::clicked, this, [this] { reloadClick(); });
  connect(delBtn_, &QToolButton::clicked, this, [this] { delClick(); });

  reloadClick();
  reloadButton_->setToolTip(qs(ivlcc::LID_Refresh));
  delBtn_->setToolTip(qs(ivlcc::LID_ClearUpdateLog));
  logList_->setHeaderLabels(
      {qs(ivlcc::LID_UpdateDttm), qs(ivlcc::LID_UpdateFileName), qs(ivlcc::LID_UpdateToVersion)});
}

UpdateLogPage::~UpdateLogPage() { info_->ClearRecords(); }

void UpdateLogPage::reloadClick() {
  logList_->setUpdatesEnabled(false);
  // Emptying both the rows and the records first keeps a reload from adding rows twice.
  logList_->clear();
  info_->ClearRecords();
  try {
    const std::string file = session().UpdateInfoFileName();
    // A missing file is no error; the list just stays empty.
    if (std::filesystem::exists(file)) info_->LoadFromFile(file);
    QList<QTreeWidgetItem*> rows;
    for (int32_t i = 0; i < info_->Records().Count(); ++i) {
      const TUpdateRecord* record = info_->GetRecord(i);
      // Date and time share one column: day 39870 at 0.5 of a day shows as "2009-02-26 12:00:00".
      rows << new QTreeWidgetItem(
          QStringList{qs(record->Date.Format("yyyy-mm-dd") + " " + record->Time.Format("hh:nn:ss")),
                      qs(record->FileName), qs(record->FileVer)});
    }
    logList_->addTopLevelItems(rows);
  } catch (const std::exception& e) {
    // On any error the list ends empty, and repainting is turned back on before the error box is
    // shown.
    logList_->clear();
    logList_->setUpdatesEnabled(true);
    showMessageBox(qs(e.what()), mbOK);
    return;
  }
  logList_->setUpdatesEnabled(true);
}

void UpdateLogPage::delClick() {
  // Any answer but Yes leaves both the list and the file as they are.
  if (showMessageBox(qs(ivlcc::LID_ConfirmClearUpdateLog) + "?", mbYes | mbCancel) != mrYes) return;
  logList_->clear();
  info_->ClearRecords();
  try {
    // The saved file keeps the version and the last-update time. If saving fails, the list stays
    // cleared and only the error is shown.
    info_->SaveToFile(session().UpdateInfoFileName());
  } catch (const std::exception& e) {
    showMessageBox(qs(e.what()), mbOK);
  }
}

}  // namespace ivl
