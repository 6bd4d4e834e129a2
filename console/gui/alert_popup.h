// The sliding alert popups: 200 x 140, bottom right of the work area, stacked upwards and then in
// columns to the left, each closing itself 5 s after its last alert or at a click. An alert with
// the same title and text as one on the screen (or waiting) is counted on that popup instead of
// opening another, so a burst of alerts is shown at once and gone 5 s after it ends, and no
// alert that arrived is dropped.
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

  AlertPopup(const QString& title, const QString& text, int timeoutMs, int count = 1);
  QString title() const;
  QString text() const;
  // The alerts this popup stands for; the popup shows the number when there is more than one.
  int count() const { return count_; }
  QString countText() const;
  // One more alert of the same text: counted, and the popup stays for a full time-out again.
  void addRepeat(int alerts = 1);
  // Slides in to Target.
  void slideTo(const QPoint& target);

 signals:
  void finished(AlertPopup* popup);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void finish();

  QLabel* title_;
  QLabel* text_;
  QLabel* countLabel_;
  QTimer* timer_;
  int count_;
  bool finished_ = false;
};

class AlertPopups : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxRows = 5;
  static constexpr int kMaxColumns = 4;
  static constexpr int kTimeoutMs = 5000;

  explicit AlertPopups(QObject* parent = nullptr);
  ~AlertPopups() override;

  // Counts the alert on a popup of the same title and text when one is shown or waiting; else
  // shows it now when a place is free, or lets it wait for one.
  void show(const QString& title, const QString& text);
  void setTimeout(int ms) { timeoutMs_ = ms; }

  std::vector<AlertPopup*> visible() const;
  int visibleCount() const { return static_cast<int>(visible_.size()); }
  // Popups waiting for a place (each may stand for several alerts).
  int queued() const { return static_cast<int>(queue_.size()); }
  // Alerts handed to show().
  int received() const { return received_; }
  // Alerts on popups shown so far (on the screen or closed) and on waiting ones: with received()
  // this tells that none was lost.
  int accounted() const;
  // Popups opened.
  int shown() const { return shown_; }
  // The places the screen's work area has room for (at least one, at most rows x columns).
  static int places();
  // The top-left corner of place Index: 0 is the bottom right one, places go up a column first.
  static QPoint placeOf(int index);

 private:
  struct Pending {
    QString title;
    QString text;
    int count = 1;
  };
  void open(const Pending& alert);
  void closed(AlertPopup* popup);

  std::vector<std::unique_ptr<AlertPopup>> visible_;
  std::vector<int> slots_;  // place of each visible popup
  QQueue<Pending> queue_;
  int received_ = 0;
  int closedAlerts_ = 0;
  int shown_ = 0;
  int timeoutMs_ = kTimeoutMs;
};

}  // namespace ivl
