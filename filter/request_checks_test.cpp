// The order of the checks as their trace shows it, a clean request that costs no heap allocation
// (both notifications, default rules and rules tried on the raw headers, once the thread has served
// a request of the same size), and what a request gets when its checks fail.
#include "filter/request_checks.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/diag/debug_trace.h"
#include "filter/block_page.h"
#include "filter/filter_startup.h"
#include "filter/filter_test_harness.h"
#include "filter/prefilter/scanner_testing.h"
#include "tests/support/per_test_runtime_dir.h"

namespace {

// Counts the calling thread's allocations while switched on; forwards to the C library.
thread_local bool t_counting = false;
thread_local size_t t_allocations = 0;
// Allocations of this size or more fail on the calling thread: a request larger than the memory
// left to it.
thread_local size_t t_failFrom = SIZE_MAX;

void* Allocate(std::size_t size, std::size_t alignment = 0) {
  if (t_counting) ++t_allocations;
  if (size >= t_failFrom) return nullptr;
  if (size == 0) size = 1;
  void* p = nullptr;
  if (alignment > alignof(std::max_align_t)) {
    if (::posix_memalign(&p, alignment, size) != 0) p = nullptr;
  } else {
    p = std::malloc(size);
  }
  return p;
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment = 0) {
  void* p = Allocate(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t n) { return AllocateOrThrow(n); }
void* operator new[](std::size_t n) { return AllocateOrThrow(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  return AllocateOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return AllocateOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace ivl::test {
namespace {

// The filter started in this process from a folder of its own, as the library would be.
class InProcessFilter {
 public:
  explicit InProcessFilter(const TAllSitesSecure& root) {
    fs::copy(fs::path(IVL_FILTER_DIR) / "Language", dir_.path() / "Language",
             fs::copy_options::recursive);
    root.SaveToFile(dir_.File("config.dat"));
    state_ = StartFilter(&version_, dir_.File("CV_VORNEX.so"));
  }
  TFilterState* State() { return state_.get(); }
  ~InProcessFilter() { StopFilter(state_); }

 private:
  TempDir dir_;
  isapi::HTTP_FILTER_VERSION version_{};
  std::unique_ptr<TFilterState> state_;
};

// Allocations of one request through both notifications; its verdicts must be "go on".
size_t AllocationsOfOneRequest(TFilterState& state, FakeFilterRequest& request) {
  t_allocations = 0;
  t_counting = true;
  const DWORD preproc =
      FilterHttpRequest(state, &request.context, SF_NOTIFY_PREPROC_HEADERS, &request.headers);
  const DWORD urlMap =
      FilterHttpRequest(state, &request.context, SF_NOTIFY_URL_MAP, &request.urlMap);
  t_counting = false;
  EXPECT_EQ(preproc, SF_STATUS_REQ_NEXT_NOTIFICATION);
  EXPECT_EQ(urlMap, SF_STATUS_REQ_NEXT_NOTIFICATION);
  return t_allocations;
}

TEST(RequestChecks, CleanRequestAllocatesNothing) {
  TAllSitesSecure root;
  root.SetDefaults();
  TSiteSecure& site = AddDefaultSite(root);
  TPatternFilter& onHeaders = site.KeywordFilters.Add("evil-agent");
  onHeaders.Headers = true;
  onHeaders.Enabled = true;
  site.SqlinjectionFilters.Add("(?:union|select)\\s+").Enabled = true;
  AddDefaultSite(root, "2");  // default rules only
  InProcessFilter filter(root);
  ASSERT_NE(filter.State(), nullptr);

  // A thread of its own: its first request must set up the thread's buffers, which shows that
  // the count sees the filter's allocations at all.
  std::thread worker([&] {
    bool first = true;
    for (const char* instance : {"1", "2"}) {
      SCOPED_TRACE(instance);
      for (const char* method : {"GET", "POST"}) {
        auto request = FakeFilterRequest::Make(method, "/shop/item%20list.asp?id=42&page=3+4",
                                               "/srv/www/shop/item list.asp");
        request->serverVars["INSTANCE_ID"] = instance;
        request->serverVars["ALL_RAW"] =
            "Host: www.example.test\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"
            "Accept: text/html,application/xhtml+xml\r\nAccept-Language: en-GB,en;q=0.8\r\n"
            "Cookie: session=0123456789abcdef0123456789abcdef\r\n";
        const size_t warmUp = AllocationsOfOneRequest(*filter.State(), *request);
        if (first) {
          EXPECT_GT(warmUp, 0u);
        }
        first = false;
        EXPECT_EQ(AllocationsOfOneRequest(*filter.State(), *request), 0u);
      }
    }
  });
  worker.join();
}

// The method verdict and the site a thread remembers follow the site, the method's exact text
// and the filter's start.
TEST(RequestChecks, RememberedVerdictsFollowSiteMethodAndRestart) {
  TAllSitesSecure root;
  root.SetDefaults();
  AddDefaultSite(root);  // PUT forbidden
  AddDefaultSite(root, "2").HTTPMethods.FindOrAdd("PUT").Enabled = true;
  const auto verdict = [](TFilterState& state, const char* instance, const char* method) {
    auto request = FakeFilterRequest::Make(method, "/index.htm", "/srv/www/index.htm");
    request->serverVars["INSTANCE_ID"] = instance;
    return FilterHttpRequest(state, &request->context, SF_NOTIFY_PREPROC_HEADERS,
                             &request->headers);
  };
  auto first = std::make_unique<InProcessFilter>(root);
  ASSERT_NE(first->State(), nullptr);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(verdict(*first->State(), "1", "PUT"), SF_STATUS_REQ_FINISHED);
    EXPECT_EQ(verdict(*first->State(), "2", "PUT"), SF_STATUS_REQ_NEXT_NOTIFICATION);
    EXPECT_EQ(verdict(*first->State(), "1", "GET"), SF_STATUS_REQ_NEXT_NOTIFICATION);
    EXPECT_EQ(verdict(*first->State(), "1", "put"), SF_STATUS_REQ_FINISHED);
    EXPECT_EQ(verdict(*first->State(), "3", "PUT"),
              SF_STATUS_REQ_NEXT_NOTIFICATION);  // no such site
  }
  // Started again with PUT allowed on site 1, right after the thread answered that very site and
  // method: nothing of the first start's answers is kept, whether the first start is still there
  // or already freed (when the answers point into freed memory).
  EXPECT_EQ(verdict(*first->State(), "1", "PUT"), SF_STATUS_REQ_FINISHED);
  root.FindSiteName("1")->HTTPMethods.FindOrAdd("PUT").Enabled = true;
  {
    InProcessFilter beside(root);
    ASSERT_NE(beside.State(), nullptr);
    EXPECT_EQ(verdict(*beside.State(), "1", "PUT"), SF_STATUS_REQ_NEXT_NOTIFICATION);
    EXPECT_EQ(verdict(*first->State(), "1", "PUT"), SF_STATUS_REQ_FINISHED);
  }
  first.reset();
  InProcessFilter restarted(root);
  ASSERT_NE(restarted.State(), nullptr);
  EXPECT_EQ(verdict(*restarted.State(), "1", "PUT"), SF_STATUS_REQ_NEXT_NOTIFICATION);
}

// What the filter tells an administrator while it lives (from any thread).
class ToldLines {
 public:
  explicit ToldLines(TFilterState& state) {
    state.onError = [this](std::string_view text) {
      const std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(text);
    };
  }
  std::vector<std::string> Lines() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct UncheckableCase {
  const char* name;
  uint8_t filterType;
  DWORD notification;
  DWORD verdict;
  const char* told;
};

// A request whose checks cannot run (here: too large for the memory left) is never let through
// for that: it gets the block page in protect mode, goes on in monitor mode, and is told of.
TEST(RequestChecks, RequestThatCannotBeCheckedIsNotLetThrough) {
  const UncheckableCase cases[] = {
      {"ProtectHeaders", ftProtect, SF_NOTIFY_PREPROC_HEADERS, SF_STATUS_REQ_FINISHED,
       "it is blocked"},
      {"ProtectUrlMap", ftProtect, SF_NOTIFY_URL_MAP, SF_STATUS_REQ_FINISHED, "it is blocked"},
      {"MonitorHeaders", ftMonitor, SF_NOTIFY_PREPROC_HEADERS, SF_STATUS_REQ_NEXT_NOTIFICATION,
       "only monitors"},
  };
  const std::string huge(2 << 20, 'a');
  for (const UncheckableCase& c : cases) {
    SCOPED_TRACE(c.name);
    TAllSitesSecure root;
    root.SetDefaults();
    AddDefaultSite(root, "1", c.filterType);
    InProcessFilter filter(root);
    ASSERT_NE(filter.State(), nullptr);
    ToldLines told(*filter.State());
    // Read whole, the URL does not fit, nor the physical path put in the form lock folders
    // compare (its doubled "/" makes it a copy).
    auto request = FakeFilterRequest::Make("GET", "/index.htm?q=" + huge, "/srv//www/" + huge);
    void* data = c.notification == SF_NOTIFY_URL_MAP ? static_cast<void*>(&request->urlMap)
                                                     : static_cast<void*>(&request->headers);
    t_failFrom = 1 << 20;
    const DWORD verdict =
        FilterHttpRequest(*filter.State(), &request->context, c.notification, data);
    t_failFrom = SIZE_MAX;
    EXPECT_EQ(verdict, c.verdict);
    // No "Tavrel.html" beside this filter: the fallback page.
    EXPECT_EQ(request->written,
              c.verdict == SF_STATUS_REQ_FINISHED ? std::string(kFallbackBlockResponse) : "");
    const std::vector<std::string> lines = told.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("could not be checked"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.told), std::string::npos) << lines[0];
    EXPECT_TRUE(ReadRecords().empty());  // nothing was found, so nothing is reported
  }
}

// A prefilter that fails leaves its requests to the PCRE2 walk, which finds what it would have;
// the failure is told once, not per request.
TEST(RequestChecks, FailedPrefilterFallsBackToTheWalk) {
  TAllSitesSecure root;
  root.SetDefaults();
  TSiteSecure& site = AddDefaultSite(root);
  for (const char* pattern : {"x[0-9]+y", "(?:union|select)\\s+from"}) {
    TPatternFilter& rule = site.KeywordFilters.Add(pattern);
    rule.URL = rule.QueryString = rule.Enabled = true;
  }
  InProcessFilter filter(root);
  ASSERT_NE(filter.State(), nullptr);
  ASSERT_GE(filter.State()->policies->PrefilteredRuleCount(), 2u);
  ToldLines told(*filter.State());

  std::vector<DWORD> verdicts;
  std::thread worker([&] {  // a thread without scratch yet
    const ScannerScratchFails fails;
    for (int round = 0; round < 2; ++round) {
      for (const char* url : {"/a/x12y", "/list?q=union%20select+from", "/index.htm?page=2"}) {
        auto request = FakeFilterRequest::Make("GET", url);
        verdicts.push_back(FilterHttpRequest(*filter.State(), &request->context,
                                             SF_NOTIFY_PREPROC_HEADERS, &request->headers));
      }
    }
  });
  worker.join();
  const std::vector<DWORD> expected = {SF_STATUS_REQ_FINISHED, SF_STATUS_REQ_FINISHED,
                                       SF_STATUS_REQ_NEXT_NOTIFICATION};
  ASSERT_EQ(verdicts.size(), 6u);
  EXPECT_EQ(std::vector<DWORD>(verdicts.begin(), verdicts.begin() + 3), expected);
  EXPECT_EQ(std::vector<DWORD>(verdicts.begin() + 3, verdicts.end()), expected);
  EXPECT_EQ(ReadRecords().size(), 4u);
  const std::vector<std::string> lines = told.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("prefilter failed"), std::string::npos) << lines[0];
}

// The trace lines written while it lives, one per entry (a line "\r\nX" gives "\r" and "X"),
// without empty ones (a system message text ends in its own line break).
class TraceCapture {
 public:
  TraceCapture() : path_(dir_.File("trace.txt")) { SetTraceSink(path_); }
  ~TraceCapture() { SetTraceSink(""); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    const std::string text = ReadFile(path_);
    for (size_t start = 0; start < text.size();) {
      const size_t end = text.find('\n', start);
      if (end != start) lines.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }

 private:
  TempDir dir_;
  std::string path_;
};

// Lines ending in "*" compare as prefixes.
void ExpectLines(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
  const size_t n = std::max(actual.size(), expected.size());
  for (size_t i = 0; i < n; ++i) {
    const std::string a = i < actual.size() ? actual[i] : "<none>";
    const std::string e = i < expected.size() ? expected[i] : "<none>";
    if (e.ends_with('*')) {
      EXPECT_TRUE(a.starts_with(e.substr(0, e.size() - 1))) << "line " << i << ": " << a;
    } else {
      EXPECT_EQ(a, e) << "line " << i;
    }
  }
}

struct TraceCase {
  const char* name;
  DWORD notification;
  const char* method;
  const char* url;
  std::vector<std::string> lines;  // after the common head
};

TEST(RequestChecks, TraceShowsTheOrderOfTheChecks) {
  TAllSitesSecure root;
  root.SetDefaults();
  root.AddSite("0", "other.test");
  TSiteSecure& site = root.AddSite("1", "www.example.test");
  site.FilterType = ftMonitor;
  site.LockFolders.FindOrAdd("/srv/www");
  site.HTTPMethods.Clear();
  site.HTTPMethods.Add("GET").Enabled = true;
  site.HTTPMethods.Add("POST").Enabled = true;
  site.KeywordFilters.Clear();
  TPatternFilter& keyword = site.KeywordFilters.Add("cmd\\.exe");
  keyword.URL = keyword.QueryString = keyword.Enabled = true;
  keyword.Headers = false;
  site.SqlinjectionFilters.Clear();
  TPatternFilter& sql = site.SqlinjectionFilters.Add("union");
  sql.URL = sql.Headers = sql.Enabled = true;
  sql.QueryString = false;
  root.AddSite("2", "www.example.test").Enabled = false;
  InProcessFilter filter(root);
  ASSERT_NE(filter.State(), nullptr);

  const std::vector<std::string> report = {"AddToReport has been called",
                                           "FilterCode=*",
                                           "Before Call MSN Popup",
                                           "Create File:\\\\.\\pipe\\msn_popup_pipe",
                                           "hPipe=-1",
                                           "Create Pipe Fail:msn_popup_pipe",
                                           "CreatePipeFail: Error Code = *",
                                           "After Call MSN Popup",
                                           "Shared MMP BeginAccess",
                                           "Shared MMP EndAccess"};
  const std::vector<std::string> methods = {"\r",
                                            "====== FilterPreprocHeader has been called ======",
                                            "====== AllowMethod has been called ======",
                                            "AllowMethod: Secure.HTTPMethods[0].Name=GET",
                                            "AllowMethod: Secure.HTTPMethods[1].Name=POST",
                                            "====== End AllowMethod ======"};
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };

  const TraceCase cases[] = {
      {"KeywordInQuery", SF_NOTIFY_PREPROC_HEADERS, "GET", "/a/b?x=cmd.exe",
       join({{"HttpFilterProc: SF_NOTIFY_PREPROC_HEADERS Event"},
             methods,
             {"sURL=/a/b", "RegExStr,CheckStr=cmd\\.exe,/a/b",
              "RegExStr,CheckStr=cmd\\.exe,x=cmd.exe"},
             report,
             {"not ASiteSecure.FilterType = ftProtect"}})},
      {"SqlAfterNoKeyword", SF_NOTIFY_PREPROC_HEADERS, "GET", "/a/union",
       join({{"HttpFilterProc: SF_NOTIFY_PREPROC_HEADERS Event"},
             methods,
             {"sURL=/a/union", "RegExStr,CheckStr=cmd\\.exe,/a/union",
              "RegExStr,CheckStr=cmd\\.exe,", "RegExStr,CheckStr=union,/a/union"},
             report,
             {"Result = True", "not ASiteSecure.FilterType = ftProtect"}})},
      {"NoMatch", SF_NOTIFY_PREPROC_HEADERS, "POST", "/a%20b?q=1",
       join({{"HttpFilterProc: SF_NOTIFY_PREPROC_HEADERS Event"},
             methods,
             {"sURL=/a%20b", "RegExStr,CheckStr=cmd\\.exe,/a b", "RegExStr,CheckStr=cmd\\.exe,q=1",
              "RegExStr,CheckStr=union,/a b",  // The raw header block, as the trace line holds it.
              "RegExStr,CheckStr=union,Host: www.example.test\r", "User-Agent: Mozilla/5.0\r",
              "Accept: */*\r", "====== FilterPreprocHeaders End ======",
              "not FilterPreprocHeaders - No Match Pattern"}})},
      {"ForbiddenMethod", SF_NOTIFY_PREPROC_HEADERS, "PUT", "/cmd.exe",
       join({{"HttpFilterProc: SF_NOTIFY_PREPROC_HEADERS Event"},
             {"\r", "====== FilterPreprocHeader has been called ======",
              "====== AllowMethod has been called ======",
              "AllowMethod: Secure.HTTPMethods[0].Name=GET",
              "AllowMethod: Secure.HTTPMethods[1].Name=POST", "====== End AllowMethod ======"},
             report,
             {"not ASiteSecure.FilterType = ftProtect"}})},
      {"UrlMapInside",
       SF_NOTIFY_URL_MAP,
       "GET",
       "/a/b?x=1",
       {"HttpFilterProc: SF_NOTIFY_URL_MAP Event", "====== FilterURLMap has been called ======",
        "Filter URL Map ; /srv/www/index.htm ; /a/b?x=1", "FilterURLMap End"}},
  };
  for (const TraceCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = FakeFilterRequest::Make(c.method, c.url);
    std::vector<std::string> lines;
    {
      TraceCapture capture;
      void* data = c.notification == SF_NOTIFY_URL_MAP ? static_cast<void*>(&request->urlMap)
                                                       : static_cast<void*>(&request->headers);
      EXPECT_EQ(FilterHttpRequest(*filter.State(), &request->context, c.notification, data),
                SF_STATUS_REQ_NEXT_NOTIFICATION);
      lines = capture.Lines();
    }
    const std::string scriptName = std::string(c.url).substr(0, std::string(c.url).find('?'));
    // The site look-up traces every site name up to the one found.
    ExpectLines(lines, join({{"Script_Name=" + scriptName, "Instance_ID=1", "0", "1",
                              "g_WebSiteName=www.example.test,Length=16", "g_WebSitePort=80"},
                             c.lines}));
  }

  // A site that is disabled or missing ends the call after the look-up.
  for (const char* instance : {"2", "7"}) {
    auto request = FakeFilterRequest::Make("PUT", "/");
    request->serverVars["INSTANCE_ID"] = instance;
    TraceCapture capture;
    EXPECT_EQ(FilterHttpRequest(*filter.State(), &request->context, SF_NOTIFY_PREPROC_HEADERS,
                                &request->headers),
              SF_STATUS_REQ_NEXT_NOTIFICATION);
    ExpectLines(capture.Lines(),
                {"Script_Name=/", std::string("Instance_ID=") + instance, "0", "1", "2",
                 instance == std::string("2")
                     ? "ASiteSecure.Enabled = False"
                     : "not Assigned(g_AllSitesSecure.FindSiteName(GetServerVariable(pfc, "
                       "INSTANCE_ID)))"});
  }
}

// With IVL_PREFILTER_CHECK=1 a miss of the prefilter shows: the PCRE2 walk runs beside it, its
// answer is used, and a request where the two differ is told. Here the prefilter is planted to
// miss the first rule.
TEST(RequestChecks, PrefilterCheckTellsWhereThePrefilterMisses) {
  TAllSitesSecure root;
  root.SetDefaults();
  TSiteSecure& site = AddDefaultSite(root);
  site.KeywordFilters.Clear();
  site.SqlinjectionFilters.Clear();
  for (const char* pattern : {"cmd\\.exe", "union"}) {
    TPatternFilter& rule = site.KeywordFilters.Add(pattern);
    rule.URL = rule.QueryString = rule.Enabled = true;
  }
  struct Run {
    bool check;
    std::vector<DWORD> verdicts;
    std::vector<std::string> told;
  };
  std::vector<Run> runs = {{false, {}, {}}, {true, {}, {}}};
  for (Run& run : runs) {
    if (run.check) ::setenv("IVL_PREFILTER_CHECK", "1", 1);
    InProcessFilter filter(root);
    ::unsetenv("IVL_PREFILTER_CHECK");
    ASSERT_NE(filter.State(), nullptr);
    ToldLines told(*filter.State());
    std::string key;
    auto* policy = const_cast<TSitePolicy*>(filter.State()->policies->Find("1", key));
    ASSERT_NE(policy, nullptr);
    ASSERT_NE(policy->prefilter, nullptr);
    ASSERT_TRUE(policy->uncovered.empty());
    policy->prefilter = std::make_unique<TPatternPrefilter>(
        std::vector<std::string_view>{"never-seen-here", "union"});
    for (const char* url : {"/a?x=cmd.exe", "/a?q=union", "/index.htm"}) {
      auto request = FakeFilterRequest::Make("GET", url);
      run.verdicts.push_back(FilterHttpRequest(*filter.State(), &request->context,
                                               SF_NOTIFY_PREPROC_HEADERS, &request->headers));
    }
    run.told = told.Lines();
  }
  // Without the check the planted miss lets the request through; with it, PCRE2's answer stands.
  EXPECT_EQ(runs[0].verdicts,
            (std::vector<DWORD>{SF_STATUS_REQ_NEXT_NOTIFICATION, SF_STATUS_REQ_FINISHED,
                                SF_STATUS_REQ_NEXT_NOTIFICATION}));
  EXPECT_TRUE(runs[0].told.empty());
  EXPECT_EQ(runs[1].verdicts, (std::vector<DWORD>{SF_STATUS_REQ_FINISHED, SF_STATUS_REQ_FINISHED,
                                                  SF_STATUS_REQ_NEXT_NOTIFICATION}));
  ASSERT_EQ(runs[1].told.size(), 1u);
  EXPECT_EQ(runs[1].told[0],
            "the prefilter and PCRE2 disagree on a request of site \"1\" (GET /a?x=cmd.exe): PCRE2 "
            "finds keyword \"cmd\\.exe\" in the query, the prefilter finds nothing; PCRE2's answer "
            "is used");
}

// A pattern PCRE2 cannot finish counts as a match alike through the prefilter and in the walk
// beside it: the same verdicts, and no disagreement told.
TEST(RequestChecks, PrefilterCheckAgreesOnPatternsThatCannotBeEvaluated) {
  TAllSitesSecure root;
  root.SetDefaults();
  TSiteSecure& site = AddDefaultSite(root);
  for (const char* pattern :
       {R"(\bunion\b(?:\s|/\*.*?\*/|\(|%20|\+)*(?:all\b|distinct\b)?(?:\s|/\*.*?\*/|\()*select\b)",
        R"((?:\w+\s*)+\()", R"((*UTF)javascript\s*:)"}) {
    TPatternFilter& rule = site.SqlinjectionFilters.Add(pattern);
    rule.URL = rule.QueryString = rule.Enabled = true;
  }
  std::string comments;
  for (int i = 0; i < 17; ++i) comments += "/**/";
  const std::vector<std::string> urls = {
      "/a?x=union" + comments + "x+union(select+1)",
      "/a?x=" + std::string(23, 'a') + "!alert(1)",
      "/a?x=javascript:alert%601%60%FF",
      "/a?x=union" + std::string(45'000, '+') + "select+1",
  };
  for (const bool check : {false, true}) {
    if (check) ::setenv("IVL_PREFILTER_CHECK", "1", 1);
    InProcessFilter filter(root);
    ::unsetenv("IVL_PREFILTER_CHECK");
    ASSERT_NE(filter.State(), nullptr);
    ASSERT_EQ(filter.State()->checkPrefilter, check);
    ToldLines told(*filter.State());
    for (const std::string& url : urls) {
      auto request = FakeFilterRequest::Make("GET", url);
      EXPECT_EQ(FilterHttpRequest(*filter.State(), &request->context, SF_NOTIFY_PREPROC_HEADERS,
                                  &request->headers),
                SF_STATUS_REQ_FINISHED)
          << url.substr(0, 80) << (check ? " with the check" : "");
    }
    EXPECT_TRUE(told.Lines().empty()) << told.Lines().front();
  }
}

// The check of the prefilter changes no trace line: with tracing on the walk runs and is traced
// as without it.
TEST(RequestChecks, PrefilterCheckKeepsTheTrace) {
  TAllSitesSecure root;
  root.SetDefaults();
  AddDefaultSite(root, "1", ftMonitor);
  std::vector<std::vector<std::string>> traces;
  for (const bool check : {false, true}) {
    if (check) ::setenv("IVL_PREFILTER_CHECK", "1", 1);
    InProcessFilter filter(root);
    ::unsetenv("IVL_PREFILTER_CHECK");
    ASSERT_NE(filter.State(), nullptr);
    ASSERT_EQ(filter.State()->checkPrefilter, check);
    auto clean = FakeFilterRequest::Make("GET", "/a/b?x=1");
    auto attack = FakeFilterRequest::Make("GET", "/a/b?x=cmd.exe");
    TraceCapture capture;
    for (FakeFilterRequest* request : {clean.get(), attack.get()}) {
      FilterHttpRequest(*filter.State(), &request->context, SF_NOTIFY_PREPROC_HEADERS,
                        &request->headers);
    }
    traces.push_back(capture.Lines());
  }
  EXPECT_GT(traces[0].size(), 20u);
  EXPECT_EQ(traces[1], traces[0]);
}

}  // namespace
}  // namespace ivl::test
