// The base of the configuration pages until the console's page base is in place.
#pragma once

#include <QWidget>

namespace ivl::gui {

class ConfigPageBase : public QWidget {
 public:
  using QWidget::QWidget;
  // Runs when the page, made before, is opened again.
  virtual void activatePage() {}
};

}  // namespace ivl::gui
