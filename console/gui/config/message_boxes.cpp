/*
 * Modal Qt message boxes for the configuration pages, each captioned by ApplicationTitle(), which
 * falls back to a fixed title when the application has no display name. Every call blocks in
 * exec() until the box is closed.
 */
#include "console/gui/config/message_boxes.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <string>

namespace ivl::gui {

QString ToQt(const std::string& text) { return QString::fromStdString(text); }

QString ApplicationTitle() {
  const QString title = QGuiApplication::applicationDisplayName();
  return title.isEmpty() ? QStringLiteral("Ironveil") : title;
}

void ShowInformation(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Information, ApplicationTitle(), text, QMessageBox::Ok, parent);
  box.exec();
}

void ShowError(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Critical, ApplicationTitle(), text, QMessageBox::Ok, parent);
  box.exec();
}

bool AskYesCancel(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Question, ApplicationTitle(), text, QMessageBox::Yes | QMessageBox::Cancel, parent);
  // Anything but Yes returns false, including Cancel and Escape.
  return box.exec() == QMessageBox::Yes;
}

}  // namespace ivl::gui
