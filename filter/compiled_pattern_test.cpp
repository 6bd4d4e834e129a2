#include "filter/compiled_pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ivl {
namespace {

struct MatchCase {
  const char* pattern;
  std::string subject;
  bool matches;
};

TEST(CompiledPattern, Matches) {
  const MatchCase cases[] = {
      {"CMD.EXE", "/scripts/cmd.exe", true},
      {"CMD.EXE", "/scripts/cmdXexe", true},  // "." is any character
      {"CMD.EXE", "/scripts/cmd.ex", false},
      {"SCRIPT>", "<ScRiPt>", true},
      {"'--", "a'--b", true},
      {"^/a$", "/a\r\n", true},  // any newline convention ends the subject
      {"^/a$", "/a\r", true},
      {"^b", "a\nb", false},  // no multi-line unless asked
      {"(?m)^b", "a\rb", true},
      {"z*", "abc", false},  // empty matches are refused
      {"z*", "", false},
      {"a*", "baa", true},
      {"x", std::string("\0x", 2), true},  // the full length is searched
      {"\\x{e9}", "\xE9", true},           // bytes, not UTF-8
      {"UNION\\s+SELECT", "union \t select", true},
  };
  for (const auto& c : cases) {
    TCompiledPattern p(c.pattern);
    ASSERT_TRUE(p.Valid()) << c.pattern << ": " << p.Error();
    EXPECT_EQ(p.Match(c.subject), c.matches ? TMatchResult::Match : TMatchResult::NoMatch)
        << c.pattern << " on " << c.subject;
  }
}

TEST(CompiledPattern, EmptyPatternNeverMatches) {
  TCompiledPattern p("");
  EXPECT_FALSE(p.Valid());
  EXPECT_EQ(p.Error(), "Please specify a regular expression in RegEx first");
  EXPECT_EQ(p.Match("anything"), TMatchResult::NoMatch);
}

TEST(CompiledPattern, BadPatternNeverMatches) {
  for (const char* bad : {"(", "a)", "[z-a]", "x{2,1}", "\\", "(?<n>a)(?<n>b)"}) {
    TCompiledPattern p(bad);
    EXPECT_FALSE(p.Valid()) << bad;
    EXPECT_TRUE(p.Error().starts_with("Error in regex at offset ")) << p.Error();
    EXPECT_EQ(p.Match(bad), TMatchResult::NoMatch);
  }
}

// One invalid byte, which an attacker adds anywhere, must not hide the rest of the subject from a
// pattern that asks for UTF: each invalid sequence is one character, which every class and "."
// that takes a valid one takes too.
TEST(CompiledPattern, UtfPatternReadsInvalidSequencesAsOneCharacter) {
  const struct {
    const char* pattern;
    std::string subject;
    TMatchResult expected;
  } cases[] = {
      {"(*UTF)\xC3\xA9", "caf\xC3\xA9", TMatchResult::Match},
      {"(*UTF)\xC3\xA9", "\xFF\xC3\xA9\xC3", TMatchResult::Match},
      {"(*UTF)\xC3\xA9", "\xFF\xC3", TMatchResult::NoMatch},
      {"(*UTF)javascript\\s*:", "x=javascript:alert`1`\xFF", TMatchResult::Match},
      {"(*UTF)javascript\\s*:", "x=java\xFFscript:", TMatchResult::NoMatch},
      {"(*UTF)a.c",
       "a\xC3\xA9"
       "c\xFE",
       TMatchResult::Match},  // one character, not two bytes
      {"(*UTF)a.c",
       "a\xFF"
       "c",
       TMatchResult::Match},  // an invalid byte is one character
      {"(*UTF)a.c",
       "a\xC0\xAF"
       "c",
       TMatchResult::NoMatch},  // an overlong is two
      {"(*UTF)a..c",
       "a\xC0\xAF"
       "c",
       TMatchResult::Match},
      {"(*UTF)a.c",
       "a\xE2\x82"
       "c",
       TMatchResult::Match},  // a truncated sequence is one
      {"(*UTF)<script[^>]*>", "x=<script \xFFsrc=//evil.example/x.js>", TMatchResult::Match},
      {"(*UTF)<script[^>]*>", "<script \xC0\xAFsrc=e>", TMatchResult::Match},
      {"(*UTF)union.{1,8}select", "x=1 union/*\xFF*/select password from users",
       TMatchResult::Match},
      {"(*UTF)union.{1,10}select", "x=1 union/*\xED\xA0\x80\xED\xB0\x80*/select",
       TMatchResult::Match},  // surrogates: six characters, as they are six bytes
      {"(*UTF)union\\W{1,4}select", "union\xF0\x9F\x98select", TMatchResult::Match},
      // Classes that take what they do not name take every character past ASCII.
      {"(*UTF)a\\Wb\\S\\D[^x]c",
       "a\xC3\xA9"
       "b\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD"
       "c",
       TMatchResult::Match},
      {"a.c",
       "a\xFF"
       "c",
       TMatchResult::Match},  // without UTF, bytes as before
  };
  for (const auto& c : cases) {
    TCompiledPattern p(c.pattern);
    ASSERT_TRUE(p.Valid()) << c.pattern << ": " << p.Error();
    EXPECT_EQ(p.Match(c.subject), c.expected) << c.pattern << " on " << c.subject;
  }
}

// A pattern PCRE2 cannot finish on a subject gives Failed, never no match.
TEST(CompiledPattern, RunawayBacktrackingFails) {
  const struct {
    const char* pattern;
    std::string subject;
  } cases[] = {
      {"(a+)+$", std::string(40, 'a') + "!"},
      {"(?:\\w+\\s*)+\\(", "x=" + std::string(23, 'a') + "!alert(1)"},
      {"\\bunion\\b(?:\\s|/\\*.*?\\*/|\\(|%20|\\+)*(?:all\\b|distinct\\b)?(?:\\s|/\\*.*?\\*/|\\()*"
       "select\\b",
       [] {
         std::string s = "x=union";
         for (int i = 0; i < 17; ++i) s += "/**/";
         return s + "x union(select 1)";
       }()},
  };
  for (const auto& c : cases) {
    TCompiledPattern p(c.pattern);
    ASSERT_TRUE(p.Valid()) << c.pattern << ": " << p.Error();
    EXPECT_EQ(p.Match(c.subject), TMatchResult::Failed) << c.pattern;
  }
}

// Out of JIT stack the match is tried again interpreted, under the same limits; the
// interpreter's memory has its own limit, past which the pattern fails. A blank run of 45,000
// takes 90,000 steps at one start position: past the filter's match limit, within PCRE2's own.
TEST(CompiledPattern, JitStackLimitIsRetriedInterpreted) {
  TCompiledPattern p("\\bunion\\b(?:\\s|/\\*.*?\\*/|\\(|%20|\\+)*select\\b");
  ASSERT_TRUE(p.Valid()) << p.Error();
  const std::string select = "x=union" + std::string(45'000, ' ') + "select 1";
  const std::string selected = "x=union" + std::string(45'000, ' ') + "selected";
  const auto unbounded = [&](const std::string& text) {
    TPatternSubject subject(text);
    TMatchBudget budget(TMatchLimits::Unbounded());
    return p.Match(subject, budget);
  };
  EXPECT_EQ(unbounded(select), TMatchResult::Match);
  EXPECT_EQ(unbounded(selected), TMatchResult::NoMatch);
  EXPECT_EQ(p.Match(select), TMatchResult::Failed);
  EXPECT_EQ(p.Match(selected), TMatchResult::Failed);
  EXPECT_EQ(p.Match("x=union" + std::string(1'000'000, ' ') + "select 1"), TMatchResult::Failed);
}

// A subject whose every start position backtracks just below the match limit runs a window of
// positions at a time, until the budget is spent: counted as a match, told once. Without the
// budget the same match runs for about a second.
TEST(CompiledPattern, BudgetStopsLongSubject) {
  std::vector<std::string> told;
  TCompiledPattern p("(?:\\w+\\s*)+\\(", [&](std::string_view text) { told.emplace_back(text); });
  ASSERT_TRUE(p.Valid());
  std::string subject;
  for (int i = 0; i < 40'000; ++i) subject += "aaaaaaaaaaaa!";
  subject += "(";
  for (int round = 0; round < 2; ++round) {
    TPatternSubject s(subject);
    TMatchBudget budget(TMatchLimits::Default());
    EXPECT_EQ(p.Match(s, budget), TMatchResult::OverBudget);
  }
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("spent their CPU budget on pattern \"(?:\\w+\\s*)+\\(\""),
            std::string::npos)
      << told[0];
  // Within the budget the same pattern still tells.
  TPatternSubject clean("aaaaaaaaaaaa!(");
  TMatchBudget budget(TMatchLimits::Default());
  EXPECT_EQ(p.Match(clean, budget), TMatchResult::NoMatch);
}

TEST(CompiledPattern, MatchErrorIsToldOncePerPattern) {
  std::vector<std::string> told;
  TCompiledPattern p("(a+)+$", [&](std::string_view text) { told.emplace_back(text); });
  ASSERT_TRUE(p.Valid());
  const std::string runaway = std::string(40, 'a') + "!";
  EXPECT_EQ(p.Match(runaway), TMatchResult::Failed);
  EXPECT_EQ(p.Match(runaway), TMatchResult::Failed);
  EXPECT_EQ(p.Match("aaaa"), TMatchResult::Match);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("\"(a+)+$\""), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("limit"), std::string::npos) << told[0];  // PCRE2's own reason
  EXPECT_NE(told[0].find("counted as a match"), std::string::npos) << told[0];

  // No match is no error.
  std::vector<std::string> quiet;
  TCompiledPattern q("cmd", [&](std::string_view text) { quiet.emplace_back(text); });
  EXPECT_EQ(q.Match("nothing here"), TMatchResult::NoMatch);
  EXPECT_TRUE(quiet.empty());
}

// The threads meet the pattern's first match together: one makes the JIT code, the others wait.
TEST(CompiledPattern, SharedByThreads) {
  TCompiledPattern p("cmd\\.exe");
  EXPECT_FALSE(p.Jit());  // not before the first match
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const bool matched = p.Match(i % 2 ? "/x/CMD.EXE" : "/x/cmd_exe") == TMatchResult::Match;
        if (matched != (i % 2 == 1)) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  uint32_t jitAvailable = 0;
  pcre2_config(PCRE2_CONFIG_JIT, &jitAvailable);
  EXPECT_EQ(p.Jit(), jitAvailable == 1);
}

}  // namespace
}  // namespace ivl
