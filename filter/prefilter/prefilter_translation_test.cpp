// The translation of PCRE2 patterns to the prefilter's expressions: each expression matches at
// least what its pattern matches, and a pattern without such a form is left to PCRE2.
#include "filter/prefilter/prefilter_translation.h"

#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/case_name.h"

namespace ivl {
namespace {

struct TranslationCase {
  const char* name;
  std::string pattern;
  std::optional<std::string> expression;  // nothing: left to PCRE2
};

void PrintTo(const TranslationCase& c, std::ostream* os) { *os << '"' << c.pattern << '"'; }

class PrefilterTranslation : public ::testing::TestWithParam<TranslationCase> {};

TEST_P(PrefilterTranslation, GivesTheSupersetForm) {
  EXPECT_EQ(PrefilterExpression(GetParam().pattern), GetParam().expression);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrefilterTranslation,
    ::testing::Values(
        TranslationCase{"DotStaysAnyByte", "CMD.EXE", "CMD.EXE"},
        TranslationCase{"QuoteAndDashesEscaped", "'--", "\\x27\\x2d\\x2d"},
        TranslationCase{"BlankEscaped", "UNION SELECT", "UNION\\x20SELECT"},
        TranslationCase{"AnchorsDropped", "^/a$", "\\x2fa"},  // anchors dropped
        TranslationCase{"WordBoundaryAndSpaces", "\\bor\\s+1\\s*=\\s*1",
                        "or[\\x09-\\x0d\\x20]+1[\\x09-\\x0d\\x20]*\\x3d[\\x09-\\x0d\\x20]*1"},
        TranslationCase{"WordClass", "xp_\\w+", "xp\\x5f[0-9A-Za-z_]+"},
        TranslationCase{"LazyRepeatSameSet", "[a-c\\d]{2,}?x",
                        "[\\x30-\\x39\\x41-\\x43\\x61-\\x63]{2,}x"},  // lazy: the same set
        TranslationCase{"PossessiveRepeatLargerSet", "[^>]*+<",
                        "[\\x00-\\x3d\\x3f-\\xff]*\\x3c"},  // possessive: a larger set
        // A negated class is written as the bytes it takes: compiled caseless, "[^a]" would not
        // take "A" where the pattern is case-sensitive.
        TranslationCase{"CaseSensitiveNegatedClass", "(?-i)x[^a]y", "x[\\x00-\\x60\\x62-\\xff]y"},
        TranslationCase{"CaselessNegatedClass", "x[^a]y", "x[\\x00-\\x40\\x42-\\x60\\x62-\\xff]y"},
        TranslationCase{"CaseSensitiveGroup", "(?-i:[^A-Z])", "(?:[\\x00-\\x40\\x5b-\\xff])"},
        TranslationCase{"CaseSensitiveToTheGroupsEnd", "(?-i:a)[^a]",
                        "(?:a)[\\x00-\\x40\\x42-\\x60\\x62-\\xff]"},  // to the group's end
        TranslationCase{"CaseSensitiveInLaterAlternatives", "((?-i)a|[^b])",
                        "(a|[\\x00-\\x61\\x63-\\xff])"},  // and its later alternatives
        TranslationCase{"EmptyCaseSensitiveGroup", "((?-i))[^b]",
                        "()[\\x00-\\x41\\x43-\\x61\\x63-\\xff]"},
        TranslationCase{"CaselessAgain", "(?-i)(?i)[^b]", "[\\x00-\\x41\\x43-\\x61\\x63-\\xff]"},
        TranslationCase{"DotAllNegatedClassOfEscapes", "(?s-i)[^\\d\\s]",
                        "[\\x00-\\x08\\x0e-\\x1f\\x21-\\x2f\\x3a-\\xff]"},
        TranslationCase{"ClassTakingNothing", "[^\\x00-\\xff]", std::nullopt},  // takes nothing
        TranslationCase{"LookaheadDropped", "(?i)a(?=b)c", "ac"},               // lookahead dropped
        TranslationCase{"NamedGroup", "(?<n>ab|cd)+", "(?:ab|cd)+"},
        TranslationCase{"AtomicGroup", "(?>a+)b", "(?:a+)b"},
        TranslationCase{"HexEscapes", "\\x41\\x{42}\\t", "AB\\x09"},
        TranslationCase{"QuotedText", "\\Q.*\\E+", "\\x2e(?:\\x2a)+"},
        TranslationCase{"RepeatWithoutALowerBound", "a{,3}",
                        std::nullopt},  // read differently by PCRE2 versions
        TranslationCase{"BackReference", "(a)\\1", std::nullopt},     // back reference
        TranslationCase{"Verbs", "(*UTF)\\x{e9}", std::nullopt},      // verbs
        TranslationCase{"ExtendedSyntax", "(?x) a b", std::nullopt},  // extended syntax
        TranslationCase{"UnicodeProperty", "\\p{L}", std::nullopt},
        TranslationCase{"PosixClass", "[[:alpha:]]", std::nullopt},
        TranslationCase{"OnlyAnAssertion", "\\b", std::nullopt},  // nothing left to match
        TranslationCase{"RepeatedAssertion", "(?=a)*b", std::nullopt},
        TranslationCase{"RepeatOfNothing", "*a", std::nullopt},
        TranslationCase{"Empty", "", std::nullopt}),
    ivl::testing::CaseName());

}  // namespace
}  // namespace ivl
