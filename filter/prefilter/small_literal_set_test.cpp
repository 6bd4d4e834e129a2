// The small literal set finds what Hyperscan finds for the same expressions (caseless, "." any
// byte, each once): a table of cases, then the two side by side on random sets and subjects.
#include "filter/prefilter/small_literal_set.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/prefilter/literal_set_testing.h"

namespace ivl {
namespace {

using testing::ExpectFound;
using testing::Found;
using testing::HyperscanSet;
using testing::Literals;
using testing::RandomText;

TEST(SmallLiteralSet, FindsLiterals) {
  ExpectFound<TSmallLiteralSet>({
      {"at the start", {"cmd.exe"}, "cmd.exe?/c+dir", {100}},
      {"at the end", {"cmd.exe"}, "/scripts/cmd.exe", {100}},
      {"either case", {"ROOT.EXE", "script>"}, "/Root.Exe?<SCRIPT>", {100, 101}},
      {"not found", {"system32"}, "/system3/2", {}},
      {"longer than the subject", {"xp_cmdshell"}, "xp_cmd", {}},
      {"cut off at the end", {"union select"}, "1 union selec", {}},
      {"overlapping", {"ab", "bc", "abc"}, "xabcx", {100, 101, 102}},
      {"inside another", {"select", "elec"}, "SELECT", {100, 101}},
      {"once however often", {"'--"}, "a'--b'--c'--", {100}},
      {"one byte", {"'", ">"}, "a'b", {100}},
      {"one byte in either case", {"a"}, "XYZA", {100}},
      {"one byte at the very end", {"z"}, "abcZ", {100}},
      {"bytes other than letters keep their case", {"\xE9t\xE9"}, "\xC9T\xC9 \xE9T\xE9", {100}},
      {"a NUL byte", {std::string("a\0b", 3)}, std::string("xa\0bx", 5), {100}},
      {"the same literal twice", {"drop", "DROP"}, "';Drop", {100, 101}},
      {"empty subject", {"a"}, "", {}},
      {"any byte", {"cmd.exe"}, "/CMD_EXE", {100}},
      {"any byte, even a line end", {"a.b"}, "xa\nb", {100}},
      {"any byte first, and nothing before", {".xe"}, "xe", {}},
      {"any byte first, found", {".xe"}, "/exe", {100}},
      {"any byte second", {"c.d"}, "cmd", {100}},
      {"only any byte", {"."}, "z", {100}},
      {"only any byte, no subject", {"."}, "", {}},
  });
}

// Sets whose literals all begin with two known bytes, as the default rules do, are scanned sixteen
// places at a time: places on both sides of a block's edge, in the last, overlapping block and in
// subjects shorter than a block.
TEST(SmallLiteralSet, FindsLiteralsInBlocks) {
  const std::string sixteen = "0123456789abcdef";
  ExpectFound<TSmallLiteralSet>({
      {"two bytes, nothing else", {"xp"}, "XP", {100}},
      {"one byte short", {"xp"}, "x", {}},
      {"shorter than a block, at its end", {"drop"}, "';DROP", {100}},
      {"sixteen bytes, at the end", {"EF"}, sixteen, {100}},
      {"seventeen bytes, the pair across the block's edge", {"fG"}, sixteen + "g", {100}},
      {"seventeen bytes, the last byte alone", {"g!"}, sixteen + "g", {}},
      {"at the start of the second block", {"gh"}, sixteen + "ghij", {100}},
      {"in the last, overlapping block", {"union select"}, sixteen + "?id=1 UNION SELECT", {100}},
      {"before and in the overlapping block",
       {"01", "wx"},
       sixteen + sixteen.substr(0, 5) + "wx",
       {100, 101}},
      {"a place the last block sees twice, once", {"ab", "bc"}, sixteen + "abc", {100, 101}},
      {"found before the end, the rest not read", {"01"}, "01" + sixteen + sixteen, {100}},
      {"a byte that differs in bit 5 only is another byte", {"@x", "{x"}, "`x [x", {}},
      {"and so is a letter above ASCII", {"\xE9t"}, "\xC9t", {}},
      {"many pairs",
       {"aa", "bb", "cc", "dd", "ee", "ff", "gg", "hh", "ii", "jj", "kk", "ll", "mm", "nn", "oo",
        "pp"},
       sixteen + "xx pp aa",
       {100, 115}},
      {"more than eight pairs: a place only where two pairs share a bit is turned down",
       {"ab", "cd", "ef", "gh", "ij", "kl", "mn", "op", "qr"},
       std::string(16, '-') + "ar qb qr",
       {108}},
      {"more pairs than are compared at once",
       {"aa", "bb", "cc", "dd", "ee", "ff", "gg", "hh", "ii", "jj", "kk", "ll", "mm", "nn", "oo",
        "pp", "qq"},
       sixteen + "xx qq aa",
       {100, 116}},
  });
}

TEST(SmallLiteralSet, RefusesWhatItCannotHold) {
  EXPECT_THROW(TSmallLiteralSet(Literals({""})), std::invalid_argument);
  EXPECT_THROW(TSmallLiteralSet({TPrefilterLiteral{"ab", "", 1}}), std::invalid_argument);
  EXPECT_THROW(
      TSmallLiteralSet(Literals(std::vector<std::string>(TSmallLiteralSet::kMaxLiterals + 1, "a"))),
      std::invalid_argument);
}

// Random sets, each made by NewTexts, against Hyperscan on random subjects shorter than
// MaxSubject. (Hyperscan takes some milliseconds to compile a set, so each set meets many
// subjects.)
template <typename NewTexts>
void ExpectSameAsHyperscan(uint32_t seed, NewTexts newTexts, size_t maxSubject) {
  RandomText text(seed);
  for (int round = 0; round < 60; ++round) {
    const std::vector<TPrefilterLiteral> literals = Literals(newTexts(text));
    const TSmallLiteralSet set(literals);
    const HyperscanSet reference(literals);
    for (int s = 0; s < 200; ++s) {
      const std::string subject = text(text.Next() % maxSubject, false);
      ASSERT_EQ(Found(set, subject), reference.Found(subject)) << "round " << round;
    }
  }
}

TEST(SmallLiteralSet, FindsWhatHyperscanFinds) {
  ExpectSameAsHyperscan(
      20261214,
      [](RandomText& text) {
        std::vector<std::string> texts(1 + text.Next() % TSmallLiteralSet::kMaxLiterals);
        for (std::string& t : texts) t = text(1 + text.Next() % 6, true);
        return texts;
      },
      40);
}

TEST(SmallLiteralSet, FindsWhatHyperscanFindsInLongSubjects) {
  // Literals of two bytes or more with no "." in front, so that most sets are scanned in blocks.
  ExpectSameAsHyperscan(
      20261215,
      [](RandomText& text) {
        std::vector<std::string> texts(1 + text.Next() % 12);
        for (std::string& t : texts) t = text(2, false) + text(text.Next() % 5, true);
        return texts;
      },
      100);
}

}  // namespace
}  // namespace ivl
