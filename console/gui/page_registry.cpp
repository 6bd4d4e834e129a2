#include "console/gui/page_registry.h"

#include "console/app/navigation.h"
#include "console/gui/config/config_pages.h"
#include "console/gui/info_page.h"
#include "console/gui/log/log_pages.h"
#include "console/gui/update_log_page.h"
#include "console/gui/update_status_page.h"

namespace ivl {

// One line per page:  registry.add(kNbiUpdateStatus, MakePage<UpdateStatusPage>());
// The configuration pages add theirs in config/config_pages.cpp, the log pages in
// log/log_pages.cpp, in the same form.
void RegisterPages(PageRegistry& registry) {
  RegisterConfigPages(registry);  // nbiRegisterSite, nbiSiteConfiguration
  RegisterLogPages(registry);     // nbiLogList, nbiLogPrint, nbiChartAnalysis
  registry.add(kNbiUpdateStatus, MakePage<UpdateStatusPage>());
  registry.add(kNbiUpdateLog, MakePage<UpdateLogPage>());
  registry.add(kNbiWhatRAZ, MakePage<WhatRAZPage>());
  registry.add(kNbiVersionDesc, MakePage<VersionDescPage>());
  registry.add(kNbiAboutCorvane, MakePage<AboutCorvanePage>());
}

}  // namespace ivl
