#include "filter/request_checks.h"

#include "base/ansi_text.h"
#include "core/diag/debug_trace.h"
#include "filter/attack_record.h"
#include "filter/attack_report.h"
#include "filter/block_page.h"
#include "filter/request_context.h"
#include "filter/url_decode.h"

namespace ivl {
namespace {

// Texts of one request, kept per thread so that a clean request reuses their storage instead of
// allocating.
struct RequestScratch {
  std::string instanceId;
  std::string serverVar;
  std::string method;
  std::string raw;
  std::string url;
  std::string decodedPath;
  std::string decodedQuery;
  std::string upperPath;
};

RequestScratch& Scratch() {
  thread_local RequestScratch scratch;
  return scratch;
}

// A rare huge request should not keep its buffers on the thread for good.
class ScratchTrimmer {
 public:
  explicit ScratchTrimmer(RequestScratch& r) : r_(r) {}
  ScratchTrimmer(const ScratchTrimmer&) = delete;
  ScratchTrimmer& operator=(const ScratchTrimmer&) = delete;
  ~ScratchTrimmer() {
    constexpr size_t kKeep = 64 * 1024;
    for (std::string* s : {&r_.instanceId, &r_.serverVar, &r_.method, &r_.raw, &r_.url,
                           &r_.decodedPath, &r_.decodedQuery, &r_.upperPath}) {
      if (s->capacity() > kKeep) std::string().swap(*s);
    }
  }

 private:
  RequestScratch& r_;
};

bool PatternMatches(const TPatternRule& rule, std::string_view subject) {
  if (TraceEnabled()) DebugOut("RegExStr,CheckStr={},{}", rule.pattern, subject);
  return rule.compiled->Matches(subject);
}

// Walks one pattern list; reports the first hit. Returns true on a hit.
bool CheckPatterns(TFilterState& state, isapi::HTTP_FILTER_CONTEXT* pfc,
                   const std::vector<TPatternRule>& rules, TextId typeText, TextId inPath,
                   TextId inQuery, TextId inHeader, const RequestScratch& r) {
  for (const TPatternRule& rule : rules) {
    if (rule.url && PatternMatches(rule, r.decodedPath)) {
      AddToReport(state, pfc, state.texts[typeText],
                  QuotedDetail(state.texts[inPath], r.decodedPath));
      return true;
    }
    if (rule.queryString && PatternMatches(rule, r.decodedQuery)) {
      AddToReport(state, pfc, state.texts[typeText],
                  QuotedDetail(state.texts[inQuery], r.decodedQuery));
      return true;
    }
    if (rule.headers && PatternMatches(rule, r.raw)) {
      // The pattern, not the header text, goes into the detail.
      AddToReport(state, pfc, state.texts[typeText],
                  QuotedDetail(state.texts[inHeader], rule.pattern) + ' ');
      return true;
    }
  }
  return false;
}

}  // namespace

bool AllowMethod(const TSiteSecure& site, std::string_view method) {
  DebugOut("====== AllowMethod has been called ======");
  bool allowed = false;
  int index = 0;
  for (const THTTPMethod& entry : site.HTTPMethods.Items()) {
    if (TraceEnabled()) DebugOut("AllowMethod: Secure.HTTPMethods[{}].Name={}", index, entry.Name());
    ++index;
    if (!AnsiSameText(entry.Name(), method)) continue;
    if (!entry.Enabled) {
      allowed = false;  // a disabled entry forbids, whatever came before
      break;
    }
    allowed = true;
  }
  DebugOut("====== End AllowMethod ======");
  return allowed;
}

bool FilterPreprocHeaders(TFilterState& state, const TSiteSecure& site,
                          isapi::HTTP_FILTER_CONTEXT* pfc,
                          isapi::HTTP_FILTER_PREPROC_HEADERS* headers) {
  RequestScratch& r = Scratch();
  DebugOut("\r\n====== FilterPreprocHeader has been called ======");
  GetHeader(pfc, headers, "METHOD", r.method);
  if (Trim(r.method).empty()) {
    DebugOut("Method is Empty");
    return false;
  }
  if (!AllowMethod(site, r.method)) {
    AddToReport(state, pfc, state.texts[LID_IVL_FILTER_TYPE_STR_METHOD],
                QuotedDetail(state.texts[LID_ForbitMethod], r.method));
    return true;
  }

  const TSiteRules* rules = state.rules ? state.rules->ForSite(&site) : nullptr;
  const bool needRaw = TraceEnabled() || (rules != nullptr && rules->needsRawHeaders);
  if (needRaw) {
    GetServerVar(pfc, "ALL_RAW", r.raw);
  } else {
    r.raw.clear();
  }
  GetHeader(pfc, headers, "URL", r.url);
  const std::string_view url = r.url;
  const size_t question = url.find('?');
  const std::string_view path = url.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : url.substr(question + 1);
  URLDecode(path, r.decodedPath);
  URLDecode(query, r.decodedQuery);
  if (TraceEnabled()) DebugOut("sURL={}", path);

  if (rules != nullptr) {
    if (CheckPatterns(state, pfc, rules->keywords, LID_IVL_FILTER_TYPE_STR_KW,
                      LID_KeyWordInDomainName, LID_KeyWordInQueryString, LID_KeyWordInHeader, r)) {
      return true;
    }
    if (CheckPatterns(state, pfc, rules->sqlInjections, LID_IVL_FILTER_TYPE_STR_SQL,
                      LID_SQLInjectionInDomainName, LID_SQLInjectionInQueryString,
                      LID_SQLInjectionInHeader, r)) {
      DebugOut("Result = True");
      return true;
    }
  }
  DebugOut("====== FilterPreprocHeaders End ======");
  return false;
}

bool FilterURLMap(TFilterState& state, const TSiteSecure& site, isapi::HTTP_FILTER_CONTEXT* pfc,
                  const isapi::HTTP_FILTER_URL_MAP& urlMap) {
  RequestScratch& r = Scratch();
  const std::string_view physicalPath =
      urlMap.pszPhysicalPath != nullptr ? std::string_view(urlMap.pszPhysicalPath) : std::string_view();
  DebugOut("====== FilterURLMap has been called ======");
  if (TraceEnabled()) {
    DebugOut("Filter URL Map ; {} ; {}", physicalPath,
             urlMap.pszURL != nullptr ? std::string_view(urlMap.pszURL) : std::string_view());
  }
  AnsiUpperCaseInto(physicalPath, r.upperPath);

  // The longest lock folder, enabled or not, whose name is a prefix of the path; the first of
  // equal length wins. A plain text prefix: C:\WEB admits C:\WEBSITE.
  const TLockFolder* best = site.LockFolders.FindLockFolderByKey(Trim(r.upperPath));
  // A disabled entry blocks even when a shorter enabled one also covers the path.
  const bool blocked = best == nullptr || !best->Enabled;
  if (blocked) {
    AddToReport(state, pfc, state.texts[LID_IVL_FILTER_TYPE_STR_DIR],
                QuotedDetail(state.texts[LID_PathLock], r.upperPath));
  } else {
    DebugOut("FilterURLMap End");
  }
  return blocked;
}

isapi::DWORD FilterHttpRequest(TFilterState& state, isapi::HTTP_FILTER_CONTEXT* pfc,
                               isapi::DWORD notificationType, void* notification) noexcept {
  isapi::DWORD result = isapi::SF_STATUS_REQ_NEXT_NOTIFICATION;
  try {
    RequestScratch& r = Scratch();
    const ScratchTrimmer trimmer(r);
    if (TraceEnabled()) DebugOut("Script_Name={}", GetServerVar(pfc, "SCRIPT_NAME"));
    GetServerVar(pfc, "INSTANCE_ID", r.instanceId);
    DebugOut("Instance_ID={}", r.instanceId);

    const TSiteSecure* site =
        state.g_AllSitesSecure ? state.g_AllSitesSecure->FindSiteName(r.instanceId) : nullptr;
    if (site == nullptr) {
      DebugOut("not Assigned(g_AllSitesSecure.FindSiteName(GetServerVariable(pfc, INSTANCE_ID)))");
      return result;
    }
    if (!site->Enabled) {
      DebugOut("ASiteSecure.Enabled = False");
      return result;
    }

    // The report origin: the first request of the process that gets here with a value.
    if (!state.origin.webSiteName.IsSet()) {
      GetServerVar(pfc, "SERVER_NAME", r.serverVar);
      state.origin.webSiteName.SetOnce(r.serverVar);
    }
    if (TraceEnabled()) {
      const std::string_view name = state.origin.webSiteName.Get();
      DebugOut("g_WebSiteName={},Length={}", name, name.size());
    }
    if (!state.origin.webSitePort.IsSet()) {
      GetServerVar(pfc, "SERVER_PORT", r.serverVar);
      state.origin.webSitePort.SetOnce(r.serverVar);
    }
    DebugOut("g_WebSitePort={}", state.origin.webSitePort.Get());

    if (notificationType == isapi::SF_NOTIFY_URL_MAP) {
      DebugOut("HttpFilterProc: SF_NOTIFY_URL_MAP Event");
      const auto* urlMap = static_cast<const isapi::HTTP_FILTER_URL_MAP*>(notification);
      if (urlMap != nullptr && urlMap->pszURL != nullptr && urlMap->pszURL[0] != '\0' &&
          FilterURLMap(state, *site, pfc, *urlMap) && site->FilterType == ftProtect) {
        SendBlockPage(state.ErrorPagePath, pfc);
        result = isapi::SF_STATUS_REQ_FINISHED;
      }
    } else if (notificationType == isapi::SF_NOTIFY_PREPROC_HEADERS) {
      DebugOut("HttpFilterProc: SF_NOTIFY_PREPROC_HEADERS Event");
      auto* headers = static_cast<isapi::HTTP_FILTER_PREPROC_HEADERS*>(notification);
      if (!FilterPreprocHeaders(state, *site, pfc, headers)) {
        DebugOut("not FilterPreprocHeaders - No Match Pattern");
      } else if (site->FilterType == ftProtect) {
        DebugOut("ASiteSecure.FilterType = ftProtect");
        SendBlockPage(state.ErrorPagePath, pfc);
        result = isapi::SF_STATUS_REQ_FINISHED;
      } else {
        DebugOut("not ASiteSecure.FilterType = ftProtect");
      }
    }
  } catch (...) {
    // Out of memory on the request path: let the request go on rather than fail the host.
  }
  return result;
}

}  // namespace ivl
