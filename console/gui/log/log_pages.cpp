/*
 * Registers the log list, report and chart pages with the page registry under their navigation
 * items, each made by MakePage for its page type.
 */
#include "console/gui/log/log_pages.h"

#include "console/app/navigation.h"
#include "console/gui/base/page_factory.h"
#include "console/gui/log/log_chart_page.h"
#include "console/gui/log/log_list_page.h"
#include "console/gui/log/log_report_page.h"

namespace ivl {

void RegisterLogPages(PageRegistry& registry) {
  registry.add(kNbiLogList, MakePage<LogListPage>());
  registry.add(kNbiLogPrint, MakePage<LogReportPage>());
  registry.add(kNbiChartAnalysis, MakePage<LogChartPage>());
}

}  // namespace ivl
