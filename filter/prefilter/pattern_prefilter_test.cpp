// The prefilter never hides a match: its expressions match at least what the PCRE2 patterns
// match, and over the generated corpus the filter with it gives the same verdicts and records as
// the filter that tries every pattern with PCRE2.
#include "filter/prefilter/pattern_prefilter.h"

#include <algorithm>
#include <array>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/compiled_pattern.h"
#include "filter/corpus/corpus.h"
#include "filter/filter_startup.h"
#include "filter/filter_test_harness.h"
#include "filter/prefilter/hyperscan_scanner.h"
#include "filter/prefilter/prefilter_translation.h"
#include "filter/request_checks.h"
#include "tests/support/case_name.h"
#include "tests/support/per_test_runtime_dir.h"

namespace ivl::test {
namespace {

// Patterns of every kind the prefilter takes or refuses, and subjects that probe the differences
// between the two engines (newlines, case, bytes above 7F, assertions).
std::vector<std::string> ProbePatterns() {
  std::vector<std::string> patterns;
  for (const corpus::BenchPattern& p : corpus::MakePatterns(300)) patterns.push_back(p.pattern);
  for (const char* p : {"^/a$",
                        "^b",
                        "(?m)^b",
                        "a\\Z",
                        "x$",
                        "\\Aabc",
                        "\\bselect\\b",
                        "a.c",
                        "[^a]b",
                        "(?i)\\x{e9}",
                        "\\xE9",
                        "caf.",
                        "\\s\\S",
                        "\\w\\W\\d\\D",
                        "a(?!b)",
                        "(?<=x)y",
                        "(?<!x)y",
                        "ab?+c",
                        "(?s)a.b",
                        "(?-i)ABC",
                        "[\\]x]",
                        "[a-]",
                        "[-a]",
                        "\\Qa.b\\E",
                        "{x",
                        "a{2}",
                        "a{1,2}b",
                        "\\.\\./",
                        "(?:)a",
                        "a|b|",
                        "\\d{3,5}",
                        "[\\s]x",
                        "(?#note)z",
                        "(?i:q)r",
                        "(?-i)x[^a]y",
                        "(?-i:[^A-Z]b)",
                        "((?-i)q|[^r])s",
                        "[^\\W_]z"}) {
    patterns.emplace_back(p);
  }
  return patterns;
}

std::vector<std::string> ProbeSubjects() {
  std::vector<std::string> subjects;
  for (const corpus::BenchRequest& r : corpus::MakeCorpus(400, 7)) {
    subjects.push_back(r.url);
    subjects.push_back(r.allRaw);
  }
  for (const char* s : {"/a",
                        "/a\r\n",
                        "/a\r",
                        "/A\n",
                        "a\nb",
                        "a\rb",
                        "abc\n",
                        "xabc",
                        "aXc",
                        "a\nc",
                        "a\rc",
                        "bb",
                        "\nb",
                        "caf\xC3\xA9",
                        "\xE9",
                        "\xC9",
                        " \t",
                        "a_1 ",
                        "select * from t",
                        "SELECT\tx FROM",
                        "ac",
                        "ab",
                        "xy",
                        "zy",
                        "abbc",
                        "ac",
                        "a\nb",
                        "abc",
                        "ABC",
                        "]",
                        "x",
                        "-",
                        "a.b",
                        "{x",
                        "aa",
                        "ab",
                        "../",
                        "a",
                        "12345",
                        " x",
                        "\tx",
                        "z",
                        "qr",
                        "QR",
                        "etc/passwd",
                        "<SCRIPT>",
                        "1' or 1=1",
                        "exploit-kit-007",
                        "EXPLOIT-KIT-123",
                        "xAy",
                        "xBy",
                        "xay",
                        "ab",
                        "Rs",
                        "rs",
                        "9z"}) {
    subjects.emplace_back(s);
  }
  return subjects;
}

TEST(PatternPrefilter, NeverMissesWhatPcre2Matches) {
  const std::vector<std::string> patterns = ProbePatterns();
  std::vector<std::string_view> views(patterns.begin(), patterns.end());
  const TPatternPrefilter prefilter(views);
  EXPECT_GT(prefilter.CoveredCount(), patterns.size() * 3 / 4);
  std::vector<std::unique_ptr<TCompiledPattern>> compiled;
  for (const std::string& p : patterns) compiled.push_back(std::make_unique<TCompiledPattern>(p));

  std::vector<TPrefilterCandidate> found;
  size_t checked = 0;
  for (const std::string& subject : ProbeSubjects()) {
    found.clear();
    prefilter.Scan(subject, 1, found);
    std::vector<bool> candidate(patterns.size(), false);
    for (const TPrefilterCandidate f : found) candidate[f.Rule()] = true;
    for (size_t i = 0; i < patterns.size(); ++i) {
      if (!prefilter.Covers(i)) continue;
      ++checked;
      if (compiled[i]->Match(subject) == TMatchResult::Match) {
        EXPECT_TRUE(candidate[i]) << "pattern \"" << patterns[i] << "\" as \""
                                  << PrefilterExpression(patterns[i]).value_or("?") << "\" on \""
                                  << subject << '"';
      }
    }
  }
  EXPECT_GT(checked, 100000u);
}

// Plain literals with a few expressions: a hundred go to Hyperscan's literal compiler, thousands
// to the hashed set, and the rest to Hyperscan; each finds its rules in any case, at any place,
// and only those.
TEST(PatternPrefilter, LiteralsFindTheirRules) {
  for (const int count : {100, 4500}) {
    std::vector<std::string> patterns = {"union\\s+select", "CMD.EXE", "'--"};
    for (int i = 0; i < count; ++i)
      patterns.push_back("exploit-kit-" + std::to_string(10000 + i) + "/x");
    const std::vector<std::string_view> views(patterns.begin(), patterns.end());
    const TPatternPrefilter prefilter(views);
    EXPECT_EQ(prefilter.CoveredCount(), patterns.size());
    const auto rulesFound = [&](const std::string& subject) {
      std::vector<TPrefilterCandidate> found;
      prefilter.Scan(subject, 1, found);
      std::vector<uint64_t> rules;
      for (const TPrefilterCandidate f : found) rules.push_back(f.Rule());
      std::sort(rules.begin(), rules.end());
      return rules;
    };
    const auto last = static_cast<uint64_t>(count) + 2;
    EXPECT_EQ(rulesFound("/a/EXPLOIT-KIT-" + std::to_string(10000 + count - 1) + "/X?q"),
              std::vector<uint64_t>{last})
        << count;
    EXPECT_EQ(rulesFound("exploit-kit-10050/x"), std::vector<uint64_t>{53}) << count;
    EXPECT_EQ(rulesFound("a'--b exploit-kit-10000/x"), (std::vector<uint64_t>{2, 3})) << count;
    EXPECT_EQ(rulesFound("/cmd_exe?1 UNION  select exploit-kit-10001/x"),
              (std::vector<uint64_t>{0, 1, 4}))
        << count;
    EXPECT_TRUE(rulesFound("exploit-kit-10050/").empty()) << count;
    EXPECT_TRUE(rulesFound("exploit_kit-10050/x").empty()) << count;
  }
}

// What Prefilter finds in a copy of Subject that begins At bytes past a 64-byte boundary.
std::vector<TPrefilterCandidate> ScanAt(const TPatternPrefilter& prefilter,
                                        const std::string& subject, size_t at) {
  alignas(64) std::array<char, 256> room{};
  std::copy(subject.begin(), subject.end(), room.begin() + static_cast<std::ptrdiff_t>(at));
  std::vector<TPrefilterCandidate> found;
  prefilter.Scan(std::string_view(room.data() + at, subject.size()), 1, found);
  return found;
}

// A match is found wherever the subject lies in memory. Some builds of the scanning library miss
// a two-byte start near a vector's edge when the subject begins at certain addresses (here "s("
// nine bytes before the end, with the subject at 0 or 60..63 bytes past a 64-byte boundary).
TEST(PatternPrefilter, FindsMatchesAtEveryAddress) {
  const std::vector<std::string> patterns = {"s\\(\\d*", "s-\\d*"};
  const std::vector<std::string_view> views(patterns.begin(), patterns.end());
  const TPatternPrefilter prefilter(views);
  ASSERT_EQ(prefilter.CoveredCount(), patterns.size());
  const std::string subject =
      " >=(; e>e/l=ecbl-> (<al;%;</=><<e%ll' bcb'bl>)e; la( ''=()%;;)(;e c's>a(=-c% <'sb;'= "
      "(/;cs('/e b)/";
  for (size_t at = 0; at < 64; ++at) {
    EXPECT_EQ(ScanAt(prefilter, subject, at), std::vector{TPrefilterCandidate(0, 1)})
        << "subject " << at << " bytes past a 64-byte boundary";
  }
}

// The library this build runs with finds every match (the probe the prefilter trusts it by).
// Where it does not, the prefilter leaves its patterns to PCRE2 and the tests that scan fail.
TEST(PatternPrefilter, TheScannerHereFindsEveryMatch) {
  EXPECT_TRUE(PrefilterScannerSound())
      << "libhs " << PrefilterScannerVersion()
      << " misses matches; on amd64 install Hyperscan (libhyperscan-dev)";
}

// A scanner not to be trusted gets no pattern: the literal sets still take theirs, the rest are
// left to PCRE2.
TEST(PatternPrefilter, AnUntrustedScannerGetsNoPattern) {
  const std::vector<std::string_view> expressions = {"s\\(\\d*", "s-\\d*"};
  const TPatternPrefilter untrusted(expressions, {}, false);
  EXPECT_TRUE(untrusted.ScannerRefused());
  EXPECT_EQ(untrusted.CoveredCount(), 0u);
  std::vector<TPrefilterCandidate> found;
  untrusted.Scan("/cs(1", 1, found);
  EXPECT_TRUE(found.empty());

  const std::vector<std::string_view> literals = {"CMD.EXE", "'--"};
  const TPatternPrefilter small(literals, {}, false);
  EXPECT_FALSE(small.ScannerRefused());
  EXPECT_EQ(small.CoveredCount(), 2u);
  small.Scan("/cmd.exe", 1, found);
  EXPECT_EQ(found, std::vector{TPrefilterCandidate(0, 1)});
}

// Random sets of short expressions over bytes common in requests, each subject scanned at several
// addresses: every PCRE2 match is among the candidates. (The "\\d*", and a "\\d?" after every
// two bytes, keep each expression out of the literal sets, so that the scanning library is what
// is tried.)
TEST(PatternPrefilter, NeverMissesOnRandomSetsAtAnyAddress) {
  std::mt19937 random(20261214);
  const std::string alphabet = "abcsel'-;%/=<>(). ";  // "." is any byte in a pattern
  const auto text = [&](size_t length) {
    std::string s;
    for (size_t i = 0; i < length; ++i) s += alphabet[random() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> patterns(1 + random() % 8);
    for (std::string& p : patterns) {
      size_t n = 0;
      for (const char c : text(2 + random() % 4)) {
        if (n > 0 && n % 2 == 0) p += "\\d?";
        ++n;
        if (c == '(' || c == ')') p += '\\';
        p += c;
      }
      p += "\\d*";
    }
    const std::vector<std::string_view> views(patterns.begin(), patterns.end());
    const TPatternPrefilter prefilter(views);
    ASSERT_EQ(prefilter.CoveredCount(), patterns.size());
    std::vector<std::unique_ptr<TCompiledPattern>> compiled;
    for (const std::string& p : patterns) compiled.push_back(std::make_unique<TCompiledPattern>(p));
    for (int s = 0; s < 40; ++s) {
      const std::string subject = text(random() % 120);
      for (size_t at = 0; at < 64; ++at) {
        std::vector<bool> candidate(patterns.size(), false);
        for (const TPrefilterCandidate f : ScanAt(prefilter, subject, at))
          candidate[f.Rule()] = true;
        for (size_t i = 0; i < patterns.size(); ++i) {
          if (compiled[i]->Match(subject) == TMatchResult::Match) {
            ASSERT_TRUE(candidate[i])
                << "\"" << patterns[i] << "\" on \"" << subject << "\" at " << at
                << " bytes past a 64-byte boundary (set of " << round << ")";
          }
        }
      }
    }
  }
}

// Literals the hashed set leaves out, because their only window would crowd one bucket, are
// searched for with the rest of the list.
TEST(PatternPrefilter, LiteralsTheHashedSetLeavesOutAreStillCovered) {
  std::vector<std::string> patterns;
  for (int i = 0; i < 2500; ++i) patterns.push_back("exploit-kit-" + std::to_string(10000 + i));
  for (int i = 0; i < 20; ++i) patterns.push_back("abcdefgh." + std::to_string(10 + i));
  const std::vector<std::string_view> views(patterns.begin(), patterns.end());
  const TPatternPrefilter prefilter(views);
  EXPECT_EQ(prefilter.CoveredCount(), patterns.size());
  for (const size_t rule : {size_t{2500}, size_t{2519}}) {
    std::vector<TPrefilterCandidate> found;
    prefilter.Scan("/x?ABCDEFGH_" + patterns[rule].substr(9), 1, found);
    EXPECT_EQ(found, std::vector{TPrefilterCandidate(rule, 1)}) << rule;
  }
}

// Nothing to compile: no database, every pattern left to PCRE2, and a scan that finds nothing.
TEST(PatternPrefilter, WithoutAnyExpressionCoversNothing) {
  const std::vector<std::string_view> views = {std::string_view(), std::string_view()};
  const TPatternPrefilter prefilter(views);
  EXPECT_EQ(prefilter.CoveredCount(), 0u);
  EXPECT_FALSE(prefilter.Covers(0));
  std::vector<TPrefilterCandidate> found;
  prefilter.Scan("anything", 1, found);
  EXPECT_TRUE(found.empty());
}

// The used bytes of the segment, emptied afterwards.
std::string TakeSegment(TSharedMemoryStream& stream) {
  EXPECT_EQ(stream.BeginAccess(5000), wrSignaled);
  std::string data(reinterpret_cast<const char*>(stream.Memory()),
                   static_cast<size_t>(stream.HeaderSize()));
  stream.Clear();
  stream.EndAccess();
  return data;
}

// Every record of Data with its time field blanked (the two runs differ only there).
std::vector<std::string> RecordsWithoutTime(const std::string& data) {
  std::vector<std::string> records;
  size_t start = 0;
  while (start < data.size()) {
    const size_t end = data.find("\r\n", start);
    std::vector<std::string> fields = SplitFields(data.substr(start, end - start));
    if (fields.size() > 2) fields[2].clear();
    std::string joined;
    for (const std::string& f : fields) joined += f + '|';
    records.push_back(joined);
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return records;
}

struct EquivalenceCase {
  const char* name;
  size_t patterns;  // 0: the default rules
};

void PrintTo(const EquivalenceCase& c, std::ostream* os) { *os << c.name; }

class PrefilterEquivalence : public ::testing::TestWithParam<EquivalenceCase> {};

TEST_P(PrefilterEquivalence, SameVerdictsAndRecordsOverTheCorpus) {
  TAllSitesSecure root;
  root.SetDefaults();
  TSiteSecure& site = AddDefaultSite(root);
  if (GetParam().patterns != 0) {
    std::vector<corpus::BenchPattern> patterns = corpus::MakePatterns(GetParam().patterns);
    for (const std::string& p : ProbePatterns())
      patterns.push_back({.pattern = p, .headers = true});
    corpus::SetSitePatterns(site, patterns);
  }
  TempDir dir;
  fs::copy(fs::path(IVL_FILTER_DIR) / "Language", dir.path() / "Language",
           fs::copy_options::recursive);
  WriteFile(dir.File("Language/LangMapISAPI.xml"), kEnglishMap);
  root.SaveToFile(dir.File("config.dat"));
  isapi::HTTP_FILTER_VERSION version{};
  std::unique_ptr<TFilterState> withPrefilter = StartFilter(&version, dir.File("CV_VORNEX.so"));
  std::unique_ptr<TFilterState> pcre2Only = StartFilter(&version, dir.File("CV_VORNEX.so"));
  // The bounds on a request's checks change no answer: the same under PCRE2's own limits.
  std::unique_ptr<TFilterState> unbounded = StartFilter(&version, dir.File("CV_VORNEX.so"));
  ASSERT_TRUE(withPrefilter && pcre2Only && unbounded);
  unbounded->matchLimits = TMatchLimits::Unbounded();
  pcre2Only->policies =
      std::make_unique<TSitePolicies>(*pcre2Only->g_AllSitesSecure, nullptr, false);
  // Most patterns go through the prefilter, the rest through PCRE2 alone.
  EXPECT_GT(withPrefilter->policies->PrefilteredRuleCount(),
            withPrefilter->policies->PatternCount() * 3 / 4);
  EXPECT_EQ(pcre2Only->policies->PrefilteredRuleCount(), 0u);
  TSharedMemoryStream segment(kIronveilMapFileName, kIronveilMapFileCapacity);
  TakeSegment(segment);

  std::vector<corpus::BenchRequest> corpus = corpus::MakeCorpus(3000, 99);
  // Attacks in other places and cases than the generated ones.
  for (const char* url :
       {"/A/B?X=CMD.EXE", "/x?q=1%0d%0aunion%20select%201", "/%2e%2e/%2e%2e/etc/passwd",
        "/y?a=%3CsCrIpT%3E", "/z?w=xp_regread", "/p?v=EXPLOIT-KIT-042",
        // Path and query are scanned together: matches across their border, in
        // one of them only, and in both.
        "/CMD.E?XE=1", "/UNION?%20SELECT", "/x%27?--y", "/SYSTEM?32", "/cmd.exe?q=ok",
        "/ok?x=%27;drop", "/root.exe?q=root.exe"}) {
    corpus::BenchRequest r = corpus.front();
    r.url = url;
    r.allRaw += "X-Probe: union select 1 from dual\r\n";
    corpus.push_back(r);
  }
  size_t blocked = 0;
  std::vector<std::string> recordsA, recordsB, recordsC;
  for (size_t i = 0; i < corpus.size(); ++i) {
    const corpus::BenchRequest& r = corpus[i];
    DWORD verdicts[3][2];
    for (int engine = 0; engine < 3; ++engine) {
      TFilterState& state = engine == 0 ? *withPrefilter : engine == 1 ? *pcre2Only : *unbounded;
      auto request = FakeFilterRequest::Make(r.method, r.url, r.physicalPath);
      request->serverVars["ALL_RAW"] = r.allRaw;
      verdicts[engine][0] =
          FilterHttpRequest(state, &request->context, SF_NOTIFY_PREPROC_HEADERS, &request->headers);
      verdicts[engine][1] =
          FilterHttpRequest(state, &request->context, SF_NOTIFY_URL_MAP, &request->urlMap);
      std::vector<std::string> records = RecordsWithoutTime(TakeSegment(segment));
      std::vector<std::string>& into = engine == 0 ? recordsA : engine == 1 ? recordsB : recordsC;
      into.insert(into.end(), records.begin(), records.end());
    }
    for (int engine = 1; engine < 3; ++engine) {
      ASSERT_EQ(verdicts[0][0], verdicts[engine][0]) << r.method << ' ' << r.url;
      ASSERT_EQ(verdicts[0][1], verdicts[engine][1]) << r.method << ' ' << r.url;
    }
    blocked += verdicts[0][0] == SF_STATUS_REQ_FINISHED;
  }
  EXPECT_EQ(recordsA, recordsB);
  EXPECT_EQ(recordsA, recordsC);
  EXPECT_GE(blocked, corpus.size() / 10);
  StopFilter(withPrefilter);
  StopFilter(pcre2Only);
  StopFilter(unbounded);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrefilterEquivalence,
                         ::testing::Values(EquivalenceCase{"DefaultRules", 0},
                                           EquivalenceCase{"Patterns200", 200},
                                           EquivalenceCase{"Patterns2000", 2000},
                                           // Several databases, compiled side by side.
                                           EquivalenceCase{"Patterns5000", 5000}),
                         ivl::testing::CaseName());

}  // namespace
}  // namespace ivl::test
