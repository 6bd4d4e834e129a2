// One node per site of the web server in a tree with header sections: section 1 the site's
// name, section 2 empty, the icon telling whether the request filter protects the site. The node
// keeps the site's identifier (Qt::UserRole), not a pointer into the model.
#pragma once

#include <vector>

#include "console/app/console_session.h"

class QTreeWidget;

namespace ivl {

inline constexpr int kSiteIdRole = 0x0100;  // Qt::UserRole

void FillSiteTree(QTreeWidget& tree, const std::vector<SiteRow>& sites);

}  // namespace ivl
