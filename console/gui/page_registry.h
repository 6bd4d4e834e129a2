// Which page class each navigation item opens. RegisterPages (page_registry.cpp) is the one list;
// the log pages and the configuration pages register theirs in their own folders
// (log/log_pages.cpp, config/config_pages.cpp). An item without a page shows a placeholder.
#pragma once

#include "console/gui/base/page_factory.h"

namespace ivl {

// Every page of the console.
void RegisterPages(PageRegistry& registry);

}  // namespace ivl
