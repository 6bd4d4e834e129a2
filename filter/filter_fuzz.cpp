// Arbitrary methods, URLs, header blocks and physical paths through both notifications, once
// against the default rules and once against a site of odd patterns, with tracing on and off.
#include <cstdint>
#include <filesystem>
#include <memory>

#include <fuzzer/FuzzedDataProvider.h>

#include "core/diag/debug_trace.h"
#include "filter/filter_startup.h"
#include "filter/filter_test_harness.h"
#include "filter/request_checks.h"
#include "platform/ipc/test_support.h"

namespace {

using namespace ivl;
using namespace ivl::test;

// Each pattern becomes both a keyword and an SQL-injection filter of site "2". Some fail to
// compile, some match empty, some backtrack heavily, and some use engine verbs and options.
constexpr const char* kOddPatterns[] = {
    "",
    "(",
    "a)",
    "(a+)+$",
    "\\",
    "^",
    "$",
    "(?s).*",
    "(?m)^x$",
    "[\\x00-\\xff]{0,3}",
    "(?<=a)b",
    "\\Q",
    "\\R",
    "(*UTF)\\x{e9}",
    "(*UCP)\\w+\\b",
    "a{0,65535}",
    "(?i)\\p{Lu}",
    "(?(DEFINE)(?<a>x))(?&a)",
    "(*LIMIT_MATCH=10)(a|b)*c",
    "\\x00",
    "(?=)",
    "((((((((((x))))))))))\\10",
    "[[:^alpha:]]+",
    "\\N{U+41}",
    "(*CR)a$",
    "%",
};

// Built once and shared by every input. At exit the members are destroyed in reverse order, so the
// filter state goes before its folder and the runtime folder.
struct FuzzTarget {
  std::unique_ptr<ivl::testing::TempRuntimeDir> runtime;  // the segment and semaphores of this run
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<TFilterState> state;
};

FuzzTarget& Target() {
  // A function-local static, so the language copy, config write and filter start happen on the
  // first input only.
  static FuzzTarget target = [] {
    FuzzTarget t;
    t.runtime = std::make_unique<ivl::testing::TempRuntimeDir>();
    t.dir = std::make_unique<TempDir>("ivl-filter-fuzz-");
    std::filesystem::copy(std::filesystem::path(IVL_FILTER_DIR) / "Language",
                          t.dir->path() / "Language", std::filesystem::copy_options::recursive);
    TAllSitesSecure root;
    root.SetDefaults();
    // Site "1" uses ftProtect with one locked folder. Site "2" uses ftMonitor and carries every
    // odd pattern on URL, query string and headers.
    TSiteSecure& plain = AddDefaultSite(root, "1", ftProtect);
    plain.LockFolders.FindOrAdd("/srv/www");
    TSiteSecure& odd = AddDefaultSite(root, "2", ftMonitor);
    for (const char* pattern : kOddPatterns) {
      TPatternFilter& k = odd.KeywordFilters.Add(pattern);
      k.URL = k.QueryString = k.Headers = k.Enabled = true;
      TPatternFilter& s = odd.SqlinjectionFilters.Add(pattern);
      s.URL = s.QueryString = s.Headers = s.Enabled = true;
    }
    // A non-ASCII method name, an enabled empty locked folder and a disabled one-byte folder are
    // entries the config loader and the checks rarely see.
    odd.HTTPMethods.Add("\xC3\xA9").Enabled = true;
    odd.LockFolders.Add("").Enabled = true;
    odd.LockFolders.Add("\xFF").Enabled = false;
    root.SaveToFile(t.dir->File("config.dat"));
    isapi::HTTP_FILTER_VERSION version{};
    t.state = StartFilter(&version, t.dir->File("CV_VORNEX.so"));
    // A failed start would leave every input exercising nothing, so the run stops at once.
    if (!t.state) __builtin_trap();
    return t;
  }();
  return target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzTarget& target = Target();
  FuzzedDataProvider input(data, size);
  // The first byte picks the variant. Bit 0 sends the trace to /dev/null or gives an empty sink.
  // Bit 1 picks instance "2" or a padded " 1 ". Bit 2 gives the URL map an empty URL. Bit 3
  // reports a URL header size of 1. For example, 0x06 runs site "2" with an empty mapped URL.
  const uint8_t flags = input.ConsumeIntegral<uint8_t>();
  SetTraceSink((flags & 1) ? "/dev/null" : "");

  FakeFilterRequest request;
  request.serverVars["INSTANCE_ID"] = (flags & 2) ? "2" : " 1 ";
  request.serverVars["SERVER_NAME"] = input.ConsumeRandomLengthString(64);
  request.serverVars["SERVER_PORT"] = "80";
  request.serverVars["REMOTE_ADDR"] = input.ConsumeRandomLengthString(64);
  request.headerValues["METHOD"] = input.ConsumeRandomLengthString(32);
  const std::string url = input.ConsumeRandomLengthString(2048);
  request.headerValues["URL"] = url;
  request.SetUrlMap((flags & 4) ? std::string() : url, input.ConsumeRandomLengthString(512));
  // All remaining input becomes the raw header block.
  request.serverVars["ALL_RAW"] = input.ConsumeRemainingBytesAsString();
  if (flags & 8) request.reportedSize["URL"] = 1;

  // Both notifications run in the host's order on one request context.
  const isapi::DWORD a = FilterHttpRequest(*target.state, &request.context,
                                           isapi::SF_NOTIFY_PREPROC_HEADERS, &request.headers);
  const isapi::DWORD b =
      FilterHttpRequest(*target.state, &request.context, isapi::SF_NOTIFY_URL_MAP, &request.urlMap);
  for (const isapi::DWORD status : {a, b}) {
    if (status != isapi::SF_STATUS_REQ_FINISHED && status != isapi::SF_STATUS_REQ_NEXT_NOTIFICATION)
      __builtin_trap();
  }
  // A block answer is always exactly one write starting with the status line.
  if ((a == isapi::SF_STATUS_REQ_FINISHED || b == isapi::SF_STATUS_REQ_FINISHED) &&
      !request.written.starts_with("HTTP/1.1 404\r\n\r\n\r\n")) {
    __builtin_trap();
  }
  return 0;
}
