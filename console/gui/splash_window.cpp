/*
 * Builds a frameless, always-on-top splash sized exactly to the splash picture and centred on the
 * primary screen. Labels sit at fixed coordinates over the picture, and a close button sits in the
 * top-right corner. showPainted shows the window and turns the event loop until the window system
 * reports it exposed or the wait runs out, then repaints it synchronously. askerClosingSplash
 * wraps another Asker so that each question first closes a still-visible splash and then passes
 * through unchanged.
 */
#include "console/gui/splash_window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QThread>
#include <QToolButton>
#include <QWindow>

#include "console/gui/artwork.h"
#include "console/gui/base/qt_text.h"
#include "core/util/product_version.h"

namespace ivl {

namespace {

// Holds the splash through a QPointer, which becomes null once the splash is destroyed. This lets
// the asker outlive the splash.
class SplashClosingAsker final : public Asker {
 public:
  SplashClosingAsker(SplashWindow& splash, std::unique_ptr<Asker> inner)
      : splash_(&splash), inner_(std::move(inner)) {}
  int ask(const QString& text, int buttons, const QString& caption) override {
    // Closes the splash only while it still exists and is visible, so later questions just pass
    // through.
    if (splash_ != nullptr && splash_->isVisible()) splash_->close();
    return inner_->ask(text, buttons, caption);
  }

 private:
  QPointer<SplashWindow> splash_;
  std::unique_ptr<Asker> inner_;
};

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QString& style,
                  const QRect& place) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setStyleSheet(style);
  label->setGeometry(place);
  return label;
}

}  // namespace

SplashWindow::SplashWindow(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("frmAbout");
  const QPixmap picture = SplashPixmap();
  auto* image = new QLabel(this);
  image->setObjectName("Image1");
  image->setPixmap(picture);
  image->setGeometry(0, 0, picture.width(), picture.height());
  // The window is exactly the picture.
  setFixedSize(picture.size());
  description_ = MakeLabel(this, "Label2", QStringLiteral("Web intrusion prevention for IIS"),
                           "color: #f2a53a; font-weight: bold;", QRect(172, 118, 290, 24));
  version_ = MakeLabel(this, "lblVersion",
                       "Product Version: " +
                           qs(GetProductVersionString(ss(QCoreApplication::applicationFilePath()))),
                       "color: white; font-style: italic;", QRect(172, 150, 290, 22));
  notice_ = MakeLabel(
      this, "Label1",
      QStringLiteral("Copyright (c) Corvane. All rights reserved. This program is protected by "
                     "copyright law. Copying or distributing it, or any part of it, without "
                     "permission is not allowed."),
      "color: #a9b4c2; font-size: 10px;", QRect(28, 192, 425, 65));
  notice_->setWordWrap(true);
  notice_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Placed 30 pixels above the bottom edge. It uses height() after setFixedSize, so it follows the
  // picture's height.
  MakeLabel(this, "Label3", QStringLiteral("Starting the console..."), "color: #9fb3cf;",
            QRect(28, height() - 30, 425, 20));
  auto* close = new QToolButton(this);
  close->setObjectName("JvSpeedButton8");
  close->setText("X");
  close->setAutoRaise(true);
  close->setStyleSheet("color: white;");
  // 22 wide with a 4 pixel margin: 26 pixels from the right edge, which also follows the picture's
  // width.
  close->setGeometry(width() - 26, 4, 22, 22);
  // Hides rather than closes, so the window object and its labels stay usable.
  connect(close, &QToolButton::clicked, this, &QWidget::hide);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    // Centres on the full screen geometry, not the available area.
    move(area.center() - rect().center());
  }
}

QString SplashWindow::versionLine() const { return version_->text(); }
QString SplashWindow::description() const { return description_->text(); }
QString SplashWindow::legalNotice() const { return notice_->text(); }

void SplashWindow::showPainted(int maxWaitMs) {
  show();
  // The window system maps the window and reports it exposed some moments after show().
  QElapsedTimer waited;
  waited.start();
  // Each pass handles events for up to 20 ms and sleeps 5 ms while not yet exposed, stopping once
  // exposed or after maxWaitMs (2000 by default).
  while (!(windowHandle() != nullptr && windowHandle()->isExposed()) &&
         waited.elapsed() < maxWaitMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!(windowHandle() != nullptr && windowHandle()->isExposed())) QThread::msleep(5);
  }
  // repaint paints at once, unlike update. The following processEvents and sync flush the result
  // to the window system before returning.
  repaint();
  QCoreApplication::processEvents();
  QApplication::sync();
}

std::unique_ptr<Asker> SplashWindow::askerClosingSplash(SplashWindow& splash,
                                                        std::unique_ptr<Asker> inner) {
  return std::make_unique<SplashClosingAsker>(splash, std::move(inner));
}

}  // namespace ivl
