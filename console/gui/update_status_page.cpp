/*
 * Builds the update status page: the last update read from the history file, the update schedule
 * held in the session's update options, and a button that runs the updater. The constructor lays
 * out the widgets and reads the last-update text. It then copies the stored options into the
 * controls through loadSchedule and sets the texts. modeClick enables only the time edit and
 * weekday box of the checked mode. saveUpdateConfigClick copies the controls back into the options
 * and saves them. Times pass between the options' day fractions and QTime through TimeOf and
 * DateTimeOf.
 */
#include "console/gui/update_status_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>

#include "console/app/console_session.h"
#include "console/gui/base/message_box.h"
#include "console/gui/base/qt_text.h"
#include "console/texts/lang_ivlcc.h"
#include "console/update/update_info.h"

namespace ivl {

namespace {

constexpr double kMsPerDay = 86400000.0;

// Turns the time part, a fraction of a day, into milliseconds: 0.25 gives 21600000, which is
// 06:00. The clamp keeps a fraction that rounds up to a whole day at the day's last millisecond.
QTime TimeOf(TDateTime value) {
  const double ms = std::round(value.TimePart() * kMsPerDay);
  return QTime::fromMSecsSinceStartOfDay(static_cast<int>(std::min(ms, kMsPerDay - 1)));
}

// The inverse of TimeOf: 22:15 is 80100000 ms, stored as 80100000 / 86400000, about 0.9271 of a
// day.
TDateTime DateTimeOf(const QTime& time) {
  return TDateTime(time.msecsSinceStartOfDay() / kMsPerDay);
}

QTimeEdit* MakeTimeEdit(QWidget* parent, const char* name) {
  auto* edit = new QTimeEdit(parent);
  edit->setObjectName(name);
  edit->setDisplayFormat("HH:mm");
  // Stays disabled until modeClick enables the edit of the checked mode.
  edit->setEnabled(false);
  return edit;
}

}  // namespace

// With no file the result is empty. A load error passes to the caller, and the constructor catches
// it. Last date 39876 with time 0.75 gives "2009-03-04 18:00:00".
QString LastUpdateTextOf(const std::string& fileName) {
  if (!std::filesystem::exists(fileName)) return {};
  TUpdateInfo info;
  info.LoadFromFile(fileName);
  return qs(info.LastDate.Format("yyyy-mm-dd") + " " + info.LastTime.Format("hh:nn:ss"));
}

UpdateStatusPage::UpdateStatusPage(PageHost& host, QWidget* parent) : Page(host, parent) {
  setObjectName("frmUpdateStatus");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 10, 12, 10);

  auto* lastPanel = new QGroupBox(this);
  lastPanel->setObjectName("LastUpdateDttmPanel");
  auto* lastRow = new QHBoxLayout(lastPanel);
  lblLastUpdateDttm_ = new QLabel(lastPanel);
  lblLastUpdateDttm_->setObjectName("lblLastUpdateDttm");
  lblLastUpdate_ = new QLabel(lastPanel);
  lblLastUpdate_->setObjectName("lblLastUpdate");
  QFont bold = lblLastUpdate_->font();
  bold.setBold(true);
  lblLastUpdate_->setFont(bold);
  btnUpdate_ = new QPushButton(lastPanel);
  btnUpdate_->setObjectName("btnUpdate");
  lastRow->addWidget(lblLastUpdateDttm_);
  lastRow->addWidget(lblLastUpdate_, 1);
  lastRow->addWidget(btnUpdate_);
  column->addWidget(lastPanel);

  auto* updatePanel = new QGroupBox(this);
  updatePanel->setObjectName("UpdatePanel");
  auto* grid = new QGridLayout(updatePanel);
  lblCheckUpdateFreq_ = new QLabel(updatePanel);
  lblCheckUpdateFreq_->setObjectName("lblCheckUpdateFreq");
  lblCheckUpdateFreq_->setFont(bold);
  cbCheckOnStart_ = new QCheckBox(updatePanel);
  cbCheckOnStart_->setObjectName("cbCheckOnStart");
  // These defaults last only until loadSchedule sets the stored values.
  cbCheckOnStart_->setChecked(true);
  cbAutoCompleteUpdate_ = new QCheckBox(updatePanel);
  cbAutoCompleteUpdate_->setObjectName("cbAutoCompleteUpdate");
  cbAutoCompleteUpdate_->setChecked(true);
  rdbEverydayUpdate_ = new QRadioButton(updatePanel);
  rdbEverydayUpdate_->setObjectName("rdbEverydayUpdate");
  rdbWeeklyUpdate_ = new QRadioButton(updatePanel);
  rdbWeeklyUpdate_->setObjectName("rdbWeeklyUpdate");
  rdbCloseUpdate_ = new QRadioButton(updatePanel);
  rdbCloseUpdate_->setObjectName("rdbCloseUpdate");
  // The group makes the three modes exclusive; each click updates which controls are enabled.
  auto* modes = new QButtonGroup(updatePanel);
  for (QRadioButton* button : {rdbEverydayUpdate_, rdbWeeklyUpdate_, rdbCloseUpdate_}) {
    modes->addButton(button);
    connect(button, &QRadioButton::clicked, this, [this] { modeClick(); });
  }
  lblTime1_ = new QLabel(updatePanel);
  lblTime1_->setObjectName("lblTime1");
  lblTime2_ = new QLabel(updatePanel);
  lblTime2_->setObjectName("lblTime2");
  edtEverydayTime_ = MakeTimeEdit(updatePanel, "edtEverydayTime");
  edtWeeklyTime_ = MakeTimeEdit(updatePanel, "edtWeeklyTime");
  gbWeek_ = new QGroupBox(updatePanel);
  gbWeek_->setObjectName("gbWeek");
  gbWeek_->setEnabled(false);
  auto* weekRow = new QGridLayout(gbWeek_);
  const char* const weekdayNames[7] = {"rdbMon", "rdbTue", "rdbWed", "rdbThr",
                                       "rdbFri", "rdbSat", "rdbSun"};
  auto* weekGroup = new QButtonGroup(gbWeek_);
  for (int day = 0; day < 7; ++day) {
    weekdays_[day] = new QRadioButton(gbWeek_);
    weekdays_[day]->setObjectName(weekdayNames[day]);
    weekGroup->addButton(weekdays_[day]);
    // Monday to Thursday fill the first row and Friday to Sunday the second.
    weekRow->addWidget(weekdays_[day], day / 4, day % 4);
  }
  btnSaveUpdateConfig_ = new QPushButton(updatePanel);
  btnSaveUpdateConfig_->setObjectName("btnSaveUpdateConfig");
  grid->addWidget(lblCheckUpdateFreq_, 0, 0, 1, 3);
  grid->addWidget(cbCheckOnStart_, 1, 0, 1, 3);
  grid->addWidget(cbAutoCompleteUpdate_, 2, 0, 1, 3);
  grid->addWidget(rdbEverydayUpdate_, 3, 0);
  grid->addWidget(lblTime1_, 3, 1, Qt::AlignRight);
  grid->addWidget(edtEverydayTime_, 3, 2);
  grid->addWidget(rdbWeeklyUpdate_, 4, 0);
  grid->addWidget(lblTime2_, 4, 1, Qt::AlignRight);
  grid->addWidget(edtWeeklyTime_, 4, 2);
  grid->addWidget(gbWeek_, 5, 0, 1, 3);
  grid->addWidget(rdbCloseUpdate_, 6, 0, 1, 3);
  grid->addWidget(btnSaveUpdateConfig_, 7, 2, Qt::AlignRight);
  grid->setColumnStretch(0, 1);
  grid->setRowStretch(8, 1);
  column->addWidget(updatePanel, 1);

  connect(btnSaveUpdateConfig_, &QPushButton::clicked, this, [this] { saveUpdateConfigClick(); });
  connect(btnUpdate_, &QPushButton::clicked, this, [this] { updateClick(); });

  // A history that cannot be read is reported; the schedule and texts are still shown, so a later
  // save cannot write the form's defaults over the stored schedule.
  try {
    lblLastUpdate_->setText(LastUpdateTextOf(session().UpdateInfoFileName()));
  } catch (const std::exception& e) {
    showMessageBox(qs(e.what()), mbOK);
  }
  loadSchedule();
  loadTexts();
}

void UpdateStatusPage::loadSchedule() {
  const TWAFUpdateOptions& options = session().Options().UpdateOptions;
  cbCheckOnStart_->setChecked(options.CheckUpdateOnProgStart());
  cbAutoCompleteUpdate_->setChecked(options.AutoCompleteUpdate());
  // A frequency outside the three known values checks no mode button, so modeClick leaves both
  // edits and the weekday box disabled, as built.
  switch (options.UpdateFrequency()) {
    case TWAFUpdateOptions::kNoUpdate: rdbCloseUpdate_->setChecked(true); break;
    case TWAFUpdateOptions::kDaily: rdbEverydayUpdate_->setChecked(true); break;
    case TWAFUpdateOptions::kWeekly: rdbWeeklyUpdate_->setChecked(true); break;
    default: break;
  }
  // A week of 7 or more checks no weekday.
  if (options.UpdateWeek() < 7) weekdays_[options.UpdateWeek()]->setChecked(true);
  // Both edits start from the one stored time, so both show it until one is edited.
  edtEverydayTime_->setTime(TimeOf(options.UpdateTime()));
  edtWeeklyTime_->setTime(TimeOf(options.UpdateTime()));
  // Applies the enabled state of the loaded mode.
  modeClick();
}

void UpdateStatusPage::loadTexts() {
  using namespace ivlcc;
  lblLastUpdateDttm_->setText(qs(LID_LastUpdateDttm));
  lblCheckUpdateFreq_->setText(qs(LID_CheckUpdateFreq));
  btnUpdate_->setText(qs(LID_CheckUpdate));
  cbCheckOnStart_->setText(qs(LID_CheckOnStart));
  cbAutoCompleteUpdate_->setText(qs(LID_AutoCompleteUpdate));
  rdbEverydayUpdate_->setText(qs(LID_EverydayUpdate));
  rdbWeeklyUpdate_->setText(qs(LID_WeeklyUpdate));
  rdbCloseUpdate_->setText(qs(LID_NotCheckUpdate));
  lblTime1_->setText(qs(LID_Time));
  lblTime2_->setText(qs(LID_Time));
  gbWeek_->setTitle(qs(LID_Date));
  const std::string* days[7] = {&LID_Mon, &LID_Tue, &LID_Wed, &LID_Thr,
                                &LID_Fri, &LID_Sat, &LID_Sun};
  for (int day = 0; day < 7; ++day) weekdays_[day]->setText(qs(*days[day]));
  btnSaveUpdateConfig_->setText(qs(LID_SaveUpdateConfig));
}

void UpdateStatusPage::setLastUpdateText(const QString& text) { lblLastUpdate_->setText(text); }
QString UpdateStatusPage::lastUpdateText() const { return lblLastUpdate_->text(); }

void UpdateStatusPage::modeClick() {
  // The first checked of daily, weekly, off decides; none checked changes nothing.
  if (rdbEverydayUpdate_->isChecked()) {
    edtEverydayTime_->setEnabled(true);
    edtWeeklyTime_->setEnabled(false);
    gbWeek_->setEnabled(false);
  } else if (rdbWeeklyUpdate_->isChecked()) {
    edtEverydayTime_->setEnabled(false);
    edtWeeklyTime_->setEnabled(true);
    gbWeek_->setEnabled(true);
  } else if (rdbCloseUpdate_->isChecked()) {
    edtEverydayTime_->setEnabled(false);
    edtWeeklyTime_->setEnabled(false);
    gbWeek_->setEnabled(false);
  }
}

void UpdateStatusPage::saveUpdateConfigClick() {
  TWAFUpdateOptions& options = session().Options().UpdateOptions;
  options.SetCheckUpdateOnProgStart(cbCheckOnStart_->isChecked());
  options.SetAutoCompleteUpdate(cbAutoCompleteUpdate_->isChecked());
  // With no mode checked, the frequency and time keep their stored values; off also keeps the
  // stored time.
  if (rdbCloseUpdate_->isChecked()) {
    options.SetUpdateFrequency(TWAFUpdateOptions::kNoUpdate);
  } else if (rdbEverydayUpdate_->isChecked()) {
    options.SetUpdateFrequency(TWAFUpdateOptions::kDaily);
    // Only the chosen mode's edit is saved, so a daily time edited before choosing weekly is
    // dropped.
    options.SetUpdateTime(DateTimeOf(edtEverydayTime_->time()));
  } else if (rdbWeeklyUpdate_->isChecked()) {
    options.SetUpdateFrequency(TWAFUpdateOptions::kWeekly);
    options.SetUpdateTime(DateTimeOf(edtWeeklyTime_->time()));
  }
  // Sunday is tested first, as the stored schedule always did; only one can be checked.
  const int order[7] = {6, 0, 1, 2, 3, 4, 5};
  // The weekday is stored whatever the mode. With no weekday checked, the stored week is kept.
  for (int day : order)
    if (weekdays_[day]->isChecked()) {
      options.SetUpdateWeek(static_cast<uint8_t>(day));
      break;
    }
  try {
    // On failure only the error is shown, not the saved notice, though the session's options
    // already hold the new values.
    session().SaveOptions();
  } catch (const std::exception& e) {
    showMessageBox(qs(e.what()), mbOK);
    return;
  }
  showMessageBox(qs(ivlcc::LID_UpdateConfigurationSaved), mbOK);
}

void UpdateStatusPage::updateClick() {
  // Any answer but Yes returns without starting the updater. CallUpdater returns a reason only
  // when the updater did not start, and that reason is shown below the not-started text.
  if (showMessageBox(qs(ivlcc::LID_SaveAllBeforeUpdate) + "?", mbYes | mbCancel) != mrYes) return;
  // Without an updater the button would do nothing visible.
  if (const std::optional<std::string> why = session().CallUpdater("/Manual"))
    showMessageBox(qs(ivlcc::LID_UpdaterNotStarted) + "\n" + qs(*why), mbOK);
}

}  // namespace ivl
