// What the filter tells the administrator about its patterns: each unusable one once, however
// many sites or lists hold it.
#include "filter/filter_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config/halm_config.h"

namespace ivl {
namespace {

// Two sites each hold "(unclosed" in both lists and an empty keyword: six uses but two distinct
// texts, so the count is 2 and exactly two messages are told, the unclosed pattern's first, each
// naming the pattern and its compile error.
TEST(FilterRules, UnusablePatternIsToldOnceWithItsReason) {
  TAllSitesSecure root;
  for (const char* name : {"1", "2"}) {
    TSiteSecure& site = root.AddSite(name, "www.example.test");
    site.KeywordFilters.FindOrAdd("(unclosed");
    site.SqlinjectionFilters.FindOrAdd("(unclosed");
    site.KeywordFilters.FindOrAdd("");
  }
  std::vector<std::string> told;
  const TFilterRules rules(root, [&](std::string_view text) { told.emplace_back(text); });
  EXPECT_EQ(rules.UnusablePatternCount(), 2u);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_NE(told[0].find("\"(unclosed\""), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("missing closing parenthesis"), std::string::npos) << told[0];
  EXPECT_NE(told[1].find("\"\""), std::string::npos) << told[1];
  EXPECT_NE(told[1].find("Please specify a regular expression"), std::string::npos) << told[1];
}

// Default rules with one site must all compile, so the sink receives nothing.
TEST(FilterRules, DefaultRulesTellNothing) {
  TAllSitesSecure root;
  root.SetDefaults();
  root.AddSite("1", "www.example.test");
  std::vector<std::string> told;
  const TFilterRules rules(root, [&](std::string_view text) { told.emplace_back(text); });
  EXPECT_TRUE(told.empty());
}

}  // namespace
}  // namespace ivl
