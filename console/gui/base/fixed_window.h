// Windows of one size.
#pragma once

#include <QSize>

class QWidget;

namespace ivl {

// Gives Window one size that the user cannot change, and takes the maximise button off its
// frame: a window manager offers one on any window that does not say otherwise. The window's
// other frame buttons stay as its flags ask; a window with the default frame keeps its title,
// system menu, close button and, for a top-level window that is not a dialog, minimise button.
void SetFixedWindowSize(QWidget& window, QSize size);

}  // namespace ivl
