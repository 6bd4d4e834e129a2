/*
 * Tests trimming, case mapping by code point, case-ignoring comparison and ASCII-only equality
 * through the public functions, each against literal expected texts. The one piece of shared state
 * is the process locale, which one test changes and then restores.
 */
#include "base/ansi_text.h"

#include <locale.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ivl {
namespace {

TEST(Trim, CutsControlsAndBlanks) {
  // IsBlank cuts every byte up to 0x20, so the trailing \x01 and \x20 go along with the tab, CR
  // and LF.
  EXPECT_EQ(Trim("  \t\r\n a b \x01\x20"), "a b");
  EXPECT_EQ(Trim(""), "");
  EXPECT_EQ(Trim(" \x1F "), "");
  EXPECT_EQ(TrimLeft("  x  "), "x  ");
  EXPECT_EQ(TrimRight("  x  "), "  x");
  // DEL is 0x7F, above 0x20, and the bytes are compared as unsigned, so 0xA0 is not counted as
  // blank either.
  EXPECT_EQ(Trim("\x7F x \xC2\xA0"), "\x7F x \xC2\xA0");  // DEL and non-ASCII stay
}

TEST(CaseMapping, ByCodePoint) {
  const struct {
    const char* lower;
    const char* upper;
  } cases[] = {
      {"abc xyz 09", "ABC XYZ 09"},
      {"größe", "GRÖßE"},  // ß has no single upper-case letter
      {"éàü", "ÉÀÜ"},
      {"привет", "ПРИВЕТ"},
      {"αβγ", "ΑΒΓ"},
      {"中文", "中文"},
      {"😀", "😀"},
  };
  // Each pair is checked in both directions, so lower-casing the upper form must give back the
  // lower text exactly.
  for (const auto& c : cases) {
    EXPECT_EQ(AnsiUpperCase(c.lower), c.upper) << c.lower;
    EXPECT_EQ(AnsiLowerCase(c.upper), c.lower);
  }
}

// Plain ASCII goes eight bytes at a time: every byte, at every place in a word and every length,
// and text that turns out not to be ASCII only after some words.
TEST(CaseMapping, AsciiInEveryPlace) {
  std::string all;
  for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  // Starting at offsets 0 to 15 puts each byte at each of the eight places in a word. Lengths from
  // 0 upward cover both the word loop and every tail of 0 to 7 bytes.
  for (size_t from = 0; from < 16; ++from) {
    for (size_t length = 0; from + length <= all.size(); ++length) {
      const std::string text = all.substr(from, length);
      std::string wantUpper, wantLower;
      for (const char c : text) wantUpper += upper(c), wantLower += lower(c);
      ASSERT_EQ(AnsiUpperCase(text), wantUpper) << from << " " << length;
      ASSERT_EQ(AnsiLowerCase(text), wantLower) << from << " " << length;
    }
  }
  // "/srv/www/sites/caf" is 18 bytes, so two whole words are stored before the third word holds
  // 0xC3. MapAsciiInto then returns false, and MapTextInto clears Out and starts again from the
  // beginning.
  EXPECT_EQ(AnsiUpperCase("/srv/www/sites/caf\xC3\xA9/index.htm"),
            "/SRV/WWW/SITES/CAF\xC3\x89/INDEX.HTM");
  // The 16 ASCII bytes fill two words exactly, so the non-ASCII byte at index 16 is caught by the
  // one-byte tail loop instead.
  EXPECT_EQ(AnsiLowerCase("ABCDEFGHIJKLMNOP\xC3\x89"), "abcdefghijklmnop\xC3\xA9");
  std::string into = "left over from before, longer than what comes";
  // MapAsciiInto resizes Out to the text's 5 bytes, which drops the longer leftover.
  AnsiUpperCaseInto("short", into);
  EXPECT_EQ(into, "SHORT");
  AnsiUpperCaseInto("abcdefgh\xFFijk", into);
  EXPECT_EQ(into, "ABCDEFGH\xFFIJK");
}

TEST(CaseMapping, InvalidBytesAreKept) {
  // The expected text upper-cases ASCII letters only, because every non-ASCII byte here decodes as
  // kInvalid and is copied unchanged.
  const std::string cases[] = {
      std::string("a\xFF") + "b",  // never valid
      "\xC3",                      // cut-off sequence
      "\xC0\xAF",                  // overlong '/'
      "\xED\xA0\x80",              // surrogate
      "\xF4\x90\x80\x80",          // past U+10FFFF
      "\x80x",                     // stray continuation
      std::string("a\0b", 3),
  };
  for (const auto& text : cases) {
    std::string expected = text;
    for (char& c : expected)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    EXPECT_EQ(AnsiUpperCase(text), expected);
  }
  // DecodeAt gives the invalid byte a length of 1, so decoding picks up again at the very next
  // sequence.
  EXPECT_EQ(AnsiUpperCase("\xC3\xA9\xFF\xC3\xA9"), "\xC3\x89\xFF\xC3\x89");
}

TEST(CaseMapping, IndependentOfTheGlobalLocale) {
  // Tests never change the process locale elsewhere; this one puts it back.
  const char* previous = ::setlocale(LC_ALL, nullptr);
  // The result is copied because a later setlocale call may overwrite the string that setlocale
  // returned.
  const std::string saved = previous != nullptr ? previous : "C";
  ::setlocale(LC_ALL, "C");
  // Utf8Locale uses its own newlocale tables, so a global "C" locale does not stop the mapping.
  EXPECT_EQ(AnsiUpperCase("é"), "É");
  EXPECT_TRUE(AnsiSameText("Ä", "ä"));
  ::setlocale(LC_ALL, saved.c_str());
}

TEST(CompareText, IgnoresCaseByCodePoint) {
  EXPECT_TRUE(AnsiSameText("Default Web Site", "DEFAULT web site"));
  EXPECT_TRUE(AnsiSameText("ÄÖÜ", "äöü"));
  EXPECT_TRUE(AnsiSameText("", ""));
  EXPECT_FALSE(AnsiSameText("a", "a "));
  // KeyAt keys an invalid byte as 0x110000 plus the byte, which is above every code point.
  EXPECT_FALSE(AnsiSameText("\xE9", "\xC3\xA9"));  // a raw byte never equals a character
  // Two equal invalid bytes get the same key, 0x110000 + 0xFF, so they compare equal.
  EXPECT_TRUE(AnsiSameText("\xFF", "\xFF"));
  EXPECT_EQ(AnsiCompareText("abc", "ABD"), -1);
  EXPECT_EQ(AnsiCompareText("b", "A"), 1);
  EXPECT_EQ(AnsiCompareText("ab", "AB"), 0);
  EXPECT_LT(AnsiCompareText("ab", "abc"), 0);
  EXPECT_GT(AnsiCompareText("abc", "AB"), 0);
  EXPECT_LT(AnsiCompareText("z", "é"), 0);
  // ASCII and other characters mixed in one text, on either side.
  EXPECT_TRUE(AnsiSameText("get-é-Site", "GET-É-sITE"));
  EXPECT_FALSE(AnsiSameText("a", "ä"));
  // Keys follow code point order, not the alphabet: É is 0xC9, which is above 'Z' at 0x5A.
  EXPECT_GT(AnsiCompareText("é", "Z"), 0);
  EXPECT_EQ(AnsiCompareText("xÄy", "XäY"), 0);
  // Ä and ä give the same key, and then 'A' (0x41) is below 'B' (0x42).
  EXPECT_LT(AnsiCompareText("xÄa", "XäB"), 0);
}

TEST(CompareText, AsciiOnly) {
  EXPECT_TRUE(SameTextAscii("Content-Length", "content-length"));
  EXPECT_FALSE(SameTextAscii("é", "É"));
  EXPECT_FALSE(SameTextAscii("ab", "abc"));
  // '[' and '{' differ only by 0x20, but AsciiUpper changes a to z alone, so they stay unequal.
  EXPECT_FALSE(SameTextAscii("[", "{"));
}

// Eight threads race on the first call into Utf8Locale's static. Each thread writes only its own
// slot of ok, and every slot is read only after all threads are joined.
TEST(CaseMapping, ManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&ok, t] {
      int good = 0;
      for (int i = 0; i < 200; ++i) good += AnsiUpperCase("straße é") == "STRAßE É";
      ok[static_cast<size_t>(t)] = good;
    });
  }
  for (auto& th : threads) th.join();
  for (int good : ok) EXPECT_EQ(good, 200);
}

}  // namespace
}  // namespace ivl
