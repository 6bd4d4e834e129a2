// The print command's icon: the desktop theme's printer when it has one, else a printer drawn
// here (the style's standard icons hold none).
#pragma once

#include <QIcon>

namespace ivl {

QIcon PrintIcon();

}  // namespace ivl
