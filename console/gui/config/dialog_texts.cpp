/*
 * Converts the console's std::string texts to QString, and gives the dialogs' caption: the
 * application's display name, or kApplicationTitle when that name is empty.
 */
#include "console/gui/config/dialog_texts.h"

#include <QGuiApplication>

#include "console/app/console_session.h"

namespace ivl::gui {

QString ToQt(const std::string& text) { return QString::fromStdString(text); }

QString ApplicationTitle() {
  const QString title = QGuiApplication::applicationDisplayName();
  return title.isEmpty() ? QString::fromUtf8(kApplicationTitle) : title;
}

}  // namespace ivl::gui
