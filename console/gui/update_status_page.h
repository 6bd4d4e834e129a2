// The update status page: when the last update ran, the update schedule of the options (saved to
// "IVLCCOpt.dat"), and the button that starts the updater.
#pragma once

#include "console/gui/base/page.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTimeEdit;

namespace ivl {

class UpdateStatusPage : public Page {
  Q_OBJECT
 public:
  UpdateStatusPage(PageHost& host, QWidget* parent);

  // The alert channel's last-update time.
  void setLastUpdateText(const QString& text);
  QString lastUpdateText() const;

  void modeClick();  // any of the three mode buttons
  void saveUpdateConfigClick();
  void updateClick();

 private:
  void loadSchedule();
  void loadTexts();

  QLabel* lblLastUpdateDttm_;
  QLabel* lblLastUpdate_;
  QPushButton* btnUpdate_;
  QLabel* lblCheckUpdateFreq_;
  QCheckBox* cbCheckOnStart_;
  QCheckBox* cbAutoCompleteUpdate_;
  QRadioButton* rdbEverydayUpdate_;
  QRadioButton* rdbWeeklyUpdate_;
  QRadioButton* rdbCloseUpdate_;
  QLabel* lblTime1_;
  QLabel* lblTime2_;
  QTimeEdit* edtEverydayTime_;
  QTimeEdit* edtWeeklyTime_;
  QGroupBox* gbWeek_;
  QRadioButton* weekdays_[7];  // Monday (0) to Sunday (6)
  QPushButton* btnSaveUpdateConfig_;
};

// The last-update text of a history file: "yyyy-mm-dd hh:nn:ss", "" when there is no file. Raises
// the file's error when it cannot be read.
QString LastUpdateTextOf(const std::string& fileName);

}  // namespace ivl
