// Pieces the three log pages share: texts, and the filter panel of the report
// and chart pages (time range, address range, sites).
#pragma once

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <functional>
#include <string>
#include <vector>

#include "console/app/log/log_dataset.h"
#include "console/gui/base/message_box.h"

namespace ivl {

inline QString Qs(const std::string& text) { return QString::fromStdString(text); }

// An edit of a dotted IPv4 address.
class IPv4Edit : public QLineEdit {
  Q_OBJECT
 public:
  explicit IPv4Edit(QWidget* parent = nullptr);
  // The address as a number, or -1 when the text is no address.
  int64_t value() const;
};

class LogFilterPanel : public QGroupBox {
  Q_OBJECT
 public:
  // Stacked: each range control on a line of its own (a narrow panel).
  explicit LogFilterPanel(QWidget* parent = nullptr, bool stacked = false);

  QCheckBox* FilterDateCheckBox;
  QDateTimeEdit* StartDatePicker;
  QDateTimeEdit* EndDatePicker;
  QCheckBox* FilterIPCheckBox;
  IPv4Edit* StartIPEdit;
  IPv4Edit* EndIPEdit;
  QCheckBox* FilterServerCheckBox;
  QListWidget* ServerCheckListBox;

  // The filter as the controls stand. Only ticked check boxes filter.
  TRecordFilter filter(bool sitesIgnoreCase) const;
  // A fresh list of sites, each ticked.
  void setSites(const std::vector<std::string>& sites);
  // Both pickers to today, each keeping its time of day.
  void moveDatesToToday();
  // The range controls in the grey of a disabled control (as every showing leaves them).
  void paintRangesGrey();

 private:
  void paintEnabled(QWidget* control, bool enabled);
};

}  // namespace ivl
