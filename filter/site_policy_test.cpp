// What the filter tells the administrator about its patterns: each unusable one once, however
// many sites or lists hold it.
#include "filter/site_policy.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/halm_config.h"

namespace ivl {
namespace {

TEST(SitePolicies, UnusablePatternIsToldOnceWithItsReason) {
  TAllSitesSecure root;
  for (const char* name : {"1", "2"}) {
    TSiteSecure& site = root.AddSite(name, "www.example.test");
    site.KeywordFilters.FindOrAdd("(unclosed");
    site.SqlinjectionFilters.FindOrAdd("(unclosed");
    site.KeywordFilters.FindOrAdd("");
  }
  std::vector<std::string> told;
  const TSitePolicies rules(root, [&](std::string_view text) { told.emplace_back(text); });
  EXPECT_EQ(rules.UnusablePatternCount(), 2u);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_NE(told[0].find("\"(unclosed\""), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("missing closing parenthesis"), std::string::npos) << told[0];
  EXPECT_NE(told[1].find("\"\""), std::string::npos) << told[1];
  EXPECT_NE(told[1].find("Please specify a regular expression"), std::string::npos) << told[1];
}

TEST(SitePolicies, DefaultRulesTellNothing) {
  TAllSitesSecure root;
  root.SetDefaults();
  root.AddSite("1", "www.example.test");
  std::vector<std::string> told;
  const TSitePolicies rules(root, [&](std::string_view text) { told.emplace_back(text); });
  EXPECT_TRUE(told.empty());
}

// A rule that asks for UTF reads a subject whose invalid bytes are replaced, which the prefilter
// never scans: PCRE2 alone tries it, however plain its text, and the other rules keep the
// prefilter.
TEST(SitePolicies, UtfRulesAreLeftToPcre2) {
  TAllSitesSecure root;
  TSiteSecure& site = root.AddSite("1", "www.example.test");
  site.KeywordFilters.Clear();
  site.SqlinjectionFilters.Clear();
  site.KeywordFilters.FindOrAdd("cmd\\.exe");
  site.KeywordFilters.FindOrAdd("(*UTF)<script[^>]*>");
  site.SqlinjectionFilters.FindOrAdd("(*UTF)union");
  site.SqlinjectionFilters.FindOrAdd("union.{1,8}select");
  const TSitePolicies rules(root);
  std::string key;
  const TSitePolicy* policy = rules.Find("1", key);
  ASSERT_NE(policy, nullptr);
  ASSERT_NE(policy->prefilter, nullptr);
  EXPECT_EQ(policy->uncovered, (std::vector<uint32_t>{1, 2}));
  EXPECT_TRUE(policy->prefilter->Covers(0));
  EXPECT_TRUE(policy->prefilter->Covers(3));
}

// One look-up finds the same site the model's own walk finds, for every kind of name.
TEST(SitePolicies, FindAgreesWithTheModel) {
  TAllSitesSecure root;
  const char* stored[] = {"1", " 2", "a", "A", "12", "\xC3\xA9t\xC3\xA9"};
  for (const char* name : stored)
    root.AddSite(name, "").LockFolders.Add(std::string("/sites/") + name).Enabled = true;
  root.FindSiteName("a")->Enabled = false;  // the first of two equal keys
  root.FindSiteName("12")->KeywordFilters.FindOrAdd("only-12");
  const TSitePolicies policies(root, nullptr);
  std::string key;
  for (const char* asked : {"1", " 1 ", "\t1", "2", " 2", "a", "A", " a", "12", "13", "",
                            "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9 "}) {
    const TSiteSecure* site = root.FindSiteName(asked);
    const TSitePolicy* policy = policies.Find(asked, key);
    ASSERT_EQ(site == nullptr, policy == nullptr) << '"' << asked << '"';
    if (site == nullptr) continue;
    EXPECT_EQ(policy->enabled, site->Enabled) << asked;
    EXPECT_TRUE(policy->locks.Admits(site->LockFolders.Get(0)->Name())) << asked;
    EXPECT_EQ(policy->keywords.size(), site->KeywordFilters.Count()) << asked;
  }
}

}  // namespace
}  // namespace ivl
