// The splash shown while the console starts: the product picture and the version line.
#pragma once

#include <QWidget>

class QLabel;

namespace ivl {

class SplashWindow : public QWidget {
  Q_OBJECT
 public:
  explicit SplashWindow(QWidget* parent = nullptr);
  // "Product Version: " + the version of the console's program file.
  QString versionLine() const;

 private:
  QLabel* version_;
};

}  // namespace ivl
