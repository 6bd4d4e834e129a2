// The attack-log page: the records of "IVLTransDBFile.db" in a table, with save, delete,
// select-all, clear-selection and reload, and a status bar that shows a load's progress.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QTableView>
#include <QToolButton>
#include <array>
#include <memory>
#include <string>

#include "console/gui/base/page.h"
#include "console/gui/log/log_page_support.h"
#include "console/models/log/attack_log_loader.h"
#include "console/models/log/attack_log_model.h"

namespace ivl {

class LogListPage : public Page {
  Q_OBJECT

 public:
  // The attack-log file of the session's program folder; the first load starts at once, on a
  // thread of its own.
  LogListPage(PageHost& host, QWidget* parent);

  // The rows as the page shows them, and its header texts of sections 0 to 4.
  const TAttackLog& log() const { return model_->log(); }
  std::array<std::string, 5> headerTexts() const;
  bool modified() const { return model_->modified(); }
  bool loading() const { return loader_->running(); }
  AttackLogModel& model() { return *model_; }

  // The tool buttons' actions (the main window clicks SaveBtn at close).
  void saveBtnClick();
  void delBtnClick();
  void selectAllBtnClick();
  void clrAllBtnClick();
  void reloadButtonClick();
  void logListHeaderColumnClick(int section);
  // Rows deleted and not saved: the close through the tray asks, and saves through SaveBtn.
  bool hasUnsavedChanges() const override { return modified(); }
  void saveUnsavedChanges() override { saveBtnClick(); }

  QToolButton* SaveBtn;
  QToolButton* DelBtn;
  QToolButton* SelectAllBtn;
  QToolButton* ClrAllBtn;
  QToolButton* ReloadButton;
  QTableView* LogList;
  QStatusBar* StatusBar;
  QProgressBar* Gauge;
  QLabel* CountLabel;

 signals:
  // A load finished (its rows are in the table).
  void loadFinished();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void importLog();
  void onLoaded(const std::shared_ptr<TLogLoad>& load);
  void setCaptions();
  void showCount();

  std::unique_ptr<AttackLogModel> model_;
  // After the model: its thread reads the model's file, so it stops first.
  std::unique_ptr<AttackLogLoader> loader_;
  std::array<Qt::SortOrder, kLogFieldCount> sortModes_{};
  std::array<bool, kLogFieldCount> sorted_{};
};

}  // namespace ivl
