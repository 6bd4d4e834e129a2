#include "filter/request_checks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/ansi_text.h"
#include "base/folder_path.h"
#include "core/diag/debug_trace.h"
#include "filter/attack_finding.h"
#include "filter/attack_report.h"
#include "filter/block_page.h"
#include "filter/compiled_pattern.h"
#include "filter/prefilter/prefilter_engine.h"
#include "filter/request_context.h"
#include "filter/url_decode.h"

namespace ivl {
namespace {

// This thread's last site look-up, and the method verdict it last worked out for that site: only
// what identifies the answers, and the answers. Policy points into the policies object of that
// generation, so it is followed only while that object is the one in force (a restart of the
// filter makes another, and may free the policy).
struct SiteMemo {
  uint64_t generation = 0;              // of the policies object; 0 matches none
  const TSitePolicy* policy = nullptr;  // of InstanceId, or null for no site
  bool originKnown = false;  // the report origin was complete when this thread last looked
  bool methodKnown = false;  // MethodAllowed holds for Method on this site
  bool methodAllowed = false;
  std::string instanceId;
  std::string method;
};

// Texts of one request, kept per thread so that a clean request reuses their storage instead of
// allocating. What every request touches comes first, so that it shares as few cache lines as can
// be.
struct RequestScratch {
  std::string instanceId;
  SiteMemo site;
  std::string method;
  std::string url;
  std::string decoded;  // buffer for the decoded path and query (only grown, not zero-filled anew)
  std::string_view decodedPath;
  std::string_view decodedQuery;
  std::string raw;
  // The three subjects as the patterns read them.
  TPatternSubject path;
  TPatternSubject query;
  TPatternSubject headers;
  std::vector<TPrefilterCandidate> candidates;  // from the prefilter
  std::string normalPath;  // the physical path in the form lock folders compare, when it is not
  std::string upperPath;
  std::string siteKey;
  std::string serverVar;
};

// On the heap, so that the thread-local part stays one pointer: the filter's whole thread-local
// block then fits the room glibc keeps for libraries loaded later, where it is reached without a
// call into the dynamic linker.
RequestScratch& Scratch() {
  thread_local std::unique_ptr<RequestScratch> scratch;
  if (!scratch) [[unlikely]]
    scratch = std::make_unique<RequestScratch>();
  return *scratch;
}

// A rare huge request should not keep its buffers on the thread for good.
class ScratchTrimmer {
 public:
  explicit ScratchTrimmer(RequestScratch& r) : r_(r) {}
  ScratchTrimmer(const ScratchTrimmer&) = delete;
  ScratchTrimmer& operator=(const ScratchTrimmer&) = delete;
  ~ScratchTrimmer() {
    // As a rule nothing is that large, and one sum tells so.
    size_t total =
        r_.candidates.capacity() + r_.site.instanceId.capacity() + r_.site.method.capacity();
    for (const std::string* s : Buffers()) total += s->capacity();
    for (const TPatternSubject* s : Subjects()) total += s->Capacity();
    if (total > kKeep) [[unlikely]]
      Trim();
  }

 private:
  static constexpr size_t kKeep = 64 * 1024;

  // The texts that hold only the current request.
  std::array<std::string*, 9> Buffers() const {
    return {&r_.instanceId, &r_.siteKey, &r_.serverVar, &r_.method,    &r_.raw,
            &r_.url,        &r_.decoded, &r_.upperPath, &r_.normalPath};
  }

  std::array<TPatternSubject*, 3> Subjects() const { return {&r_.path, &r_.query, &r_.headers}; }

  [[gnu::cold, gnu::noinline]] void Trim() {
    for (std::string* s : Buffers()) {
      if (s->capacity() > kKeep) std::string().swap(*s);
    }
    for (TPatternSubject* s : Subjects()) {
      if (s->Capacity() > kKeep) s->Trim();
    }
    if (r_.candidates.capacity() > kKeep) std::vector<TPrefilterCandidate>().swap(r_.candidates);
    // A remembered text that large is forgotten with what it decided.
    if (r_.site.instanceId.capacity() > kKeep) {
      std::string().swap(r_.site.instanceId);
      r_.site.generation = 0;
    }
    if (r_.site.method.capacity() > kKeep) {
      std::string().swap(r_.site.method);
      r_.site.methodKnown = false;
    }
  }

  RequestScratch& r_;
};

// The policy of r.instanceId, remembered for the thread's last instance id; null when there is
// none.
const TSitePolicy* FindSite(const TSitePolicies& policies, RequestScratch& r) {
  SiteMemo& memo = r.site;
  if (memo.generation != policies.Generation() || memo.instanceId != r.instanceId) {
    memo.generation = 0;  // until it is whole again
    memo.policy = policies.Find(r.instanceId, r.siteKey);
    memo.originKnown = false;
    memo.methodKnown = false;
    memo.instanceId = r.instanceId;  // reuses the last one's capacity
    memo.generation = policies.Generation();
  }
  return memo.policy;
}

TMatchResult TryPattern(const TPatternRule& rule, TPatternSubject& subject, TMatchBudget& budget) {
  if (TraceEnabled()) DebugOut("RegExStr,CheckStr={},{}", rule.pattern, subject.Bytes());
  return rule.compiled->Match(subject, budget);
}

// The finding of a rule's hit. A pattern PCRE2 could not finish, or on which the request's budget
// ran out, counts as a match: what it would have found is unknown, and a request must not pass
// for making it give up.
TFinding Hit(TAttackKind kind, TFoundIn where, std::string_view subject, const TPatternRule& rule,
             TMatchResult result) {
  return TFinding{kind, where, subject, rule.pattern, result != TMatchResult::Match};
}

// Walks one pattern list in list order; the first hit is the finding.
std::optional<TFinding> CheckPatterns(const std::vector<TPatternRule>& rules, TAttackKind kind,
                                      RequestScratch& r, TMatchBudget& budget) {
  for (const TPatternRule& rule : rules) {
    TMatchResult m = TMatchResult::NoMatch;
    if (rule.url && (m = TryPattern(rule, r.path, budget)) != TMatchResult::NoMatch) {
      return Hit(kind, TFoundIn::Path, r.decodedPath, rule, m);
    }
    if (rule.queryString && (m = TryPattern(rule, r.query, budget)) != TMatchResult::NoMatch) {
      return Hit(kind, TFoundIn::Query, r.decodedQuery, rule, m);
    }
    if (rule.headers && (m = TryPattern(rule, r.headers, budget)) != TMatchResult::NoMatch) {
      // The pattern, not the header text, goes into the detail.
      return Hit(kind, TFoundIn::Headers, rule.pattern, rule, m);
    }
  }
  return std::nullopt;
}

constexpr uint64_t kPath = 1, kQuery = 2, kHeaders = 4;

// The rule and subject pairs the prefilter found, and the rules it cannot take, tried with PCRE2
// in list order. Out of line: most requests have none, and this code would otherwise sit among
// the instructions every request runs.
[[gnu::cold, gnu::noinline]] std::optional<TFinding> ConfirmCandidates(const TSitePolicy& policy,
                                                                       RequestScratch& r,
                                                                       TMatchBudget& budget) {
  std::vector<TPrefilterCandidate>& found = r.candidates;
  std::sort(found.begin(), found.end());

  const size_t keywordCount = policy.keywords.size();
  const std::vector<uint32_t>& uncovered = policy.uncovered;
  size_t c = 0, u = 0;
  while (c < found.size() || u < uncovered.size()) {
    const uint64_t nextFound = c < found.size() ? found[c].Rule() : UINT64_MAX;
    const uint64_t nextUncovered = u < uncovered.size() ? uncovered[u] : UINT64_MAX;
    uint64_t rule;
    uint64_t subjects = 0;
    if (nextUncovered <= nextFound) {
      rule = nextUncovered;
      subjects = kPath | kQuery | kHeaders;
      ++u;
    } else {
      rule = nextFound;
    }
    for (; c < found.size() && found[c].Rule() == rule; ++c) subjects |= found[c].Subjects();

    const bool sql = rule >= keywordCount;
    const TPatternRule& p = sql ? policy.sqlInjections[rule - keywordCount] : policy.keywords[rule];
    const TAttackKind kind = sql ? TAttackKind::SqlInjection : TAttackKind::Keyword;
    TMatchResult m = TMatchResult::NoMatch;
    if (p.url && (subjects & kPath) != 0 &&
        (m = p.compiled->Match(r.path, budget)) != TMatchResult::NoMatch) {
      return Hit(kind, TFoundIn::Path, r.decodedPath, p, m);
    }
    if (p.queryString && (subjects & kQuery) != 0 &&
        (m = p.compiled->Match(r.query, budget)) != TMatchResult::NoMatch) {
      return Hit(kind, TFoundIn::Query, r.decodedQuery, p, m);
    }
    if (p.headers && (subjects & kHeaders) != 0 &&
        (m = p.compiled->Match(r.headers, budget)) != TMatchResult::NoMatch) {
      return Hit(kind, TFoundIn::Headers, p.pattern, p, m);
    }
  }
  return std::nullopt;
}

// The same walk over both lists, but the prefilter scans the subjects first and only the rule
// and subject pairs it cannot rule out are tried with PCRE2: the same first hit in list order.
std::optional<TFinding> CheckPatternsPrefiltered(const TSitePolicy& policy, RequestScratch& r,
                                                 TMatchBudget& budget) {
  std::vector<TPrefilterCandidate>& found = r.candidates;
  found.clear();
  // Path and query lie side by side and are scanned in one go: a prefilter expression has no
  // assertions, so one that matches either also matches the two together, and a rule it finds
  // is tried on both.
  const std::string_view pathAndQuery(r.decodedPath.data(),
                                      r.decodedPath.size() + r.decodedQuery.size());
  policy.prefilter->Scan(pathAndQuery, kPath | kQuery, found);
  policy.prefilter->Scan(r.raw, kHeaders, found);  // empty unless some rule needs it
  if (found.empty() && policy.uncovered.empty()) return std::nullopt;
  return ConfirmCandidates(policy, r, budget);
}

// Tells the administrator of something on the request path. Never throws.
template <typename... Args>
void Tell(const TFilterState& state, fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    if (state.onError) state.onError(fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {
  }
}

[[gnu::cold, gnu::noinline]] void TellPrefilterFailure(TFilterState& state,
                                                       std::string_view what) noexcept {
  if (state.prefilterFailureTold.exchange(true, std::memory_order_relaxed)) return;
  Tell(state,
       "the pattern prefilter failed ({}): the patterns of a request it fails on are all tried "
       "with PCRE2, which is slower (told once)",
       what);
}

// The prefilter's part of the pattern checks; false when it failed (no memory for its scratch or
// its candidates, a scan error), so that the caller walks the lists instead.
bool TryPrefiltered(TFilterState& state, const TSitePolicy& policy, RequestScratch& r,
                    TMatchBudget& budget, std::optional<TFinding>& found) noexcept {
  try {
    found = CheckPatternsPrefiltered(policy, r, budget);
    return true;
  } catch (const std::exception& e) {
    TellPrefilterFailure(state, e.what());
  } catch (...) {
    TellPrefilterFailure(state, "unknown error");
  }
  return false;
}

// What a pattern check found, in a few words for a message.
std::string Describe(const std::optional<TFinding>& found) {
  if (!found) return "nothing";
  static constexpr std::string_view kWhere[] = {"method", "path", "query", "headers",
                                                "physical path"};
  return fmt::format("{} \"{}\" in the {}{}",
                     found->kind == TAttackKind::SqlInjection ? "SQL-injection pattern" : "keyword",
                     found->pattern, kWhere[static_cast<size_t>(found->where)],
                     found->unevaluated ? " (could not be evaluated)" : "");
}

bool SameFinding(const std::optional<TFinding>& a, const std::optional<TFinding>& b) {
  if (!a || !b) return !a && !b;
  return a->kind == b->kind && a->where == b->where && a->subject == b->subject &&
         a->pattern == b->pattern && a->unevaluated == b->unevaluated;
}

[[gnu::cold, gnu::noinline]] void TellDisagreement(const TFilterState& state,
                                                   const RequestScratch& r,
                                                   const std::optional<TFinding>& walked,
                                                   const std::optional<TFinding>& prefiltered) {
  constexpr size_t kUrlShown = 256;
  const std::string_view url = std::string_view(r.url).substr(0, kUrlShown);
  Tell(state,
       "the prefilter and PCRE2 disagree on a request of site \"{}\" ({} {}{}): PCRE2 finds {}, "
       "the prefilter {}; PCRE2's answer is used",
       std::string_view(r.instanceId), std::string_view(r.method), url,
       r.url.size() > kUrlShown ? "..." : "", Describe(walked),
       prefiltered ? "finds " + Describe(prefiltered) : std::string("finds nothing"));
}

// The keyword patterns, then the SQL-injection patterns: through the prefilter where the site has
// one, else with PCRE2 alone, walking the lists. With tracing on every attempt is traced, so the
// walk runs. With the check of the prefilter on (IVL_PREFILTER_CHECK), both run, the walk's answer
// is used, and a request where the two differ is told.
std::optional<TFinding> CheckPatternLists(TFilterState& state, const TSitePolicy& policy,
                                          RequestScratch& r) {
  std::optional<TFinding> fast;
  TMatchBudget budget(state.matchLimits);
  const bool prefiltered = policy.prefilter != nullptr &&
                           (state.checkPrefilter || !TraceEnabled()) &&
                           TryPrefiltered(state, policy, r, budget, fast);
  if (prefiltered && !state.checkPrefilter) [[likely]]
    return fast;
  // The walk beside the prefilter has a budget of its own.
  TMatchBudget walkBudget(state.matchLimits);
  std::optional<TFinding> walked =
      CheckPatterns(policy.keywords, TAttackKind::Keyword, r, walkBudget);
  if (!walked)
    walked = CheckPatterns(policy.sqlInjections, TAttackKind::SqlInjection, r, walkBudget);
  if (prefiltered && !SameFinding(walked, fast)) [[unlikely]]
    TellDisagreement(state, r, walked, fast);
  return walked;
}

// Allowed when some entry has the method's name (compared ignoring case) and no entry of that
// name is disabled.
bool AllowMethod(const TSitePolicy& policy, std::string_view method) {
  DebugOut("====== AllowMethod has been called ======");
  bool allowed = false;
  int index = 0;
  for (const TMethodRule& entry : policy.methods) {
    if (TraceEnabled()) DebugOut("AllowMethod: Secure.HTTPMethods[{}].Name={}", index, entry.name);
    ++index;
    if (!AnsiSameText(entry.name, method)) continue;
    if (!entry.enabled) {
      allowed = false;  // a disabled entry forbids, whatever came before
      break;
    }
    allowed = true;
  }
  DebugOut("====== End AllowMethod ======");
  return allowed;
}

// AllowMethod, remembered for the thread's last method of its remembered site, Policy (with
// tracing on every entry is walked, since each is traced).
bool MethodAllowed(const TSitePolicy& policy, RequestScratch& r) {
  if (TraceEnabled()) return AllowMethod(policy, r.method);
  SiteMemo& memo = r.site;
  if (memo.methodKnown && memo.method == r.method) return memo.methodAllowed;
  memo.methodKnown = false;  // until it is whole again
  memo.methodAllowed = AllowMethod(policy, r.method);
  memo.method = r.method;
  memo.methodKnown = true;
  return memo.methodAllowed;
}

// The preproc-headers checks: the method, then the keyword patterns, then the SQL-injection
// patterns; the first rule broken is the finding.
std::optional<TFinding> CheckPreprocHeaders(TFilterState& state, const TSitePolicy& policy,
                                            isapi::HTTP_FILTER_CONTEXT* pfc,
                                            isapi::HTTP_FILTER_PREPROC_HEADERS* headers,
                                            RequestScratch& r) {
  DebugOut("\r\n====== FilterPreprocHeader has been called ======");
  GetHeader(pfc, headers, "METHOD", r.method);
  if (Trim(r.method).empty()) {
    DebugOut("Method is Empty");
    return std::nullopt;
  }
  if (!MethodAllowed(policy, r))
    return TFinding{TAttackKind::Method, TFoundIn::Method, r.method, {}};

  if (TraceEnabled() || policy.needsRawHeaders) {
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
  if (r.decoded.size() < url.size()) r.decoded.resize(url.size());
  char* const decoded = r.decoded.data();
  const size_t pathLength = URLDecodeInto(path, decoded);
  const size_t queryLength = URLDecodeInto(query, decoded + pathLength);
  r.decodedPath = std::string_view(decoded, pathLength);
  r.decodedQuery = std::string_view(decoded + pathLength, queryLength);
  r.path.Reset(r.decodedPath);
  r.query.Reset(r.decodedQuery);
  r.headers.Reset(r.raw);
  if (TraceEnabled()) DebugOut("sURL={}", path);

  if (auto found = CheckPatternLists(state, policy, r)) return found;
  DebugOut("====== FilterPreprocHeaders End ======");
  return std::nullopt;
}

// The URL-map check: the physical path must lie under an enabled lock folder.
std::optional<TFinding> CheckURLMap(const TSitePolicy& policy,
                                    const isapi::HTTP_FILTER_URL_MAP& urlMap, RequestScratch& r) {
  const std::string_view physicalPath = urlMap.pszPhysicalPath != nullptr
                                            ? std::string_view(urlMap.pszPhysicalPath)
                                            : std::string_view();
  DebugOut("====== FilterURLMap has been called ======");
  if (TraceEnabled()) {
    DebugOut("Filter URL Map ; {} ; {}", physicalPath,
             urlMap.pszURL != nullptr ? std::string_view(urlMap.pszURL) : std::string_view());
  }
  // The deepest lock folder, enabled or not, that holds the path decides: by whole components and
  // byte for byte, as the file system compares names, so /srv/www admits neither /srv/www-old
  // nor /SRV/WWW. A disabled entry blocks even when a shallower enabled one also holds the path;
  // a path with a ".." component lies in no folder.
  const std::optional<std::string_view> normal = NormalPathView(physicalPath, r.normalPath);
  if (!normal || !policy.locks.AdmitsNormal(*normal)) {
    AnsiUpperCaseInto(physicalPath, r.upperPath);  // the record tells the path upper-cased
    return TFinding{TAttackKind::LockFolder, TFoundIn::PhysicalPath, r.upperPath, {}};
  }
  DebugOut("FilterURLMap End");
  return std::nullopt;
}

// The block page, as the file holds it now.
void SendBlockPage(TFilterState& state, isapi::HTTP_FILTER_CONTEXT* pfc) noexcept {
  if (state.blockPage) {
    state.blockPage->Send(pfc);
  } else if (pfc != nullptr && pfc->WriteClient != nullptr) {
    auto count = static_cast<isapi::DWORD>(kFallbackBlockResponse.size());
    pfc->WriteClient(pfc, kFallbackBlockResponse.data(), &count, 0);
  }
}

// How far a request has got, for when its checks fail.
struct Progress {
  const TSitePolicy* site = nullptr;  // once found
  bool answered = false;              // the block page is sent
};

// One call of HttpFilterProc; it may throw (out of memory), leaving Progress behind.
isapi::DWORD CheckRequest(TFilterState& state, isapi::HTTP_FILTER_CONTEXT* pfc,
                          isapi::DWORD notificationType, void* notification, Progress& progress) {
  isapi::DWORD result = isapi::SF_STATUS_REQ_NEXT_NOTIFICATION;
  RequestScratch& r = Scratch();
  const ScratchTrimmer trimmer(r);
  if (TraceEnabled()) DebugOut("Script_Name={}", GetServerVar(pfc, "SCRIPT_NAME"));
  GetServerVar(pfc, "INSTANCE_ID", r.instanceId);
  DebugOut("Instance_ID={}", r.instanceId);

  // The model's own look-up only for its trace of the site names it passes.
  if (TraceEnabled() && state.g_AllSitesSecure) state.g_AllSitesSecure->FindSiteName(r.instanceId);
  const TSitePolicy* site = state.policies ? FindSite(*state.policies, r) : nullptr;
  progress.site = site;
  if (site == nullptr) {
    DebugOut("not Assigned(g_AllSitesSecure.FindSiteName(GetServerVariable(pfc, INSTANCE_ID)))");
    return result;
  }
  if (!site->enabled) {
    DebugOut("ASiteSecure.Enabled = False");
    return result;
  }

  // The report origin: the first request of the process that gets here with a value. Once a
  // thread has seen it complete, it no longer asks (nor reads the shared state).
  if (!r.site.originKnown || TraceEnabled()) {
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
    r.site.originKnown = state.origin.webSiteName.IsSet() && state.origin.webSitePort.IsSet();
  }

  const bool protect = site->filterType == ftProtect;
  if (notificationType == isapi::SF_NOTIFY_URL_MAP) {
    DebugOut("HttpFilterProc: SF_NOTIFY_URL_MAP Event");
    const auto* urlMap = static_cast<const isapi::HTTP_FILTER_URL_MAP*>(notification);
    if (urlMap != nullptr && urlMap->pszURL != nullptr && urlMap->pszURL[0] != '\0') {
      if (const std::optional<TFinding> found = CheckURLMap(*site, *urlMap, r)) {
        ReportFinding(state, pfc, *found);
        if (protect) {
          progress.answered = true;
          SendBlockPage(state, pfc);
          result = isapi::SF_STATUS_REQ_FINISHED;
        }
      }
    }
  } else if (notificationType == isapi::SF_NOTIFY_PREPROC_HEADERS) {
    DebugOut("HttpFilterProc: SF_NOTIFY_PREPROC_HEADERS Event");
    auto* headers = static_cast<isapi::HTTP_FILTER_PREPROC_HEADERS*>(notification);
    const std::optional<TFinding> found = CheckPreprocHeaders(state, *site, pfc, headers, r);
    if (!found) {
      DebugOut("not FilterPreprocHeaders - No Match Pattern");
    } else {
      ReportFinding(state, pfc, *found);
      if (found->kind == TAttackKind::SqlInjection) DebugOut("Result = True");
      if (protect) {
        DebugOut("ASiteSecure.FilterType = ftProtect");
        progress.answered = true;
        SendBlockPage(state, pfc);
        result = isapi::SF_STATUS_REQ_FINISHED;
      } else {
        DebugOut("not ASiteSecure.FilterType = ftProtect");
      }
    }
  }
  return result;
}

// A request whose checks could not run (out of memory on its path) is never let through for
// that: it is answered as a found attack is in protect mode, unless its site is known to be
// unchecked or only monitored.
[[gnu::cold, gnu::noinline]] isapi::DWORD CheckFailed(TFilterState& state,
                                                      isapi::HTTP_FILTER_CONTEXT* pfc,
                                                      const Progress& progress,
                                                      std::string_view what) noexcept {
  if (progress.answered) return isapi::SF_STATUS_REQ_FINISHED;
  const TSitePolicy* site = progress.site;
  if (site != nullptr && (!site->enabled || site->filterType != ftProtect)) {
    Tell(state, "a request could not be checked ({}); its site only monitors, so it goes on", what);
    return isapi::SF_STATUS_REQ_NEXT_NOTIFICATION;
  }
  Tell(state, "a request could not be checked ({}); it is blocked", what);
  SendBlockPage(state, pfc);
  return isapi::SF_STATUS_REQ_FINISHED;
}

}  // namespace

isapi::DWORD FilterHttpRequest(TFilterState& state, isapi::HTTP_FILTER_CONTEXT* pfc,
                               isapi::DWORD notificationType, void* notification) noexcept {
  Progress progress;
  try {
    return CheckRequest(state, pfc, notificationType, notification, progress);
  } catch (const std::exception& e) {
    return CheckFailed(state, pfc, progress, e.what());
  } catch (...) {
    return CheckFailed(state, pfc, progress, "unknown error");
  }
}

}  // namespace ivl
