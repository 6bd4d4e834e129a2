/*
 * Builds two widgets that the log pages share. The first is a line edit that only takes dotted
 * IPv4 text and turns it into a number through IPv4ToInt. The second is a group box with three
 * filter sections (a time range, an address range and a site check list), each switched on and off
 * by its own check box. filter() reads the controls as they stand into a TRecordFilter. setSites
 * refills the site list and keeps each name's raw bytes on its item, so filter() hands back
 * exactly the bytes it was given. Range controls are recoloured whenever their check box toggles.
 */
#include "console/gui/log/log_page_support.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QRegularExpressionValidator>

#include "core/base/rtl_object.h"

namespace ivl {

IPv4Edit::IPv4Edit(QWidget* parent) : QLineEdit(parent) {
  // Each octet matches 0 to 255 with no leading zero: 250–255, 200–249, 100–199, then an optional
  // 1–9 before one digit for 0–99. So "256" and "010" are both rejected.
  static const QString octet = QStringLiteral("(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])");
  // The pattern is anchored at both ends. QRegularExpressionValidator still lets partial text such
  // as "10.0." stay in the edit while the user types, so value() can be called on an incomplete
  // address.
  setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("^%1\\.%1\\.%1\\.%1$").arg(octet)), this));
  // Starts at the lowest address, which the pattern accepts.
  setText(QStringLiteral("0.0.0.0"));
}

// Passes the edit's text, converted to a std::string, straight to IPv4ToInt. Nothing here checks
// that the address is complete.
int64_t IPv4Edit::value() const { return IPv4ToInt(text().toStdString()); }

LogFilterPanel::LogFilterPanel(QWidget* parent, bool stacked) : QGroupBox(parent) {
  FilterDateCheckBox = new QCheckBox(this);
  StartDatePicker = new QDateTimeEdit(this);
  EndDatePicker = new QDateTimeEdit(this);
  FilterIPCheckBox = new QCheckBox(this);
  StartIPEdit = new IPv4Edit(this);
  EndIPEdit = new IPv4Edit(this);
  FilterServerCheckBox = new QCheckBox(this);
  ServerCheckListBox = new QListWidget(this);
  FilterDateCheckBox->setObjectName("FilterDateCheckBox");
  StartDatePicker->setObjectName("StartDatePicker");
  EndDatePicker->setObjectName("EndDatePicker");
  FilterIPCheckBox->setObjectName("FilterIPCheckBox");
  StartIPEdit->setObjectName("StartIPEdit");
  EndIPEdit->setObjectName("EndIPEdit");
  FilterServerCheckBox->setObjectName("FilterServerCheckBox");
  ServerCheckListBox->setObjectName("ServerCheckListBox");

  // Both pickers show seconds, open a calendar popup, and start at midnight today.
  for (QDateTimeEdit* picker : {StartDatePicker, EndDatePicker}) {
    picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    picker->setCalendarPopup(true);
    picker->setDateTime(QDateTime(QDate::currentDate(), QTime(0, 0)));
  }
  auto* grid = new QGridLayout(this);
  int row = 0;
  // Lays out one range: the check box spans both columns on its own row. When stacked, start and
  // end each take a full-width row, three rows per range. Otherwise they sit side by side on one
  // row, two rows per range. Example: unstacked gives dates on rows 0–1, addresses on 2–3, the
  // site box on 4 and the list on 5; stacked gives rows 0–2, 3–5, 6 and 7.
  auto range = [&](QWidget* check, QWidget* start, QWidget* end) {
    grid->addWidget(check, row++, 0, 1, 2);
    if (stacked) {
      grid->addWidget(start, row++, 0, 1, 2);
      grid->addWidget(end, row++, 0, 1, 2);
    } else {
      grid->addWidget(start, row, 0);
      grid->addWidget(end, row++, 1);
    }
  };
  range(FilterDateCheckBox, StartDatePicker, EndDatePicker);
  range(FilterIPCheckBox, StartIPEdit, EndIPEdit);
  grid->addWidget(FilterServerCheckBox, row++, 0, 1, 2);
  // The list takes the last row, so row is not advanced.
  grid->addWidget(ServerCheckListBox, row, 0, 1, 2);
  if (stacked) grid->setVerticalSpacing(3);

  // Each section's lambda both enables and recolours its two controls, so the colours follow every
  // toggle.
  auto dates = [this](bool on) {
    paintEnabled(StartDatePicker, on);
    paintEnabled(EndDatePicker, on);
  };
  auto addresses = [this](bool on) {
    paintEnabled(StartIPEdit, on);
    paintEnabled(EndIPEdit, on);
  };
  connect(FilterDateCheckBox, &QCheckBox::toggled, this, dates);
  connect(FilterIPCheckBox, &QCheckBox::toggled, this, addresses);
  // The site list is only enabled or disabled, never recoloured.
  connect(FilterServerCheckBox, &QCheckBox::toggled, ServerCheckListBox, &QWidget::setEnabled);
  // toggled fires only on a change, and the boxes start unticked, so the disabled state is applied
  // here by hand.
  dates(false);
  addresses(false);
  ServerCheckListBox->setEnabled(false);
}

// Enabled gives a white base and disabled a silver one (192). The disabled text colour is set to
// dark grey (80) in both cases, so it is already in place for the next disable.
void LogFilterPanel::paintEnabled(QWidget* control, bool enabled) {
  control->setEnabled(enabled);
  QPalette palette = control->palette();
  palette.setColor(QPalette::Base, enabled ? QColor(Qt::white) : QColor(192, 192, 192));
  // Readable on the silver of a disabled range.
  palette.setColor(QPalette::Disabled, QPalette::Text, QColor(80, 80, 80));
  control->setPalette(palette);
}

// Gives all four range controls the silver base without touching their enabled state. Enabled
// controls therefore stay grey until paintEnabled runs for them.
void LogFilterPanel::paintRangesGrey() {
  for (QWidget* control :
       std::initializer_list<QWidget*>{StartDatePicker, EndDatePicker, StartIPEdit, EndIPEdit}) {
    QPalette palette = control->palette();
    palette.setColor(QPalette::Base, QColor(192, 192, 192));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(80, 80, 80));
    control->setPalette(palette);
  }
}

namespace {

// A custom item role, one past Qt::UserRole, that holds each site's raw bytes beside its display
// text.
constexpr int kSiteBytesRole = Qt::UserRole + 1;

}  // namespace

// Every control is read regardless of its check box. The By* flags say which parts apply, while
// the range and site values are always filled in.
TRecordFilter LogFilterPanel::filter(bool sitesIgnoreCase) const {
  TRecordFilter filter;
  filter.BySite = FilterServerCheckBox->isChecked();
  filter.SitesIgnoreCase = sitesIgnoreCase;
  for (int i = 0; i < ServerCheckListBox->count(); ++i) {
    const QListWidgetItem* item = ServerCheckListBox->item(i);
    // The site's own bytes: a name that is no valid UTF-8 would not come back whole from its text.
    const QByteArray site = item->data(kSiteBytesRole).toByteArray();
    // Every listed site goes in, paired with whether its item is ticked. An unticked site is
    // therefore still named, with its flag false.
    filter.Sites.push_back({site.toStdString(), item->checkState() == Qt::Checked});
  }
  filter.ByTime = FilterDateCheckBox->isChecked();
  // The picker's date and time are written out in the log's own time format, then parsed back with
  // ParseLogTime into TimeFrom. TimeTo on the next call is filled the same way.
  ParseLogTime(
      StartDatePicker->dateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString(),
      filter.TimeFrom);
  ParseLogTime(
      EndDatePicker->dateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString(),
      filter.TimeTo);
  filter.ByIp = FilterIPCheckBox->isChecked();
  // Both ends come from IPv4Edit::value, so an incomplete address is passed on however IPv4ToInt
  // handles it.
  filter.IpFrom = StartIPEdit->value();
  filter.IpTo = EndIPEdit->value();
  return filter;
}

void LogFilterPanel::setSites(const std::vector<std::string>& sites) {
  ServerCheckListBox->clear();
  for (const std::string& site : sites) {
    // Qs decodes the name as UTF-8 for display. The exact bytes are stored in kSiteBytesRole
    // below. Duplicate names each get their own item.
    auto* item = new QListWidgetItem(Qs(site), ServerCheckListBox);
    item->setData(kSiteBytesRole, QByteArray::fromStdString(site));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
  }
}

// Only the date changes; each picker keeps its current time of day.
void LogFilterPanel::moveDatesToToday() {
  for (QDateTimeEdit* picker : {StartDatePicker, EndDatePicker})
    picker->setDateTime(QDateTime(QDate::currentDate(), picker->time()));
}

}  // namespace ivl
