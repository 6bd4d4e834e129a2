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
    EXPECT_EQ(p.Matches(c.subject), c.matches) << c.pattern << " on " << c.subject;
  }
}

TEST(CompiledPattern, EmptyPatternNeverMatches) {
  TCompiledPattern p("");
  EXPECT_FALSE(p.Valid());
  EXPECT_EQ(p.Error(), "Please specify a regular expression in RegEx first");
  EXPECT_FALSE(p.Matches("anything"));
}

TEST(CompiledPattern, BadPatternNeverMatches) {
  for (const char* bad : {"(", "a)", "[z-a]", "x{2,1}", "\\", "(?<n>a)(?<n>b)"}) {
    TCompiledPattern p(bad);
    EXPECT_FALSE(p.Valid()) << bad;
    EXPECT_TRUE(p.Error().starts_with("Error in regex at offset ")) << p.Error();
    EXPECT_FALSE(p.Matches(bad));
  }
}

TEST(CompiledPattern, UtfPatternOnInvalidSubjectIsNoMatch) {
  TCompiledPattern p("(*UTF)\xC3\xA9");
  ASSERT_TRUE(p.Valid()) << p.Error();
  EXPECT_TRUE(p.Matches("caf\xC3\xA9"));
  EXPECT_FALSE(p.Matches("\xFF\xC3\xA9\xC3"));
}

TEST(CompiledPattern, RunawayBacktrackingCountsAsNoMatch) {
  TCompiledPattern p("(a+)+$");
  ASSERT_TRUE(p.Valid());
  EXPECT_TRUE(p.Matches("aaaa"));
  EXPECT_FALSE(p.Matches(std::string(40, 'a') + "!"));
}

TEST(CompiledPattern, MatchErrorIsToldOncePerPattern) {
  std::vector<std::string> told;
  TCompiledPattern p("(a+)+$", [&](std::string_view text) { told.emplace_back(text); });
  ASSERT_TRUE(p.Valid());
  const std::string runaway = std::string(40, 'a') + "!";
  EXPECT_FALSE(p.Matches(runaway));
  EXPECT_FALSE(p.Matches(runaway));
  EXPECT_TRUE(p.Matches("aaaa"));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("\"(a+)+$\""), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("limit"), std::string::npos) << told[0];  // PCRE2's own reason

  // No match is no error.
  std::vector<std::string> quiet;
  TCompiledPattern q("cmd", [&](std::string_view text) { quiet.emplace_back(text); });
  EXPECT_FALSE(q.Matches("nothing here"));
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
        if (p.Matches(i % 2 ? "/x/CMD.EXE" : "/x/cmd_exe") != (i % 2 == 1)) ++wrong;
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
