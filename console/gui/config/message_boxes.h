// The few message dialogs of the configuration pages.
#pragma once

#include <QString>

class QWidget;

namespace ivl::gui {

QString ToQt(const std::string& text);

// One OK button.
void ShowInformation(QWidget* parent, const QString& text);
void ShowError(QWidget* parent, const QString& text);
// Yes and Cancel; true for Yes.
bool AskYesCancel(QWidget* parent, const QString& text);

// The application's title, the caption of every dialog of the pages.
QString ApplicationTitle();

}  // namespace ivl::gui
