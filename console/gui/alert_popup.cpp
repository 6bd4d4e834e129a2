/*
 * Shows alert popups and arranges them on the screen. AlertPopups owns the visible popups in
 * visible_, with slots_ at the same index holding each popup's place, plus a FIFO queue of alerts
 * waiting for a place. show first folds a repeat into a matching visible or waiting entry, then
 * opens a popup at the lowest free place or queues the alert. A popup finishes on its single-shot
 * timer or on a click and emits finished; closed then adds the popup's count to the closed total,
 * frees its place, defers its deletion and opens the oldest waiting alert.
 */
#include "console/gui/alert_popup.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "console/gui/base/qt_text.h"
#include "core/diag/debug_trace.h"

namespace ivl {

namespace {

// The settings store colours as 0x00BBGGRR, so the channels are reordered into QColor's RGB.
QColor FromBgr(unsigned bgr) {
  return QColor(static_cast<int>(BgrRed(bgr)), static_cast<int>(BgrGreen(bgr)),
                static_cast<int>(BgrBlue(bgr)));
}

// Without a primary screen an assumed 1024 x 768 area keeps Rows and Columns at a usable size: 5
// rows and 4 columns.
QRect WorkArea() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

// Pixels per animation step at "speed 9", at about 60 steps a second.
constexpr int kSlideMs = 260;

}  // namespace

QColor AlertPopup::gradientFrom() { return FromBgr(kGradientFrom); }
QColor AlertPopup::gradientTo() { return FromBgr(kGradientTo); }

// A frameless, always-on-top tool window that takes no focus, so a popup never pulls focus away
// from the window in use.
AlertPopup::AlertPopup(const QString& title, const QString& text, int timeoutMs, int count)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus),
      title_(new QLabel(title, this)),
      text_(new QLabel(text, this)),
      countLabel_(new QLabel(this)),
      timer_(new QTimer(this)),
      count_(count) {
  setObjectName("AlertPopup");
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFixedSize(kWidth, kHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  title_->setObjectName("lblTitle");
  title_->setStyleSheet("font-weight: bold; color: #101820; padding: 4px;");
  text_->setObjectName("lblText");
  text_->setAlignment(Qt::AlignCenter);
  text_->setWordWrap(true);
  text_->setStyleSheet("color: #101820;");
  countLabel_->setObjectName("lblCount");
  countLabel_->setAlignment(Qt::AlignRight);
  countLabel_->setStyleSheet("font-weight: bold; color: #101820; padding: 2px 6px;");
  layout->addWidget(title_);
  layout->addWidget(text_, 1);
  layout->addWidget(countLabel_);
  setToolTip(QStringLiteral("Click to close"));
  timer_->setSingleShot(true);
  timer_->setInterval(timeoutMs);
  connect(timer_, &QTimer::timeout, this, &AlertPopup::finish);
  // Adding zero only fills the count label from the initial count; the timer is not running yet,
  // so nothing starts.
  addRepeat(0);
}

QString AlertPopup::title() const { return title_->text(); }
QString AlertPopup::text() const { return text_->text(); }
QString AlertPopup::countText() const { return countLabel_->text(); }

// The timer restarts only while it is running, so a repeat before slideTo or after finish does not
// start it; a count of 3 shows "× 3", and 1 shows nothing.
void AlertPopup::addRepeat(int alerts) {
  count_ += alerts;
  countLabel_->setText(count_ > 1 ? QStringLiteral("\u00d7 %1").arg(count_) : QString());
  if (timer_->isActive()) timer_->start();
}

void AlertPopup::finish() {
  // The guard makes a click followed by a time-out (or the reverse) emit finished only once, so
  // closed never counts a popup twice.
  if (finished_) return;
  finished_ = true;
  timer_->stop();
  hide();
  emit finished(this);
}

void AlertPopup::mousePressEvent(QMouseEvent* event) {
  event->accept();
  finish();
}

void AlertPopup::slideTo(const QPoint& target) {
  // Starts half a popup's height (70 px) below the target and animates pos there over kSlideMs;
  // the time-out starts together with the slide.
  const QPoint start(target.x(), target.y() + kHeight / 2);
  move(start);
  show();
  auto* slide = new QPropertyAnimation(this, "pos", this);
  slide->setDuration(kSlideMs);
  slide->setStartValue(start);
  slide->setEndValue(target);
  slide->start(QAbstractAnimation::DeleteWhenStopped);
  timer_->start();
}

void AlertPopup::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // Vertical gradient from the top colour to the bottom one, then a one-pixel frame inside the
  // edge.
  QLinearGradient gradient(0, 0, 0, height());
  gradient.setColorAt(0, gradientFrom());
  gradient.setColorAt(1, gradientTo());
  painter.fillRect(rect(), gradient);
  painter.setPen(QColor(0x50, 0x50, 0x50));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  // The base paint runs after the background, so the child labels draw on top of the gradient.
  QWidget::paintEvent(event);
}

AlertPopups::AlertPopups(QObject* parent) : QObject(parent) {}

AlertPopups::~AlertPopups() = default;

// Raw pointers for inspection; AlertPopups keeps ownership.
std::vector<AlertPopup*> AlertPopups::visible() const {
  std::vector<AlertPopup*> popups;
  for (const auto& popup : visible_) popups.push_back(popup.get());
  return popups;
}

namespace {

int Rows() {
  // Work-area height over 140, clamped to 1..5: an area 1040 tall gives 7, clamped to 5.
  return std::clamp(WorkArea().height() / AlertPopup::kHeight, 1, AlertPopups::kMaxRows);
}
int Columns() {
  return std::clamp(WorkArea().width() / AlertPopup::kWidth, 1, AlertPopups::kMaxColumns);
}

}  // namespace

// Recomputed from the current work area each time, e.g. 5 rows x 4 columns = 20.
int AlertPopups::places() { return Rows() * Columns(); }

// Places fill a column upward, then move left: with the area (0,0,1920,1040) and 5 rows, index 6
// is column 1, row 1, giving (1920-400, 1040-280) = (1520, 760). right()+1 is used because
// QRect::right() is the last pixel inside the area.
QPoint AlertPopups::placeOf(int index) {
  const QRect area = WorkArea();
  const int rows = Rows();
  const int column = index / rows;
  const int row = index % rows;
  return {area.right() + 1 - AlertPopup::kWidth * (column + 1),
          area.bottom() + 1 - AlertPopup::kHeight * (row + 1)};
}

// Sums closed, visible and waiting counts; this equals received() unless an alert was dropped.
int AlertPopups::accounted() const {
  int alerts = closedAlerts_;
  for (const auto& popup : visible_) alerts += popup->count();
  for (const Pending& pending : queue_) alerts += pending.count;
  return alerts;
}

void AlertPopups::show(const QString& title, const QString& text) {
  DebugOut("TMsnPopUpPipeThread.ShowPopup");
  // Counted before the repeat check, so repeats are part of received() as well.
  ++received_;
  for (const auto& popup : visible_) {
    if (popup->title() == title && popup->text() == text) {
      popup->addRepeat();
      return;
    }
  }
  for (Pending& pending : queue_) {
    if (pending.title == title && pending.text == text) {
      ++pending.count;
      return;
    }
  }
  // A new alert opens only while fewer popups are visible than the screen has places.
  if (static_cast<int>(visible_.size()) < places()) {
    open({title, text, 1});
    return;
  }
  queue_.enqueue({title, text, 1});
}

void AlertPopups::open(const Pending& alert) {
  // The lowest free place.
  int place = 0;
  while (std::find(slots_.begin(), slots_.end(), place) != slots_.end()) ++place;
  // A popup opened from the queue starts with the number of alerts that waited for it.
  auto popup = std::make_unique<AlertPopup>(alert.title, alert.text, timeoutMs_, alert.count);
  connect(popup.get(), &AlertPopup::finished, this, &AlertPopups::closed);
  AlertPopup* shownPopup = popup.get();
  visible_.push_back(std::move(popup));
  slots_.push_back(place);
  ++shown_;
  // Placed after the bookkeeping, so the popup is already counted when it appears.
  shownPopup->slideTo(placeOf(place));
}

// Ignores popups that are no longer in visible_.
void AlertPopups::closed(AlertPopup* popup) {
  auto it = std::find_if(visible_.begin(), visible_.end(),
                         [popup](const auto& p) { return p.get() == popup; });
  if (it == visible_.end()) return;
  // The count is read before the popup is handed to deleteLater.
  closedAlerts_ += popup->count();
  // slots_ runs parallel to visible_, so the same index is erased from both to keep them aligned.
  slots_.erase(slots_.begin() + (it - visible_.begin()));
  // It is the sender of the signal being handled: deleted once the event loop is back.
  it->release()->deleteLater();
  // After release the element is null, so this erase deletes nothing.
  visible_.erase(it);
  // The oldest waiting alert takes the lowest free place, which is the one just freed unless a
  // lower place was free.
  if (!queue_.isEmpty()) open(queue_.dequeue());
}

}  // namespace ivl
