#include "console/gui/alert_popup.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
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

QColor FromBgr(unsigned bgr) {
  return QColor(static_cast<int>(BgrRed(bgr)), static_cast<int>(BgrGreen(bgr)), static_cast<int>(BgrBlue(bgr)));
}

QRect WorkArea() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

// Pixels per animation step at "speed 9", at about 60 steps a second.
constexpr int kSlideMs = 260;

}  // namespace

QColor AlertPopup::gradientFrom() { return FromBgr(kGradientFrom); }
QColor AlertPopup::gradientTo() { return FromBgr(kGradientTo); }

AlertPopup::AlertPopup(const QString& title, const QString& text, int timeoutMs)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      title_(new QLabel(title, this)),
      text_(new QLabel(text, this)),
      timer_(new QTimer(this)) {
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
  layout->addWidget(title_);
  layout->addWidget(text_, 1);
  timer_->setSingleShot(true);
  timer_->setInterval(timeoutMs);
  connect(timer_, &QTimer::timeout, this, [this] {
    hide();
    emit finished(this);
  });
}

QString AlertPopup::title() const { return title_->text(); }
QString AlertPopup::text() const { return text_->text(); }

void AlertPopup::slideTo(const QPoint& target) {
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
  QLinearGradient gradient(0, 0, 0, height());
  gradient.setColorAt(0, gradientFrom());
  gradient.setColorAt(1, gradientTo());
  painter.fillRect(rect(), gradient);
  painter.setPen(QColor(0x50, 0x50, 0x50));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  QWidget::paintEvent(event);
}

AlertPopups::AlertPopups(QObject* parent) : QObject(parent) {}

AlertPopups::~AlertPopups() = default;

std::vector<AlertPopup*> AlertPopups::visible() const {
  std::vector<AlertPopup*> popups;
  for (const auto& popup : visible_) popups.push_back(popup.get());
  return popups;
}

int AlertPopups::places() {
  return std::clamp(WorkArea().height() / AlertPopup::kHeight, 1, kMaxVisible);
}

QPoint AlertPopups::placeOf(int index) {
  const QRect area = WorkArea();
  return {area.right() + 1 - AlertPopup::kWidth, area.bottom() + 1 - AlertPopup::kHeight * (index + 1)};
}

void AlertPopups::show(const QString& title, const QString& text) {
  DebugOut("TMsnPopUpPipeThread.ShowPopup");
  if (static_cast<int>(visible_.size()) < places()) {
    open({title, text});
    return;
  }
  if (queue_.size() >= kMaxQueued) {
    queue_.dequeue();
    ++dropped_;
  }
  queue_.enqueue({title, text});
}

void AlertPopups::open(const Pending& alert) {
  // The lowest free place.
  int place = 0;
  while (std::find(slots_.begin(), slots_.end(), place) != slots_.end()) ++place;
  auto popup = std::make_unique<AlertPopup>(alert.title, alert.text, timeoutMs_);
  connect(popup.get(), &AlertPopup::finished, this, &AlertPopups::closed);
  AlertPopup* shownPopup = popup.get();
  visible_.push_back(std::move(popup));
  slots_.push_back(place);
  ++shown_;
  shownPopup->slideTo(placeOf(place));
}

void AlertPopups::closed(AlertPopup* popup) {
  auto it = std::find_if(visible_.begin(), visible_.end(), [popup](const auto& p) { return p.get() == popup; });
  if (it == visible_.end()) return;
  slots_.erase(slots_.begin() + (it - visible_.begin()));
  // It is the sender of the signal being handled: deleted once the event loop is back.
  it->release()->deleteLater();
  visible_.erase(it);
  if (!queue_.isEmpty()) open(queue_.dequeue());
}

}  // namespace ivl
