// The splash shown while the console starts: the product picture, the product description, the
// legal notice and the version line.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "console/gui/base/message_box.h"

class QLabel;

namespace ivl {

class SplashWindow : public QWidget {
  Q_OBJECT
 public:
  explicit SplashWindow(QWidget* parent = nullptr);
  // "Product Version: " + the version of the console's program file.
  QString versionLine() const;
  QString description() const;
  QString legalNotice() const;

  // Shows the splash and paints it before returning: the window system is given a moment (at most
  // MaxWaitMs) to map it, then it is drawn at once, so the slow steps after it run with the splash
  // on the screen.
  void showPainted(int maxWaitMs = 2000);

  // Asks through Inner, closing the splash first: the splash stays above every window, so a box
  // opened under it could be neither seen nor answered.
  static std::unique_ptr<Asker> askerClosingSplash(SplashWindow& splash,
                                                   std::unique_ptr<Asker> inner);

 private:
  QLabel* description_;
  QLabel* notice_;
  QLabel* version_;
};

}  // namespace ivl
