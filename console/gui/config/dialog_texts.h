// Texts and captions of the configuration pages' dialogs.
#pragma once

#include <QString>
#include <string>

namespace ivl::gui {

QString ToQt(const std::string& text);

// The application's title, the caption of the pages' own dialogs.
QString ApplicationTitle();

}  // namespace ivl::gui
