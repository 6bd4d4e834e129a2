// The sliding alert popups: 200 x 140, bottom right of the work area, cascading upwards, each
// closing itself after 5 s. At most a few are shown at once; the others wait in a bounded queue,
// so a flood of alerts cannot bury the desktop or stall the window thread.
#pragma once

#include <QColor>
#include <QQueue>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

class QLabel;
class QTimer;

namespace ivl {

class AlertPopup : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 200;
  static constexpr int kHeight = 140;
  // Gradient colours as the settings write them (0x00BBGGRR): 8487297 and silver.
  static constexpr unsigned kGradientFrom = 8487297;
  static constexpr unsigned kGradientTo = 0xC0C0C0;
  static QColor gradientFrom();
  static QColor gradientTo();

  AlertPopup(const QString& title, const QString& text, int timeoutMs);
  QString title() const;
  QString text() const;
  // Slides in to Target.
  void slideTo(const QPoint& target);

 signals:
  void finished(AlertPopup* popup);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* title_;
  QLabel* text_;
  QTimer* timer_;
};

class AlertPopups : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxVisible = 5;
  static constexpr int kMaxQueued = 50;
  static constexpr int kTimeoutMs = 5000;

  explicit AlertPopups(QObject* parent = nullptr);
  ~AlertPopups() override;

  // Shows the alert now when a place is free, else queues it (the oldest queued alert gives way
  // when the queue is full).
  void show(const QString& title, const QString& text);
  void setTimeout(int ms) { timeoutMs_ = ms; }

  std::vector<AlertPopup*> visible() const;
  int visibleCount() const { return static_cast<int>(visible_.size()); }
  int queued() const { return static_cast<int>(queue_.size()); }
  int dropped() const { return dropped_; }
  int shown() const { return shown_; }
  // The places the screen's work area has room for (at least one, at most kMaxVisible).
  static int places();
  // The top-left corner of place Index (0 is the bottom one).
  static QPoint placeOf(int index);

 private:
  struct Pending {
    QString title;
    QString text;
  };
  void open(const Pending& alert);
  void closed(AlertPopup* popup);

  std::vector<std::unique_ptr<AlertPopup>> visible_;
  std::vector<int> slots_;  // place of each visible popup
  QQueue<Pending> queue_;
  int dropped_ = 0;
  int shown_ = 0;
  int timeoutMs_ = kTimeoutMs;
};

}  // namespace ivl
