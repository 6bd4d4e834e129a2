// The three exports of the filter library. Everything else in the library is hidden; nothing
// thrown inside may leave through them.
#include <memory>

#include "core/diag/debug_trace.h"
#include "filter/filter_startup.h"
#include "filter/module_path.h"
#include "filter/request_checks.h"
#include "platform/isapi/http_filter.h"

namespace {

// The one filter this process loaded, made by GetFilterVersion and freed by TerminateFilter; the
// host calls HttpFilterProc only in between.
std::unique_ptr<ivl::TFilterState> g_Filter;

}  // namespace

extern "C" {

ivl::isapi::BOOL GetFilterVersion(ivl::isapi::HTTP_FILTER_VERSION* version) {
  try {
    g_Filter = ivl::StartFilter(version, ivl::GetModuleFileNameStr());
    return g_Filter ? ivl::isapi::kTrue : ivl::isapi::kFalse;
  } catch (...) {
    return ivl::isapi::kFalse;
  }
}

ivl::isapi::DWORD HttpFilterProc(ivl::isapi::HTTP_FILTER_CONTEXT* pfc,
                                 ivl::isapi::DWORD notificationType, void* notification) {
  if (!g_Filter) return ivl::isapi::SF_STATUS_REQ_NEXT_NOTIFICATION;
  return ivl::FilterHttpRequest(*g_Filter, pfc, notificationType, notification);
}

ivl::isapi::BOOL TerminateFilter(ivl::isapi::DWORD /*flags*/) {
  ivl::StopFilter(g_Filter);
  return ivl::isapi::kTrue;
}

}  // extern "C"
