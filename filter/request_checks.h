// The per-request work: site look-up, the preproc-headers checks (method, keywords, SQL
// injection) and the URL-map check (lock folders), the report and the block page.
#pragma once

#include <string>
#include <string_view>

#include "filter/filter_state.h"
#include "platform/isapi/http_filter.h"

namespace ivl {

// One call of HttpFilterProc: SF_STATUS_REQ_FINISHED when the block page was sent, else
// SF_STATUS_REQ_NEXT_NOTIFICATION. Never throws.
isapi::DWORD FilterHttpRequest(TFilterState& state, isapi::HTTP_FILTER_CONTEXT* pfc,
                               isapi::DWORD notificationType, void* notification) noexcept;

// True when the site allows Method: some entry has its name (compared ignoring case) and no
// entry of that name is disabled.
bool AllowMethod(const TSiteSecure& site, std::string_view method);

// True when the request broke a rule; the report is made.
bool FilterPreprocHeaders(TFilterState& state, const TSiteSecure& site,
                          isapi::HTTP_FILTER_CONTEXT* pfc,
                          isapi::HTTP_FILTER_PREPROC_HEADERS* headers);

// True when the physical path lies outside the site's enabled lock folders; the report is made.
bool FilterURLMap(TFilterState& state, const TSiteSecure& site, isapi::HTTP_FILTER_CONTEXT* pfc,
                  const isapi::HTTP_FILTER_URL_MAP& urlMap);

}  // namespace ivl
