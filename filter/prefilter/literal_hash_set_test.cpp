// The hashed literal set finds what Hyperscan finds for the same expressions (caseless, "." any
// byte, each once): a table of cases, then the two side by side on random sets and subjects, and
// a long list whose literals all begin alike.
#include "filter/prefilter/literal_hash_set.h"

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "filter/prefilter/literal_set_testing.h"

namespace ivl {
namespace {

using testing::ExpectFound;
using testing::Found;
using testing::HyperscanSet;
using testing::Literals;
using testing::RandomText;

TEST(LiteralHashSet, TakesLiteralsWithEightFixedBytesInARow) {
  const std::pair<const char*, bool> cases[] = {
      {"abcdefgh", true},   {"abcdefg", false},   {"", false},
      {"abcd.efgh", false}, {"a.bcdefghi", true}, {"....stuvwxyz..", true},
      {"system32", true},   {"cmd.exe", false},   {"union select", true},
  };
  for (const auto& [text, taken] : cases) {
    EXPECT_EQ(TLiteralHashSet::Takes(Literals({text}).front()), taken) << text;
  }
  EXPECT_FALSE(TLiteralHashSet::Takes(TPrefilterLiteral{"abcdefghij", "", 1}));  // malformed
  EXPECT_THROW(TLiteralHashSet(Literals({"abcdefg"})), std::invalid_argument);
}

TEST(LiteralHashSet, FindsLiterals) {
  ExpectFound<TLiteralHashSet>({
      {"at the start", {"system32"}, "system32/cmd", {100}},
      {"at the end", {"system32"}, "/winnt/system32", {100}},
      {"either case", {"root_exe32", "<script>"}, "/Root_Exe32?<SCRIPT>", {100, 101}},
      {"not found", {"system32"}, "/system3/2", {}},
      {"longer than the subject", {"xp_cmdshell"}, "xp_cmdsh", {}},
      {"subject shorter than a window", {"abcdefgh"}, "abcdefg", {}},
      {"cut off at the end", {"union select"}, "1 union selec", {}},
      {"cut off at the start", {"union select"}, "nion select", {}},
      {"overlapping", {"abcdefgh", "cdefghij", "abcdefghij"}, "xabcdefghijx", {100, 101, 102}},
      {"inside another", {"union select", "n select"}, "UNION SELECT", {100, 101}},
      {"once however often", {"drop table"}, "drop table;drop table;DROP TABLE", {100}},
      {"alike beginnings",
       {"exploit-kit-1", "exploit-kit-2", "exploit-kit-3"},
       "exploit-kit-2",
       {101}},
      {"alike endings",
       {"1-exploit-kit", "2-exploit-kit", "3-exploit-kit"},
       "3-exploit-kit",
       {102}},
      {"bytes other than letters keep their case",
       {"\xE9t\xE9s-\xE9t\xE9"},
       "\xC9T\xC9S-\xC9T\xC9 \xE9T\xE9S-\xE9T\xE9",
       {100}},
      {"bit 0x20 is not a case for other bytes", {"@abcdefg", "`abcdefg"}, "`ABCDEFG", {101}},
      {"a NUL byte", {std::string("abcd\0efgh", 9)}, std::string("xabcd\0efghx", 11), {100}},
      {"the same literal twice", {"drop table", "DROP TABLE"}, "';Drop Table", {100, 101}},
      {"empty subject", {"abcdefgh"}, "", {}},
      {"any byte", {"cmd.exe?/c+dir"}, "/CMD_EXE?/C+DIR", {100}},
      {"any byte, even a line end", {"ab.cdefghij"}, "xab\ncdefghij", {100}},
      {"any byte first, and nothing before", {".xe?/c+dir"}, "xe?/c+dir", {}},
      {"any byte first, found", {".xe?/c+dir"}, "/exe?/c+dir", {100}},
      {"any bytes around the window", {"..stuvwxyz.."}, "12stuvwxyz34", {100}},
      {"any bytes around the window, cut off", {"..stuvwxyz.."}, "2stuvwxyz34", {}},
      {"the window after any bytes", {"a.b.cdefghijk"}, "aXbYcdefghijk", {100}},
  });
}

// Subjects of random text and pieces of the literals: some whole, in another case, with any
// byte where a literal has ".", some cut short or with one byte changed.
std::string Subject(RandomText& text, const std::vector<std::string>& literals) {
  std::string subject;
  for (size_t pieces = text.Next() % 6; pieces > 0; --pieces) {
    subject += text(text.Next() % 8, false);
    std::string piece = literals[text.Next() % literals.size()];
    for (char& c : piece) {
      if (c == '.') c = text(1, false)[0];
      if (text.Next() % 2 == 0) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    switch (text.Next() % 4) {
      case 0: piece.resize(text.Next() % piece.size()); break;
      case 1: piece[text.Next() % piece.size()] = text(1, false)[0]; break;
      default: break;
    }
    subject += piece;
  }
  return subject;
}

TEST(LiteralHashSet, FindsWhatHyperscanFinds) {
  RandomText text(20261215);
  size_t found = 0;
  // (Hyperscan takes a while to compile a set, so each set meets many subjects.)
  for (int round = 0; round < 30; ++round) {
    std::vector<std::string> texts;
    const size_t count = 1 + text.Next() % 400;
    while (texts.size() < count) {
      std::string t = text(8 + text.Next() % 9, true);
      if (TLiteralHashSet::Takes(Literals({t}).front())) texts.push_back(t);
    }
    const std::vector<TPrefilterLiteral> literals = Literals(texts);
    const TLiteralHashSet set(literals);
    const HyperscanSet reference(literals);
    for (int s = 0; s < 300; ++s) {
      const std::string subject = Subject(text, texts);
      const std::vector<unsigned> expected = reference.Found(subject);
      ASSERT_EQ(Found(set, subject), expected) << "round " << round;
      found += expected.size();
    }
  }
  EXPECT_GT(found, 9000u) << "too few matches to compare";
}

// Twenty thousand literals with the same first twelve bytes: each found, and only it.
TEST(LiteralHashSet, LiteralsThatBeginAlikeAreEachFound) {
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; ++i) texts.push_back(fmt::format("exploit-kit-{:05}", i));
  const TLiteralHashSet set(Literals(texts));
  for (const unsigned i : {0u, 1u, 7u, 12345u, 19999u}) {
    EXPECT_EQ(Found(set, fmt::format("/a?q=EXPLOIT-KIT-{:05}&b", i)),
              std::vector<unsigned>{100u + i})
        << i;
  }
  EXPECT_EQ(Found(set, "exploit-kit-00001exploit-kit-00002"), (std::vector<unsigned>{101, 102}));
  // A subject full of literals: each found, at most as often as it occurs.
  std::string many;
  for (int pass = 0; pass < 2; ++pass) {
    for (unsigned i = 0; i < 100; ++i) many += fmt::format("exploit-kit-{:05}", i);
  }
  std::vector<unsigned> found = Found(set, many);
  std::map<unsigned, int> times;
  for (const unsigned id : found) ++times[id];
  EXPECT_EQ(times.size(), 100u);
  for (const auto& [id, n] : times) EXPECT_LE(n, 2) << id;
  EXPECT_TRUE(Found(set, "exploit-kit-2000").empty());
  EXPECT_TRUE(Found(set, "exploit_kit-00001").empty());
}

// Literals whose only window is the same: a bucket takes so many, the rest are left out for
// Hyperscan, and those taken are still found.
TEST(LiteralHashSet, LeavesOutWhatWouldCrowdABucket) {
  std::vector<std::string> texts;
  for (int i = 0; i < 20; ++i) texts.push_back(fmt::format("abcdefgh.{:02}", i));
  const TLiteralHashSet set(Literals(texts));
  EXPECT_EQ(set.size(), TLiteralHashSet::kMaxBucket);
  std::vector<size_t> leftOut;
  for (size_t i = TLiteralHashSet::kMaxBucket; i < texts.size(); ++i) leftOut.push_back(i);
  EXPECT_EQ(set.LeftOut(), leftOut);
  EXPECT_EQ(Found(set, "xABCDEFGH-07"), std::vector<unsigned>{107});
  EXPECT_TRUE(Found(set, "xABCDEFGH-19").empty());
}

}  // namespace
}  // namespace ivl
