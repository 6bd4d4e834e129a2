// The bounds on what one request's pattern checks may spend: they change no verdict on the
// filter's corpora, and a request past them is counted as a match of the rule where they ran out.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "filter/compiled_pattern.h"
#include "filter/corpus/corpus.h"
#include "filter/url_decode.h"

namespace ivl {
namespace {

// Administrators' rules that backtrack much on some subjects, beside the corpora's.
const char* const kAdministratorRules[] = {
    R"(\bunion\b(?:\s|/\*.*?\*/|\(|%20|\+)*(?:all\b|distinct\b)?(?:\s|/\*.*?\*/|\()*select\b)",
    R"((?:\w+\s*)+\()",
    R"((*UTF)javascript\s*:)",
    R"((*UTF)<script[^>]*>)",
    R"((*UTF)union.{1,8}select)",
    R"((?:[\w.-]+/)*\.\./)",
    R"(<[^>]*\bon\w+\s*=)",
    R"((?:'|%27)\s*(?:or|and)\s+\S+\s*=\s*\S+)",
};

std::vector<std::string> CorpusSubjects() {
  std::vector<std::string> subjects;
  for (const corpus::BenchRequest& r : corpus::MakeCorpus(3000, 20240601)) {
    const size_t q = r.url.find('?');
    subjects.push_back(URLDecode(std::string_view(r.url).substr(0, q)));
    if (q != std::string::npos)
      subjects.push_back(URLDecode(std::string_view(r.url).substr(q + 1)));
    subjects.push_back(r.allRaw);
  }
  return subjects;
}

std::vector<std::string> CorpusRules() {
  std::vector<std::string> rules;
  for (const corpus::BenchPattern& p : corpus::MakeRegexPatterns(2000)) rules.push_back(p.pattern);
  for (const corpus::BenchPattern& p : corpus::MakePatterns(300)) rules.push_back(p.pattern);
  for (const char* p : kAdministratorRules) rules.push_back(p);
  return rules;
}

TEST(MatchLimits, ChangeNoAnswerOverTheCorpora) {
  const std::vector<std::string> subjects = CorpusSubjects();
  size_t matches = 0, checked = 0;
  for (const std::string& pattern : CorpusRules()) {
    const TCompiledPattern compiled(pattern);
    if (!compiled.Valid()) continue;
    for (const std::string& subject : subjects) {
      TPatternSubject s(subject);
      TMatchBudget bounded(TMatchLimits::Default());
      TMatchBudget unbounded(TMatchLimits::Unbounded());
      const TMatchResult was = compiled.Match(s, unbounded);
      ASSERT_EQ(compiled.Match(s, bounded), was) << pattern << " on " << subject;
      matches += was == TMatchResult::Match;
      ++checked;
    }
  }
  EXPECT_GT(matches, 1000u);
  EXPECT_GT(checked, 10'000'000u);
}

}  // namespace
}  // namespace ivl
