// Everything one loaded filter holds between GetFilterVersion and TerminateFilter: made once at
// start-up, read-only afterwards except the report origin, which is set once.
#pragma once

#include <memory>
#include <string>

#include "core/config/all_sites_secure.h"
#include "filter/filter_rules.h"
#include "filter/filter_texts.h"
#include "filter/report_origin.h"
#include "core/ipc/shared_memory_stream.h"

namespace ivl {

struct TFilterState {
  std::string ModulePath;     // folder of the library, with its trailing delimiter
  std::string ErrorPagePath;  // ModulePath + "Tavrel.html"
  TFilterTexts texts;
  std::unique_ptr<TAllSitesSecure> g_AllSitesSecure;
  std::unique_ptr<TFilterRules> rules;  // built from g_AllSitesSecure; freed before it
  TReportOrigin origin;                 // g_WebSiteName, g_WebSitePort
  std::unique_ptr<TSharedMemoryStream> stream;

  TFilterState() = default;
  TFilterState(const TFilterState&) = delete;
  TFilterState& operator=(const TFilterState&) = delete;
  ~TFilterState() {
    rules.reset();
    g_AllSitesSecure.reset();
  }
};

}  // namespace ivl
