/*
 * Exercises the core routines with GoogleTest, mostly as tables of inputs and expected results run
 * in a loop, with each failure message quoting its input. The pointer-list tests cover order,
 * duplicates, null, ownership and the recursive lock under four threads. The rest pin the edge
 * cases of integer conversion, thousands grouping, dotted IPv4 parsing, the stream helpers against
 * a memory stream, splitting and list look-up.
 */
#include "core/base/rtl_object.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ivl {
namespace {

TEST(PointerList, AddGetRemoveClear) {
  int a = 0, b = 0, c = 0;
  TPointerList list;
  EXPECT_EQ(list.Count(), 0);
  list.Clear();  // empty: nothing happens
  list.Add(&a);
  list.Add(&b);
  list.Add(&a);
  list.Add(nullptr);
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Get(-1), nullptr);
  EXPECT_EQ(list.Get(4), nullptr);
  // Index 3 is in range and holds the null that was added, so this checks a stored null rather
  // than the out-of-range path.
  EXPECT_EQ(list.Get(3), nullptr);

  list.Remove(&c);  // not there: unchanged
  EXPECT_EQ(list.Count(), 4);
  list.Remove(&a);  // only the first copy goes
  ASSERT_EQ(list.Count(), 3);
  // Once the first &a is gone, the later entries shift down by one: b, then the second copy of a.
  EXPECT_EQ(list.Get(0), &b);
  EXPECT_EQ(list.Get(1), &a);
  list.Remove(nullptr);
  EXPECT_EQ(list.Count(), 2);

  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Get(0), nullptr);
}

TEST(PointerList, NeverOwnsItsItems) {
  auto item = std::make_unique<std::string>("kept");
  {
    TPointerList list;
    list.Add(item.get());
  }  // destroyed with an item: the item stays ours (ASan would report a double free)
  EXPECT_EQ(*item, "kept");
}

TEST(PointerList, ThreadSafeListLocksRecursively) {
  TPointerList list(true);
  EXPECT_TRUE(list.ThreadSafe());
  list.Lock();
  list.Lock();
  list.Add(nullptr);  // takes the lock again on the same thread
  list.Unlock();
  list.Unlock();

  std::vector<std::thread> threads;
  static int slots[4][250];
  for (auto& row : slots) {
    threads.emplace_back([&list, &row] {
      for (int& slot : row) list.Add(&slot);
    });
  }
  for (auto& t : threads) t.join();
  // Four threads each append 250 addresses. With the one null added earlier, the count must be
  // 4*250+1 = 1001, which holds only if no concurrent append is lost.
  EXPECT_EQ(list.Count(), 1001);
  EXPECT_FALSE(TPointerList().ThreadSafe());
}

TEST(TryStrToInt, PlatformConversion) {
  const struct {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"0", true, 0},
      {"123", true, 123},
      {"  42", true, 42},
      {"+7", true, 7},
      {"-7", true, -7},
      {" -0", true, 0},
      {"007", true, 7},
      {"$1F", true, 31},
      {"x10", true, 16},
      {"X10", true, 16},
      {"0x1a", true, 26},
      {"0XFF", true, 255},
      {"-$10", true, -16},
      {"$FFFFFFFF", true, -1},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"$100000000", false, 0},
      {"", false, 0},
      {" ", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"x", false, 0},
      {"1 ", false, 0},
      {"1a", false, 0},
      {"\t1", false, 0},
      {"- 1", false, 0},
      {"$G", false, 0},
      {"1.0", false, 0},
      {"++1", false, 0},
  };
  for (const auto& c : cases) {
    // Seeded with a value no case expects, so a success that left value unwritten would fail the
    // check below.
    int32_t value = 12345;
    EXPECT_EQ(TryStrToInt(c.text, value), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
  }
  int32_t value = 0;
  // The string_view carries an embedded NUL, which counts as a non-digit, so "1\0" fails like
  // "1a".
  EXPECT_FALSE(TryStrToInt(std::string_view("1\0", 2), value));
}

TEST(Thousands, Separators) {
  const struct {
    const char* text;
    const char* sep;
    const char* expected;
  } cases[] = {
      {"1234567", ",", "1,234,567"}, {"123", ",", "123"},    {"", ",", ""},
      {"1000", ",", "1,000"},        {"-123", ",", "-,123"}, {"123456", ".", "123.456"},
      {"12345", "::", "12::345"},
  };
  // The cases cover a three-character text (unchanged), a four-character one (first separator), a
  // minus counted like a digit, the empty text and a multi-character separator.
  for (const auto& c : cases) EXPECT_EQ(InsertThousandSeparators(c.text, c.sep), c.expected);
  EXPECT_EQ(FormatThousands(1000), "1,000");
  EXPECT_EQ(FormatThousands(999), "999");
  EXPECT_EQ(FormatThousands(-1234567), "-1,234,567");
  EXPECT_EQ(FormatThousands(INT32_MIN, "."), "-2.147.483.648");
}

TEST(IPv4, Validity) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"192.168.0.1", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {" 1.2.3.4", true},
      {"$A.0x1.+3.-0", true},
      {"001.002.003.004", true},
      {"256.1.1.1", false},
      {"1.2.3", false},
      {"1..2.3", false},
      {"1.2.3.4.5", false},
      {"", false},
      {"1.2.3.4 ", false},
      {"1234.1.1.1", false},
      {"-1.2.3.4", false},
      {"1.2.3.256", false},
      {"a.b.c.d", false},
      {"1.2.3.", false},
      {".1.2.3", false},
  };
  // Each part goes through TryStrToInt, so leading blanks, hex prefixes and signs are accepted
  // ("$A.0x1.+3.-0"). A trailing blank, a four-character part or -1 is refused.
  for (const auto& c : cases) EXPECT_EQ(IsIPv4(c.text), c.valid) << '"' << c.text << '"';
}

TEST(IPv4, ParseAndConvert) {
  std::array<uint8_t, 4> bytes{9, 9, 9, 9};
  EXPECT_FALSE(ParseIPv4("1.2.3.400", bytes));
  EXPECT_EQ(bytes, (std::array<uint8_t, 4>{9, 9, 9, 9}));  // untouched on failure
  ASSERT_TRUE(ParseIPv4("10.20.30.40", bytes));
  EXPECT_EQ(bytes, (std::array<uint8_t, 4>{10, 20, 30, 40}));

  EXPECT_EQ(IPv4ToInt("255.255.255.255"), 4294967295LL);
  EXPECT_EQ(IPv4ToInt("192.168.0.1"), 0xC0A80001LL);
  EXPECT_EQ(IPv4ToInt("x"), -1);
  EXPECT_EQ(IntToIPv4(3232235521u), "192.168.0.1");
  EXPECT_EQ(IntToIPv4(0), "0.0.0.0");
  // Bytes print from index 3 down, so {1,2,3,4} reads backwards. IntToIPv4 fills index 0 with the
  // lowest byte and so prints the top byte first.
  EXPECT_EQ(BytesToIPv4({1, 2, 3, 4}), "4.3.2.1");
}

TEST(StreamHelpers, ReadExactAndCheckBytesLeft) {
  TMemoryStream stream(std::string_view("abcdef"));
  char buffer[8] = {};
  ReadExact(stream, buffer, 2);
  EXPECT_EQ(std::string(buffer, 2), "ab");
  CheckBytesLeft(stream, 4);  // exactly what is left
  try {
    CheckBytesLeft(stream, 5);
    FAIL();
  } catch (const EStreamError& e) {
    EXPECT_STREQ(e.what(), "Error read from stream");
  }
  // These counts would be negative as int32; raising here shows they stay large when compared.
  EXPECT_THROW(CheckBytesLeft(stream, 0x80000000u), EStreamError);
  EXPECT_THROW(CheckBytesLeft(stream, 0xFFFFFFFFu), EStreamError);
  EXPECT_EQ(stream.GetPosition(), 2);
  // Read returns 0 for a count of 0, which equals the count, so nothing is raised.
  ReadExact(stream, buffer, 0);
  // Four bytes remain, so a read of five comes back short and raises.
  EXPECT_THROW(ReadExact(stream, buffer, 5), EStreamError);
  stream.SetPosition(100);  // past the end: nothing is left
  EXPECT_THROW(CheckBytesLeft(stream, 1), EStreamError);
}

TEST(SplitByChar, Pieces) {
  const struct {
    const char* text;
    std::vector<std::string> expected;
  } cases[] = {
      {"a,b", {"a", "b"}}, {"a,b,", {"a", "b"}},     {",a", {"", "a"}},         {"", {}},
      {",", {""}},         {"a,,b", {"a", "", "b"}}, {" a , b", {" a ", " b"}}, {"abc", {"abc"}},
      {",,", {"", ""}},
  };
  for (const auto& c : cases) {
    // Starting from a stale entry checks that SplitByChar clears the list before adding pieces.
    std::vector<std::string> list{"stale"};
    SplitByChar(',', c.text, list);
    EXPECT_EQ(list, c.expected) << '"' << c.text << '"';
  }
}

TEST(IndexOfString, ExactAndCaseInsensitive) {
  const std::vector<std::string> list{"Default Web Site", "admin", "ÄBC", "Admin"};
  EXPECT_EQ(IndexOfString("admin", list, false), 1);
  EXPECT_EQ(IndexOfString("ADMIN", list, false), -1);
  EXPECT_EQ(IndexOfString("ADMIN", list, true), 1);
  // Case-insensitive matching must also cover a non-ASCII letter here: "äbc" has to find "ÄBC".
  EXPECT_EQ(IndexOfString("äbc", list, true), 2);
  EXPECT_EQ(IndexOfString("äbc", list, false), -1);
  EXPECT_EQ(IndexOfString("none", list, true), -1);
  EXPECT_EQ(IndexOfString("x", {}, true), -1);
}

}  // namespace
}  // namespace ivl
