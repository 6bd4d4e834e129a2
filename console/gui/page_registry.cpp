#include "console/gui/page_registry.h"

#include "console/app/navigation.h"
#include "console/gui/config/config_pages.h"
#include "console/gui/log/log_pages.h"

namespace ivl {

// One line per page:  registry.add(kNbiUpdateStatus, MakePage<UpdateStatusPage>());
// The configuration pages add theirs in config/config_pages.cpp, the log pages in
// log/log_pages.cpp, in the same form.
void RegisterPages(PageRegistry& registry) {
  RegisterConfigPages(registry);  // nbiRegisterSite, nbiSiteConfiguration
  RegisterLogPages(registry);     // nbiLogList, nbiLogPrint, nbiChartAnalysis
}

}  // namespace ivl
