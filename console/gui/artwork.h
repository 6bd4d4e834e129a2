// The console's pictures, drawn for this product: the shield of the window and tray icon, the
// header band and the splash picture.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace ivl {

QIcon ShieldIcon();
QPixmap HeaderPixmap(int width, int height);
QPixmap SplashPixmap();

}  // namespace ivl
