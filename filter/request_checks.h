// The per-request work: one look-up of the site's policy, the preproc-headers checks (method,
// keywords, SQL injection) or the URL-map check (lock folders), each of which only finds; then the
// report of what was found and, in protect mode, the block page.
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

}  // namespace ivl
