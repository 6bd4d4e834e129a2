#include "console/gui/log/log_pages.h"

#include "console/app/navigation.h"
#include "console/gui/base/page_factory.h"

namespace ivl {

// One line per page, for example:
//   registry.add(kNbiLogList, MakePage<LogListPage>());
// An item without a line shows a placeholder page.
void RegisterLogPages(PageRegistry& registry) { (void)registry; }

}  // namespace ivl
