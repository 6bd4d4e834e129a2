// The log pages of the console.
#pragma once

namespace ivl {

class PageRegistry;

// Registers the pages of the items kNbiLogList, kNbiLogPrint, kNbiChartAnalysis.
void RegisterLogPages(PageRegistry& registry);

}  // namespace ivl
