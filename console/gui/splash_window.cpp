#include "console/gui/splash_window.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QToolButton>

#include "console/gui/artwork.h"
#include "console/gui/base/qt_text.h"
#include "core/util/product_version.h"

namespace ivl {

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
  version_ = new QLabel(this);
  version_->setObjectName("lblVersion");
  version_->setText("Product Version: " +
                    qs(GetProductVersionString(ss(QCoreApplication::applicationFilePath()))));
  version_->setStyleSheet("color: white; font-style: italic;");
  version_->setGeometry(172, 150, 290, 22);
  auto* notice = new QLabel(this);
  notice->setObjectName("Label3");
  notice->setText(QStringLiteral("Starting the console..."));
  notice->setStyleSheet("color: #9fb3cf;");
  notice->setGeometry(172, 222, 290, 20);
  auto* close = new QToolButton(this);
  close->setObjectName("JvSpeedButton8");
  close->setText("X");
  close->setAutoRaise(true);
  close->setStyleSheet("color: white;");
  close->setGeometry(width() - 26, 4, 22, 22);
  connect(close, &QToolButton::clicked, this, &QWidget::hide);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    move(area.center() - rect().center());
  }
}

QString SplashWindow::versionLine() const { return version_->text(); }

}  // namespace ivl
