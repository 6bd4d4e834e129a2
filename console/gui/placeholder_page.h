// The page of a navigation item whose page is not registered: its title and a short note.
#pragma once

#include "console/gui/base/page.h"

namespace ivl {

class PlaceholderPage : public Page {
  Q_OBJECT
 public:
  PlaceholderPage(PageHost& host, QWidget* parent, const QString& title);
};

}  // namespace ivl
