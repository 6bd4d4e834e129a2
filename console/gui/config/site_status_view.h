// How both configuration pages draw a site's state: one icon and one text per state, the reason
// as the row's tooltip.
#pragma once

#include <map>
#include <string>

#include "console/app/config/site_states.h"

class QTreeWidgetItem;

namespace ivl::gui {

// Sets the item's icon in IconColumn and the state's text in TextColumn (-1: none) from the
// state of its site (not in States: not protected, no reason).
void ShowSiteState(QTreeWidgetItem& item, const std::map<std::string, SiteState>& states,
                   const std::string& siteId, int iconColumn, int textColumn);

}  // namespace ivl::gui
