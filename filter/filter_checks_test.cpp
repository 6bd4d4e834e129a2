// The request checks through the library's exports, with a stand-in for the host's request
// context: site look-up, methods, decoding, keyword and SQL-injection patterns, lock folders,
// monitor versus protect.
#include <functional>

#include <gtest/gtest.h>

#include "filter/filter_test_harness.h"
#include "tests/support/case_name.h"
#include "tests/support/per_test_runtime_dir.h"

namespace ivl::test {
namespace {

// The two statuses a check returns: the host goes on with the request, or the filter has answered
// and ended it.
constexpr DWORD kNext = SF_STATUS_REQ_NEXT_NOTIFICATION;
constexpr DWORD kFinished = SF_STATUS_REQ_FINISHED;

// What a case expects: a status and, when a record is due, its type, detail and code; the default
// expects a pass with no record.
struct Verdict {
  DWORD status = kNext;
  std::string type;  // empty: no record expected
  std::string detail;
  std::string code;
};

struct PreprocCase {
  const char* name;
  std::string method;
  std::string url;
  std::function<void(TAllSitesSecure&)> setUp;  // null: one default site "1", protect
  Verdict expected;
  std::string allRaw = {};  // replaces ALL_RAW when set
};

// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const PreprocCase& c, std::ostream* os) { *os << c.name; }

// Default configuration plus one default site, used when a case gives no set-up.
void DefaultSetUp(TAllSitesSecure& root) {
  root.SetDefaults();
  AddDefaultSite(root);
}

// A site "1" whose rule lists are replaced by the given entries.
std::function<void(TAllSitesSecure&)> Site(const std::function<void(TSiteSecure&)>& edit,
                                           uint8_t filterType = ftProtect) {
  // The edit is copied into the closure, so the returned function stays usable after the caller's
  // temporaries are gone; defaults are set before the site is added and edited.
  return [edit, filterType](TAllSitesSecure& root) {
    root.SetDefaults();
    edit(AddDefaultSite(root, "1", filterType));
  };
}

// Adds one pattern entry with its three places and its enabled flag; the reference returned lets a
// case change more fields.
TPatternFilter& AddPattern(TPatternFilters& list, std::string_view pattern, bool url, bool query,
                           bool headers, bool enabled = true) {
  TPatternFilter& entry = list.Add(pattern);
  entry.URL = url;
  entry.QueryString = query;
  entry.Headers = headers;
  entry.Enabled = enabled;
  return entry;
}

// A block ends the request and writes a record; a report leaves the request running but still
// writes one, as monitor mode does.
Verdict Blocked(std::string type, std::string detail, std::string code) {
  return Verdict{kFinished, std::move(type), std::move(detail), std::move(code)};
}
Verdict Reported(std::string type, std::string detail, std::string code) {
  return Verdict{kNext, std::move(type), std::move(detail), std::move(code)};
}

// An administrator's rule that lets comments and blanks sit between its two words; PCRE2 runs out
// of its match limit when comments repeat.
constexpr std::string_view kUnionSelect =
    R"(\bunion\b(?:\s|/\*.*?\*/|\(|%20|\+)*(?:all\b|distinct\b)?(?:\s|/\*.*?\*/|\()*select\b)";
// Although "alert(" later in the subject would match, the search first starts at the run of
// letters before "!" and spends the match limit there, so the result is not evaluated rather than
// a plain match.
constexpr std::string_view kWordsThenParen = R"((?:\w+\s*)+\()";
// (*UTF) makes PCRE2 read the subject as UTF-8; used where invalid bytes or a spent budget are
// tested.
constexpr std::string_view kWordsThenParenUtf = R"((*UTF)(?:\w+\s*)+\()";
constexpr std::string_view kJavascriptUtf = R"((*UTF)javascript\s*:)";

std::string Repeat(std::string_view text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// A site "1" with the default rules and Pattern added to the keywords or SQL-injection patterns,
// tried on the query (or only on the headers).
std::function<void(TAllSitesSecure&)> SiteWith(std::string_view pattern, bool sql,
                                               uint8_t filterType = ftProtect,
                                               bool headersOnly = false) {
  // The pattern is copied into a string because the view passed in may not outlive the returned
  // function; headersOnly moves the entry from URL and query to headers alone.
  return Site(
      [pattern = std::string(pattern), sql, headersOnly](TSiteSecure& s) {
        TPatternFilters& list = sql ? static_cast<TPatternFilters&>(s.SqlinjectionFilters)
                                    : static_cast<TPatternFilters&>(s.KeywordFilters);
        AddPattern(list, pattern, !headersOnly, !headersOnly, headersOnly);
      },
      filterType);
}

// Builds the detail of a record whose pattern could not be evaluated: the pattern in quotes, then
// the usual detail, e.g. "Pattern could not be evaluated \"x\"; Keyword found ...".
std::string NotEvaluated(std::string_view pattern, std::string_view detail) {
  return "Pattern could not be evaluated \"" + std::string(pattern) + "\"; " + std::string(detail);
}

// A function-local static, so the table is built once, on first use.
const std::vector<PreprocCase>& PreprocCases() {
  static const std::vector<PreprocCase> cases = {
      {"PlainGetPasses", "GET", "/index.htm", nullptr, {}},
      {"LowerCaseMethodPasses", "get", "/index.htm", nullptr, {}},
      {"PutIsForbidden", "PUT", "/index.htm", nullptr,
       Blocked("HTTP Method", "Forbidden HTTP method \"PUT\"", "C05")},
      {"UnknownMethodIsForbidden", "BREW", "/", nullptr,
       Blocked("HTTP Method", "Forbidden HTTP method \"BREW\"", "C05")},
      {"MethodWithBlankIsUsedUntrimmed", "GET ", "/", nullptr,
       Blocked("HTTP Method", "Forbidden HTTP method \"GET \"", "C05")},
      {"EmptyMethodEndsWithoutReport", "", "/cmd.exe", nullptr, {}},
      {"BlankMethodEndsWithoutReport", "  ", "/cmd.exe", nullptr, {}},
      {"ForbiddenMethodSkipsPatterns", "PUT", "/cmd.exe", nullptr,
       Blocked("HTTP Method", "Forbidden HTTP method \"PUT\"", "C05")},
      {"MonitorReportsOnly", "PUT", "/", Site([](TSiteSecure&) {}, ftMonitor),
       Reported("HTTP Method", "Forbidden HTTP method \"PUT\"", "C05")},
      {"UnknownTypeReportsOnly", "PUT", "/", Site([](TSiteSecure&) {}, ftUnknown),
       Reported("HTTP Method", "Forbidden HTTP method \"PUT\"", "C05")},
      {"LaterDisabledDuplicateForbids", "GET", "/",
       Site([](TSiteSecure& s) { s.HTTPMethods.Add("get").Enabled = false; }),
       Blocked("HTTP Method", "Forbidden HTTP method \"GET\"", "C05")},
      {"EarlierDisabledDuplicateForbids", "GET", "/", Site([](TSiteSecure& s) {
         // Together with LaterDisabledDuplicateForbids: a disabled entry for the method forbids it
         // whether it comes before or after an enabled one.
         s.HTTPMethods.Clear();
         s.HTTPMethods.Add("GET").Enabled = false;
         s.HTTPMethods.Add("GET").Enabled = true;
       }),
       Blocked("HTTP Method", "Forbidden HTTP method \"GET\"", "C05")},
      {"EnabledDuplicatesAllow",
       "GET",
       "/",
       Site([](TSiteSecure& s) {
         // Entries that differ only in case, both enabled, allow the method.
         s.HTTPMethods.Clear();
         s.HTTPMethods.Add("GET").Enabled = true;
         s.HTTPMethods.Add("get").Enabled = true;
       }),
       {}},
      {"EmptyMethodListForbidsAll", "GET", "/", Site([](TSiteSecure& s) { s.HTTPMethods.Clear(); }),
       Blocked("HTTP Method", "Forbidden HTTP method \"GET\"", "C05")},
      {"KeywordInQuery", "GET", "/a/b?x=cmd.exe", nullptr,
       Blocked("Keyword", "Keyword found in the query string \"x=cmd.exe\"", "C04")},
      {"KeywordInDecodedPath", "GET", "/a/cmd%2Eexe", nullptr,
       Blocked("Keyword", "Keyword found in the URL \"/a/cmd.exe\"", "C04")},
      {"KeywordIgnoresCase", "GET", "/A/CmD.ExE", nullptr,
       Blocked("Keyword", "Keyword found in the URL \"/A/CmD.ExE\"", "C04")},
      {"KeywordDotMatchesAnyCharacter", "GET", "/cmdXexe", nullptr,
       Blocked("Keyword", "Keyword found in the URL \"/cmdXexe\"", "C04")},
      {"KeywordNotTriedOnHeadersByDefault", "GET", "/", nullptr, {}, "X-Probe: cmd.exe\r\n"},
      {"KeywordOnHeadersReportsPattern", "GET", "/",
       Site([](TSiteSecure& s) { AddPattern(s.KeywordFilters, "evil-agent", false, false, true); }),
       Blocked("Keyword", "Keyword found in the headers \"evil-agent\" ", "C04"),
       "Host: a\r\nUser-Agent: EVIL-AGENT/1.0\r\n"},
      {"KeywordUrlFlagOffIgnoresPath",
       "GET",
       "/secret/x?y=1",
       Site([](TSiteSecure& s) { AddPattern(s.KeywordFilters, "secret", false, true, false); }),
       {}},
      {"KeywordQueryFlagOffIgnoresQuery",
       "GET",
       "/x?secret",
       Site([](TSiteSecure& s) { AddPattern(s.KeywordFilters, "secret", true, false, false); }),
       {}},
      {"DisabledKeywordIsNotTried",
       "GET",
       "/secret",
       Site(
           [](TSiteSecure& s) { AddPattern(s.KeywordFilters, "secret", true, true, true, false); }),
       {}},
      {"SqlInQueryPlusIsBlank", "GET", "/p?id=1+union+select+2", nullptr,
       Blocked("SQL Injection", "SQL injection in the query string \"id=1 union select 2\"",
               "C07")},
      {"SqlInDecodedPath", "GET", "/x%27;DROP", nullptr,
       Blocked("SQL Injection", "SQL injection in the URL \"/x';DROP\"", "C07")},
      {"SqlOnHeadersReportsPattern", "GET", "/", Site([](TSiteSecure& s) {
         // Tried on headers only; a headers record names the pattern followed by a blank, not the
         // matched text.
         AddPattern(s.SqlinjectionFilters, "xp_cmdshell", false, false, true);
       }),
       Blocked("SQL Injection", "SQL injection in the headers \"xp_cmdshell\" ", "C07"),
       "Cookie: q=XP_CMDSHELL\r\n"},
      {"KeywordWinsOverSql", "GET", "/p?q=cmd.exe+union+select", nullptr,
       Blocked("Keyword", "Keyword found in the query string \"q=cmd.exe union select\"", "C04")},
      {"PathIsTriedBeforeQueryOfSamePattern", "GET", "/cmd.exe?cmd.exe", nullptr,
       Blocked("Keyword", "Keyword found in the URL \"/cmd.exe\"", "C04")},
      {"PercentIsDecodedOnce", "GET", "/%2541",
       Site([](TSiteSecure& s) { AddPattern(s.KeywordFilters, "^/%41$", true, false, false); }),
       Blocked("Keyword", "Keyword found in the URL \"/%41\"", "C04")},
      {"TrailingPercentStays", "GET", "/a?x=cmd.exe%", nullptr,
       Blocked("Keyword", "Keyword found in the query string \"x=cmd.exe%\"", "C04")},
      {"TrailingPercentDigitStays", "GET", "/a?%41=cmd.exe%4", nullptr,
       Blocked("Keyword", "Keyword found in the query string \"A=cmd.exe%4\"", "C04")},
      {"QuestionMarkOnlyGivesEmptyQuery", "GET", "/index.htm?", nullptr, {}},
      {"EmptyAndBadPatternsNeverMatch", "GET", "/x?a(b", Site([](TSiteSecure& s) {
         // Only the escaped pattern is valid: the empty one and "a(b" never match, so the record
         // comes from "a\(b" matching the query "a(b".
         s.KeywordFilters.Clear();
         AddPattern(s.KeywordFilters, "", true, true, true);
         AddPattern(s.KeywordFilters, "a(b", true, true, true);
         AddPattern(s.KeywordFilters, "a\\(b", true, true, true);
       }),
       Blocked("Keyword", "Keyword found in the query string \"a(b\"", "C04")},
      // Case-sensitive, "[^a]" takes "A": the prefilter, which scans caseless, must not hide it.
      {"CaseSensitiveNegatedClassTakesOtherCase", "GET", "/xAy",
       Site([](TSiteSecure& s) { AddPattern(s.KeywordFilters, "(?-i)x[^a]y", true, true, true); }),
       Blocked("Keyword", "Keyword found in the URL \"/xAy\"", "C04")},
      {"CaseSensitiveNegatedClassTakesOtherLetters", "GET", "/xBy",
       Site([](TSiteSecure& s) { AddPattern(s.KeywordFilters, "(?-i)x[^a]y", true, true, true); }),
       Blocked("Keyword", "Keyword found in the URL \"/xBy\"", "C04")},
      {"CaseSensitiveNegatedClassRefusesItsLetter",
       "GET",
       "/xay",
       Site([](TSiteSecure& s) { AddPattern(s.KeywordFilters, "(?-i)x[^a]y", true, true, true); }),
       {}},
      // A pattern PCRE2 cannot finish counts as a match of its rule, and the record says so.
      {"MatchLimitCountsAsMatch", "GET", "/a?x=union" + Repeat("/**/", 17) + "x+union(select+1)",
       SiteWith(kUnionSelect, true),
       Blocked("SQL Injection",
               NotEvaluated(kUnionSelect, "SQL injection in the query string \"x=union" +
                                              Repeat("/**/", 17) + "x union(select 1)\""),
               "C07")},
      {"MatchLimitIsReportedInMonitor", "GET",
       "/a?x=union" + Repeat("/**/", 17) + "x+union(select+1)",
       SiteWith(kUnionSelect, true, ftMonitor),
       Reported("SQL Injection",
                NotEvaluated(kUnionSelect, "SQL injection in the query string \"x=union" +
                                               Repeat("/**/", 17) + "x union(select 1)\""),
                "C07")},
      {"NestedRepeatPastMatchLimit", "GET", "/a?x=" + std::string(23, 'a') + "!alert(1)",
       SiteWith(kWordsThenParen, false),
       Blocked("Keyword",
               NotEvaluated(kWordsThenParen, "Keyword found in the query string \"x=" +
                                                 std::string(23, 'a') + "!alert(1)\""),
               "C04")},
      {"MatchLimitOnHeadersNamesPattern", "GET", "/",
       SiteWith(kWordsThenParen, false, ftProtect, true),
       Blocked("Keyword",
               NotEvaluated(kWordsThenParen, "Keyword found in the headers \"" +
                                                 std::string(kWordsThenParen) + "\" "),
               "C04"),
       "X-Probe: " + std::string(23, 'a') + "!alert(1)\r\n"},
      // A query whose every start position backtracks runs the request's checks past their
      // budget: a match of the rule where it ran out (one PCRE2 alone tries, as the prefilter
      // finds nothing to rule out there).
      {"BudgetOverrunCountsAsMatch", "GET", "/a?x=" + Repeat("aaaaaaaaaaaa!", 40'000) + "(",
       SiteWith(kWordsThenParenUtf, false),
       Blocked("Keyword",
               NotEvaluated(kWordsThenParenUtf, "Keyword found in the query string \"x=" +
                                                    Repeat("aaaaaaaaaaaa!", 40'000) + "(\"")
                   .substr(0, 2048),
               "C04")},
      // One invalid byte does not hide the rest of the subject from a pattern that asks for UTF.
      {"InvalidUtf8IsMatchedAround", "GET", "/a?x=javascript:alert%601%60%FF",
       SiteWith(kJavascriptUtf, false),
       Blocked("Keyword", "Keyword found in the query string \"x=javascript:alert`1` \"", "C04")},
      // Out of JIT stack, the interpreter runs under the same match limit, which a blank run of
      // 45,000 passes: not evaluated.
      {"JitStackLimitIsRetriedInterpreted", "GET",
       "/a?x=union" + std::string(45'000, '+') + "select+1", SiteWith(kUnionSelect, true),
       Blocked("SQL Injection",
               NotEvaluated(kUnionSelect, "SQL injection in the query string \"x=union" +
                                              std::string(45'000, ' '))
                   .substr(0, 2048),
               "C07")},
      // Past the interpreter's memory limit too: not evaluated, told before the detail's cut.
      {"InterpreterHeapLimitCountsAsMatch", "GET",
       "/a?x=union" + std::string(1'000'000, '+') + "select+1", SiteWith(kUnionSelect, true),
       Blocked("SQL Injection",
               NotEvaluated(kUnionSelect, "SQL injection in the query string \"x=union" +
                                              std::string(1'000'000, ' '))
                   .substr(0, 2048),
               "C07")},
      {"EmptyMatchesAreRefused",
       "GET",
       "/plain",
       Site(
           [](TSiteSecure& s) {
             // Removes the defaults so only "q*" is tried; it matches empty at every position, and
             // empty matches are refused, so the request passes.
             s.KeywordFilters.Clear();
             AddPattern(s.KeywordFilters, "q*", true, true, true);  // no "q" anywhere
           }),
       {}},
  };
  return cases;
}

class PreprocChecks : public ::testing::TestWithParam<PreprocCase> {};

// Every case starts a filter of its own from a config written for it, so no state passes between
// cases through the filter.
TEST_P(PreprocChecks, VerdictAndRecord) {
  const PreprocCase& c = GetParam();
  LoadedFilter filter;
  TAllSitesSecure root;
  (c.setUp ? c.setUp : DefaultSetUp)(root);
  // The config is written before Start reads it; a failed Start ends the case.
  filter.WriteConfig(root);
  ASSERT_EQ(filter.Start(), kTrue);

  auto request = FakeFilterRequest::Make(c.method, c.url);
  // Replaces the harness's default header block with the case's own.
  if (!c.allRaw.empty()) request->serverVars["ALL_RAW"] = c.allRaw;
  // The status of the pre-processing check must match the case.
  EXPECT_EQ(filter.Preproc(*request), c.expected.status);

  const std::vector<std::string> records = ReadRecords();
  if (c.expected.type.empty()) {
    // records.front() is evaluated only when the expectation fails, that is when records is
    // non-empty, so it never reads an empty vector.
    EXPECT_TRUE(records.empty()) << records.front();
  } else {
    ASSERT_EQ(records.size(), 1u);
    // A record has seven fields; the case checks the last three: type, detail and code.
    const std::vector<std::string> fields = SplitFields(records[0]);
    ASSERT_EQ(fields.size(), 7u) << records[0];
    EXPECT_EQ(fields[4], c.expected.type);
    EXPECT_EQ(fields[5], c.expected.detail);
    EXPECT_EQ(fields[6], c.expected.code);
  }
  // A block writes exactly one response, which starts with "HTTP/1.1 404" and the blank lines
  // after it; a pass writes nothing.
  if (c.expected.status == kFinished) {
    EXPECT_EQ(request->writeCalls, 1);
    EXPECT_TRUE(request->written.starts_with("HTTP/1.1 404\r\n\r\n\r\n"));
  } else {
    EXPECT_EQ(request->writeCalls, 0);
  }
}

// Runs VerdictAndRecord once for every entry of PreprocCases.
INSTANTIATE_TEST_SUITE_P(Filter, PreprocChecks, ::testing::ValuesIn(PreprocCases()),
                         ivl::testing::CaseName());

struct UrlMapCase {
  const char* name;
  std::vector<std::pair<std::string, bool>> lockFolders;  // name, enabled
  std::string physicalPath;
  uint8_t filterType;
  Verdict expected;
  std::string url = "/x.htm";
};

void PrintTo(const UrlMapCase& c, std::ostream* os) { *os << c.name; }

const std::vector<UrlMapCase>& UrlMapCases() {
  // The cases pin the lock-folder rules. The path is compared byte for byte, so a change of case
  // blocks, though the detail shows the path upper-cased, "é" included. A folder holds itself and
  // paths below it at a separator, so "/srv/web" does not hold "/srv/website". The deepest holding
  // folder decides, and a disabled one there blocks. Of two spellings of one folder, the first
  // wins. ".." is not resolved, and an empty URL skips the check.
  static const std::vector<UrlMapCase> cases = {
      {"InsideFolderPasses", {{"/srv/www", true}}, "/srv/www/a.htm", ftProtect, {}},
      {"TheFolderItselfPasses", {{"/srv/www", true}}, "/srv/www", ftProtect, {}},
      {"PathInAnotherCaseIsBlocked",
       {{"/srv/www", true}},
       "/SRV/WWW/a.htm",
       ftProtect,
       Blocked("Directory", "Access outside the locked folders \"/SRV/WWW/A.HTM\"", "C02")},
      {"UpperCasedFolderNameHoldsNoOtherCase",
       {{"/SRV/WWW", true}},
       "/srv/www/a.htm",
       ftProtect,
       Blocked("Directory", "Access outside the locked folders \"/SRV/WWW/A.HTM\"", "C02")},
      {"SiblingWithTheFolderNameInFrontIsBlocked",
       {{"/srv/web", true}},
       "/srv/website/x.asp",
       ftProtect,
       Blocked("Directory", "Access outside the locked folders \"/SRV/WEBSITE/X.ASP\"", "C02")},
      {"OutsideIsBlocked",
       {{"/srv/www", true}},
       "/etc/passwd",
       ftProtect,
       Blocked("Directory", "Access outside the locked folders \"/ETC/PASSWD\"", "C02")},
      {"OutsideIsReportedInMonitor",
       {{"/srv/www", true}},
       "/x",
       ftMonitor,
       Reported("Directory", "Access outside the locked folders \"/X\"", "C02")},
      {"DeepestFolderWins",
       {{"/srv", true}, {"/srv/www/admin", false}, {"/srv/www", true}},
       "/srv/www/admin/x.asp",
       ftProtect,
       Blocked("Directory", "Access outside the locked folders \"/SRV/WWW/ADMIN/X.ASP\"", "C02")},
      {"ShallowerEnabledBesideDisabledDeeper",
       {{"/srv", true}, {"/srv/www/admin", false}},
       "/srv/www/a.htm",
       ftProtect,
       {}},
      {"DisabledFolderBlocksNoSibling",
       {{"/srv", true}, {"/srv/www/admin", false}},
       "/srv/www/admin2/a.htm",
       ftProtect,
       {}},
      {"DisabledOnlyFolderBlocks",
       {{"/srv", false}},
       "/srv/a.htm",
       ftProtect,
       Blocked("Directory", "Access outside the locked folders \"/SRV/A.HTM\"", "C02")},
      {"EmptyListBlocks",
       {},
       "/srv/a.htm",
       ftProtect,
       Blocked("Directory", "Access outside the locked folders \"/SRV/A.HTM\"", "C02")},
      {"SameFolderFirstDisabledBlocks",
       {{"/srv", false}, {"/srv/", true}},
       "/srv/a.htm",
       ftProtect,
       Blocked("Directory", "Access outside the locked folders \"/SRV/A.HTM\"", "C02")},
      {"SameFolderFirstEnabledPasses",
       {{"/srv", true}, {"/srv/", false}},
       "/srv/a.htm",
       ftProtect,
       {}},
      {"DotDotInThePathIsBlocked",
       {{"/srv/www", true}},
       "/srv/www/../www/a.htm",
       ftProtect,
       Blocked("Directory", "Access outside the locked folders \"/SRV/WWW/../WWW/A.HTM\"", "C02")},
      {"EmptyUrlSkipsCheck", {}, "/anywhere", ftProtect, {}, ""},
      {"Utf8PathOfTheSameBytes",
       {{"/srv/\xC3\xA9t\xC3\xA9", true}},
       "/srv/\xC3\xA9t\xC3\xA9/a",
       ftProtect,
       {}},
      {"Utf8PathInDetail",
       {{"/srv", true}},
       "/x/\xC3\xA9",
       ftProtect,
       Blocked("Directory", "Access outside the locked folders \"/X/\xC3\x89\"", "C02")},
  };
  return cases;
}

class UrlMapChecks : public ::testing::TestWithParam<UrlMapCase> {};

// Builds the site by hand, so its lock folders and filter type come from the case.
TEST_P(UrlMapChecks, VerdictAndRecord) {
  const UrlMapCase& c = GetParam();
  LoadedFilter filter;
  TAllSitesSecure root;
  root.SetDefaults();
  TSiteSecure& site = root.AddSite("1", "www.example.test");
  site.FilterType = c.filterType;
  for (const auto& [name, enabled] : c.lockFolders) site.LockFolders.Add(name).Enabled = enabled;
  filter.WriteConfig(root);
  ASSERT_EQ(filter.Start(), kTrue);

  // The third argument is the mapped physical path the check compares with the lock folders; the
  // url, when empty, skips the check.
  auto request = FakeFilterRequest::Make("GET", c.url, c.physicalPath);
  EXPECT_EQ(filter.UrlMap(*request), c.expected.status);
  const std::vector<std::string> records = ReadRecords();
  if (c.expected.type.empty()) {
    EXPECT_TRUE(records.empty()) << records.front();
  } else {
    ASSERT_EQ(records.size(), 1u);
    const std::vector<std::string> fields = SplitFields(records[0]);
    ASSERT_EQ(fields.size(), 7u);
    EXPECT_EQ(fields[4], c.expected.type);
    EXPECT_EQ(fields[5], c.expected.detail);
    EXPECT_EQ(fields[6], c.expected.code);
  }
  // One write exactly when the request is blocked.
  EXPECT_EQ(request->writeCalls, c.expected.status == kFinished ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Filter, UrlMapChecks, ::testing::ValuesIn(UrlMapCases()),
                         ivl::testing::CaseName());

// Site look-up by INSTANCE_ID: trimmed, case ignored, stored names untrimmed; a missing or
// disabled site passes unchecked.
struct SiteCase {
  const char* name;
  std::vector<std::pair<std::string, bool>> sites;  // SiteName, Enabled
  const char* instanceId;                           // null: the variable is missing
  // True when the site is found and checked, seen as a block of the PUT and one record.
  bool checked;
};

void PrintTo(const SiteCase& c, std::ostream* os) { *os << c.name; }

class SiteLookup : public ::testing::TestWithParam<SiteCase> {};

TEST_P(SiteLookup, FindsSiteOrPasses) {
  const SiteCase& c = GetParam();
  LoadedFilter filter;
  TAllSitesSecure root;
  root.SetDefaults();
  // Every site gets the same domain "d"; only SiteName and Enabled vary.
  for (const auto& [name, enabled] : c.sites) root.AddSite(name, "d").Enabled = enabled;
  // Protect mode on every site makes a found site block the PUT below, so a block plus one record
  // show that the site was checked.
  for (int i = 0; i < root.Count(); ++i)
    static_cast<TSiteSecure*>(root.Get(i))->FilterType = ftProtect;
  filter.WriteConfig(root);
  ASSERT_EQ(filter.Start(), kTrue);

  // PUT is forbidden by the default methods, so it shows whether any check ran.
  auto request = FakeFilterRequest::Make("PUT", "/");
  if (c.instanceId == nullptr) {
    // Removes the variable, so the look-up has no site id to go on.
    request->serverVars.erase("INSTANCE_ID");
  } else {
    request->serverVars["INSTANCE_ID"] = c.instanceId;
  }
  // A site that is not found or is disabled passes unchecked: next status and no record.
  EXPECT_EQ(filter.Preproc(*request), c.checked ? kFinished : kNext);
  EXPECT_EQ(ReadRecords().size(), c.checked ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Filter, SiteLookup,
    ::testing::Values(SiteCase{"Exact", {{"1", true}}, "1", true},
                      SiteCase{"ArgumentTrimmed", {{"1", true}}, " 1 ", true},
                      SiteCase{"SecondSite", {{"1", true}, {"2", true}}, "2", true},
                      SiteCase{"UnknownSite", {{"1", true}}, "3", false},
                      SiteCase{"DisabledSite", {{"1", false}}, "1", false},
                      SiteCase{"StoredBlankNotTrimmed", {{" 1", true}}, "1", false},
                      SiteCase{"CaseIgnored", {{"abc", true}}, "ABC", true},
                      SiteCase{"MissingVariable", {{"1", true}}, nullptr, false},
                      SiteCase{"NoSites", {}, "1", false}),
    ivl::testing::CaseName());

// A notification type outside the ones the checks handle: even a forbidden PUT passes, with no
// record.
TEST(FilterChecks, OtherNotificationsDoNothing) {
  LoadedFilter filter;
  TAllSitesSecure root;
  DefaultSetUp(root);
  filter.WriteConfig(root);
  ASSERT_EQ(filter.Start(), kTrue);
  auto request = FakeFilterRequest::Make("PUT", "/");
  EXPECT_EQ(filter.Proc(*request, 0x2000, nullptr), kNext);
  EXPECT_TRUE(ReadRecords().empty());
}

// In monitor mode nothing ends the request, so the pre-processing check records the forbidden PUT
// (C05), and the URL-map check then records the path outside the locked folders (C02), in that
// order.
TEST(FilterChecks, OneRequestCanBeReportedByBothNotificationsInMonitor) {
  LoadedFilter filter;
  TAllSitesSecure root;
  root.SetDefaults();
  AddDefaultSite(root, "1", ftMonitor);
  filter.WriteConfig(root);
  ASSERT_EQ(filter.Start(), kTrue);
  // "/elsewhere/x" is the mapped path, outside the default site's lock folders.
  auto request = FakeFilterRequest::Make("PUT", "/x", "/elsewhere/x");
  EXPECT_EQ(filter.Preproc(*request), kNext);
  EXPECT_EQ(filter.UrlMap(*request), kNext);
  const auto records = ReadRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(SplitFields(records[0])[6], "C05");
  EXPECT_EQ(SplitFields(records[1])[6], "C02");
}

}  // namespace
}  // namespace ivl::test
