#include "console/gui/config/config_pages.h"

#include "console/app/navigation.h"
#include "console/gui/base/page_factory.h"

namespace ivl {

// One line per page, for example:
//   registry.add(kNbiRegisterSite, MakePage<RegisterSitePage>());
// An item without a line shows a placeholder page.
void RegisterConfigPages(PageRegistry& registry) { (void)registry; }

}  // namespace ivl
