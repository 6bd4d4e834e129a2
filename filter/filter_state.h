// Everything one loaded filter holds between GetFilterVersion and TerminateFilter: made once at
// start-up, read-only afterwards except the report origin, which is set once.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "core/config/all_sites_secure.h"
#include "filter/alert_channel.h"
#include "filter/attack_finding.h"
#include "filter/block_page.h"
#include "filter/compiled_pattern.h"
#include "filter/filter_log.h"
#include "filter/filter_texts.h"
#include "filter/report_origin.h"
#include "filter/report_segment.h"
#include "filter/site_policy.h"

namespace ivl {

struct TFilterState {
  std::string ModulePath;                 // folder of the library, with its trailing delimiter
  std::string ErrorPagePath;              // ModulePath + "Tavrel.html"
  std::unique_ptr<TBlockPage> blockPage;  // of ErrorPagePath
  TFilterTexts texts;
  std::array<std::string_view, kAttackKindCount> codes{};  // the filter code of each kind
  std::unique_ptr<TAllSitesSecure> g_AllSitesSecure;
  std::unique_ptr<TSitePolicies> policies;  // built from g_AllSitesSecure; freed before it
  TReportOrigin origin;                     // g_WebSiteName, g_WebSitePort
  std::unique_ptr<TReportSegment> segment;  // where records go
  std::unique_ptr<TAlertChannel> alerts;    // the console's alert channel
  // Where a request that could not be checked as usual is told of; tests pass their own.
  TErrorSink onError = LogFilterError;
  std::atomic<bool> prefilterFailureTold{false};  // its first failure is told, not every one
  // IVL_PREFILTER_CHECK=1: the pattern lists are walked with PCRE2 beside the prefilter, whose
  // every disagreement is told.
  bool checkPrefilter = false;
  // What one request's pattern checks may spend.
  TMatchLimits matchLimits = TMatchLimits::Default();

  TFilterState() = default;
  TFilterState(const TFilterState&) = delete;
  TFilterState& operator=(const TFilterState&) = delete;
  ~TFilterState() {
    policies.reset();
    g_AllSitesSecure.reset();
  }
};

}  // namespace ivl
