/*
 * Checks the attack-log record store through its public calls. It covers how one line is split,
 * trimmed, checked and given a verdict, and how a buffer is cut into lines with any ending and
 * counted. It also covers how progress is reported and can stop a parse, and how sorting,
 * deleting, appending another log and writing back keep each record's fields and bytes. Lines are
 * built from the seven fields of kGood with one field changed per case.
 */
#include "console/app/log/attack_log.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/case_name.h"

namespace ivl {
namespace {

// Joins fields with the separator surrounded by single blanks; the first field gets no separator
// in front.
std::string Line(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? " |<D>| " : "") + fields[i];
  return line;
}

// A line of these seven fields is accepted unchanged, so each case differs from it by the one
// field it replaces.
const std::vector<std::string> kGood = {
    "web1", "80", "2009-03-05 14:07:09", "10.1.2.3", "SQL injection", "/a?id=1", "C07"};

// Returns kGood with the field at index replaced, so a case changes exactly one field.
std::vector<std::string> With(size_t index, const std::string& value) {
  std::vector<std::string> fields = kGood;
  fields[index] = value;
  return fields;
}

struct LineCase {
  std::string name;
  std::string Line;
  LineVerdict Verdict;
  // Empty for rejected cases, since only the row count is checked then.
  std::vector<std::string> Fields;  // the seven kept, when accepted
};
// Lets the test framework print a case by its name instead of by its bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineRules : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineRules, SplitAndCheck) {
  const LineCase& c = GetParam();
  TAttackLog log;
  EXPECT_EQ(log.AppendLine(c.Line), c.Verdict);
  // A line with any verdict other than Accepted must add no row.
  if (c.Verdict != LineVerdict::Accepted) {
    EXPECT_EQ(log.Size(), 0u);
    return;
  }
  ASSERT_EQ(log.Size(), 1u);
  for (size_t i = 0; i < kLogFieldCount; ++i)
    EXPECT_EQ(log.Field(0, static_cast<LogField>(i)), c.Fields[i]) << "field " << i + 1;
}

// The separator counts only with a blank on each side, so "a|<D>|b" stays one field. A leading "$"
// hex part passes as an address, and a ten-character text that is no real date is BadTime.
INSTANTIATE_TEST_SUITE_P(
    AttackLog, LineRules,
    ::testing::Values(
        LineCase{"seven_fields", Line(kGood), LineVerdict::Accepted, kGood},
        LineCase{"blanks_and_tabs_trimmed", Line(With(0, "  web1   ")) + " \t",
                 LineVerdict::Accepted, kGood},
        LineCase{"control_characters_trimmed",
                 "\x01web1\x1f |<D>| 80 |<D>| 2009-03-05 14:07:09 |<D>| 10.1.2.3 |<D>| "
                 "SQL injection |<D>| /a?id=1 |<D>| C07",
                 LineVerdict::Accepted, kGood},
        LineCase{"bare_date_padded", Line(With(2, "2009-03-05")), LineVerdict::Accepted,
                 With(2, "2009-03-05 00:00:00")},
        LineCase{"nine_fields_keep_seven", Line(kGood) + " |<D>| extra8 |<D>| extra9",
                 LineVerdict::Accepted, kGood},
        LineCase{"three_part_address", Line(With(3, "10.1.2")), LineVerdict::BadAddress, {}},
        LineCase{"address_out_of_range", Line(With(3, "300.1.2.3")), LineVerdict::BadAddress, {}},
        LineCase{"hex_address_part", Line(With(3, "$0A.1.2.3")), LineVerdict::Accepted,
                 With(3, "$0A.1.2.3")},
        LineCase{"day_first_time", Line(With(2, "05/03/2009 14:07:09")), LineVerdict::BadTime, {}},
        LineCase{"month_13", Line(With(2, "2009-13-05 10:00:00")), LineVerdict::BadTime, {}},
        LineCase{
            "ten_characters_not_a_date", Line(With(2, "2009-02-30")), LineVerdict::BadTime, {}},
        LineCase{
            "bad_address_checked_before_time", Line(With(3, "x")), LineVerdict::BadAddress, {}},
        LineCase{"four_fields_rejected",
                 "a |<D>| b |<D>| 2009-03-05 |<D>| 10.1.2.3",
                 LineVerdict::TooFewFields,
                 {}},
        LineCase{"six_fields_rejected",
                 "a |<D>| b |<D>| 2009-03-05 |<D>| 10.1.2.3 |<D>| t |<D>| d",
                 LineVerdict::TooFewFields,
                 {}},
        LineCase{"separator_without_blanks_is_text",
                 "a|<D>|b |<D>| 80 |<D>| 2009-03-05 14:07:09 |<D>| 10.1.2.3 |<D>| "
                 "t |<D>| d |<D>| C04",
                 LineVerdict::Accepted,
                 {"a|<D>|b", "80", "2009-03-05 14:07:09", "10.1.2.3", "t", "d", "C04"}},
        LineCase{"blank_line", " \t ", LineVerdict::Blank, {}},
        LineCase{"empty_last_field", Line(With(6, "")), LineVerdict::Accepted, With(6, "")}),
    ivl::testing::CaseName());

TEST(AttackLog, LoadSkipsBlankAndBadLinesAndReportsTheFirstBadOneOnce) {
  TAttackLog log;
  // Seven lines: good, empty, bad address (LF), web2 (lone CR), bad time, bad address, web3 with
  // no ending. The blank one is neither accepted nor rejected, giving 3 accepted and 3 rejected.
  const std::string bytes = Line(kGood) + "\r\n" + "\r\n" + Line(With(3, "10.1.2")) + "\n" +
                            Line(With(0, "web2")) + "\r" + Line(With(2, "05/03/2009 14:07:09")) +
                            "\r\n" + Line(With(3, "300.1.2.3")) + "\r\n" + Line(With(0, "web3"));
  const auto stats = log.AppendBytes(std::string(bytes));
  EXPECT_EQ(stats.Lines, 7u);
  EXPECT_EQ(stats.Accepted, 3u);
  EXPECT_EQ(stats.Rejected, 3u);
  ASSERT_TRUE(stats.FirstRejectedLine);
  // The third line is reported as 2, the index counting from zero, and the later bad lines do not
  // replace it.
  EXPECT_EQ(*stats.FirstRejectedLine, 2u);
  EXPECT_EQ(stats.FirstRejectedVerdict, LineVerdict::BadAddress);
  ASSERT_EQ(log.Size(), 3u);
  EXPECT_EQ(log.Column(0, 0), "web1");
  EXPECT_EQ(log.Column(1, 0), "web2");
  EXPECT_EQ(log.Column(2, 0), "web3");
  // The hidden columns keep port and code.
  EXPECT_EQ(log.Column(0, 5), "80");
  EXPECT_EQ(log.Column(0, 6), "C07");
}

TEST(AttackLog, EmptyAndBlankFilesGiveNoRowsAndNoComplaint) {
  // An empty buffer and one of only blanks, tabs and line endings both give no rows and no
  // rejected line.
  for (const std::string& bytes : {std::string(), std::string("\r\n  \r\n\t\n")}) {
    TAttackLog log;
    const auto stats = log.AppendBytes(std::string(bytes));
    EXPECT_EQ(log.Size(), 0u);
    EXPECT_FALSE(stats.FirstRejectedLine);
  }
}

TEST(AttackLog, ProgressRisesToAHundredAndCanStopTheParse) {
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes += Line(kGood) + "\r\n";
  std::vector<int> seen;
  TAttackLog log;
  // The callback sees percentages that never fall and end at 100 when it always returns true.
  auto stats = log.AppendBytes(std::string(bytes), [&](int percent) {
    seen.push_back(percent);
    return true;
  });
  EXPECT_FALSE(stats.Stopped);
  EXPECT_EQ(log.Size(), 100000u);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 100);

  TAttackLog stopped;
  // Returning false stops the parse early, so fewer than all 100000 rows are kept and Stopped is
  // set.
  stats = stopped.AppendBytes(std::string(bytes), [](int) { return false; });
  EXPECT_TRUE(stats.Stopped);
  EXPECT_LT(stopped.Size(), 100000u);
}

TEST(AttackLog, SortByColumnThenWriteKeepsThatOrderAndSevenFieldsPerLine) {
  TAttackLog log;
  log.AppendBytes(Line(With(2, "2009-03-05 14:07:09")) + "\r\n" + Line(With(2, "2009-03-04")) +
                  "\r\n" + Line(With(2, "2009-03-05 09:00:00")) + " |<D>| dropped8\r\n");
  // Column 1 is the time. Writing shows the bare date padded to midnight, the eighth field dropped
  // and each line ended with CRLF.
  log.SortByColumn(1, true);
  EXPECT_EQ(log.ToFileBytes(), Line(With(2, "2009-03-04 00:00:00")) + "\r\n" +
                                   Line(With(2, "2009-03-05 09:00:00")) + "\r\n" +
                                   Line(With(2, "2009-03-05 14:07:09")) + "\r\n");
  // The result maps each new position to the row's previous one: reversing the ascending order
  // puts old row 2 first, giving {2, 1, 0}.
  const auto order = log.SortByColumn(1, false);
  EXPECT_EQ(order, (std::vector<size_t>{2, 1, 0}));
  EXPECT_EQ(log.Column(0, 1), "2009-03-05 14:07:09");
}

TEST(AttackLog, SortIsStableForEqualTexts) {
  TAttackLog log;
  log.AppendBytes(Line(With(0, "b")) + "\n" + Line(With(0, "a")) + "\n" + Line(With(0, "b")) +
                  "\n");
  // Column 3 holds the type, which is equal for all three rows.
  log.SortByColumn(3, false);  // all equal types: order kept
  EXPECT_EQ(log.Column(0, 0), "b");
  EXPECT_EQ(log.Column(1, 0), "a");
  // Ascending by server gives a (old 1), then the two b rows in their old order 0 and 2, which
  // shows the sort is stable.
  const auto order = log.SortByColumn(0, true);
  EXPECT_EQ(order, (std::vector<size_t>{1, 0, 2}));
}

// Texts that share their first eight bytes, end inside them, or hold bytes above 127 sort as
// their bytes compare (unsigned), both ways.
TEST(AttackLog, SortOrdersTheDetailAsItsBytesCompare) {
  const std::vector<std::string> details = {"/shop/item.asp?id=9",
                                            "/shop/item.asp?id=10",
                                            "/shop",
                                            "/shop/",
                                            "caf\xC3\xA9",
                                            "cafe",
                                            "caf",
                                            "/shop/item",
                                            "",
                                            "\xFF",
                                            "/shop/item.asp?id=1"};
  TAttackLog log;
  std::string bytes;
  for (const std::string& detail : details) bytes += Line(With(5, detail)) + "\r\n";
  log.AppendBytes(std::move(bytes));
  ASSERT_EQ(log.Size(), details.size());
  std::vector<std::string> expected = details;
  // string_view comparison compares bytes as unsigned, so "\xFF" sorts after every ASCII text and
  // "" before all.
  std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    return std::string_view(a) < std::string_view(b);
  });
  for (const bool ascending : {true, false}) {
    log.SortByColumn(4, ascending);
    std::vector<std::string> got;
    for (size_t row = 0; row < log.Size(); ++row) got.emplace_back(log.Column(row, 4));
    // The descending result is reversed to compare with the same list; this works because all
    // details differ.
    if (!ascending) std::reverse(got.begin(), got.end());
    EXPECT_EQ(got, expected) << (ascending ? "ascending" : "descending");
  }
}

TEST(AttackLog, RemoveRowsAndAppendAnotherLogKeepEveryField) {
  TAttackLog log;
  log.AppendBytes(Line(With(0, "a")) + "\n" + Line(With(0, "b")) + "\n" + Line(With(0, "c")) +
                  "\n");
  // The row list is unordered and names row 2 twice, yet only rows 0 and 2 go and b stays.
  const std::vector<size_t> rows{2, 0, 2};
  log.RemoveRows(rows);
  ASSERT_EQ(log.Size(), 1u);
  EXPECT_EQ(log.Column(0, 0), "b");

  TAttackLog more;
  more.AppendBytes(Line(With(2, "2010-01-02")) + "\n");
  // One record is parsed from bytes and one added by AppendLine; both bare dates are padded when
  // the log is appended.
  more.AppendLine(Line(With(2, "2010-01-03")));
  log.Append(std::move(more));
  ASSERT_EQ(log.Size(), 3u);
  EXPECT_EQ(log.Column(1, 1), "2010-01-02 00:00:00");
  EXPECT_EQ(log.Column(2, 1), "2010-01-03 00:00:00");
  EXPECT_EQ(log.Column(1, 4), "/a?id=1");
}

TEST(AttackLog, BytesOfTheSystemCodePageArePassedThrough) {
  TAttackLog log;
  // These four bytes are all above 127 and must come back unchanged in the column and in the
  // written file.
  const std::string type = "\xAA\xBA\xA7\xF0";
  log.AppendBytes(Line(With(4, type)) + "\r\n");
  ASSERT_EQ(log.Size(), 1u);
  EXPECT_EQ(log.Column(0, 3), type);
  EXPECT_EQ(log.ToFileBytes(), Line(With(4, type)) + "\r\n");
}

}  // namespace
}  // namespace ivl

namespace ivl {
namespace {

// Every way a line may end, and lines long enough that the eight-byte scan meets each end at
// every place within a word.
TEST(AttackLog, EveryLineEndIsFoundAtEveryPlace) {
  for (const std::string end : {"\r\n", "\r", "\n"}) {
    // With pad 0 to 8 and twelve lines each one byte longer than the last, every line end falls at
    // each offset within an eight-byte word.
    for (size_t pad = 0; pad < 9; ++pad) {
      std::string bytes;
      std::vector<std::string> details;
      for (size_t i = 0; i < 12; ++i) {
        details.push_back("/a?id=" + std::string(pad + i, 'x'));
        bytes += Line(With(5, details.back())) + end;
      }
      TAttackLog log;
      const auto stats = log.AppendBytes(std::move(bytes));
      ASSERT_EQ(log.Size(), details.size()) << pad;
      EXPECT_EQ(stats.Rejected, 0u);
      for (size_t i = 0; i < details.size(); ++i)
        EXPECT_EQ(log.Field(i, LogField::Description), details[i]);
    }
  }
}

// The old limit of a field was 8,388,607 bytes: a longer one made its line fail and the next save
// dropped the record.
TEST(AttackLog, AFieldOfAnyLengthIsKeptAndWrittenBack) {
  const std::string huge(size_t{9} << 20, 'q');
  // This is 8,388,607 bytes, the old limit itself; limit + "s" below is one byte past it.
  const std::string limit((size_t{1} << 23) - 1, 'r');
  const std::string bytes = Line(kGood) + "\r\n" + Line(With(5, huge)) + "\r\n" +
                            Line(With(0, limit)) + "\r" + Line(With(5, "/after")) + "\r\n";
  TAttackLog log;
  const auto stats = log.AppendBytes(std::string(bytes));
  EXPECT_EQ(stats.Rejected, 0u);
  ASSERT_EQ(log.Size(), 4u);
  EXPECT_EQ(log.Field(1, LogField::Description), huge);
  EXPECT_EQ(log.Field(2, LogField::Server), limit);
  EXPECT_EQ(log.Field(3, LogField::Description), "/after");
  // One added by hand, then another log after this one: every field still where it was.
  EXPECT_EQ(log.AppendLine(Line(With(4, huge))), LineVerdict::Accepted);
  TAttackLog first;
  first.AppendBytes(Line(With(5, limit + "s")) + "\r\n");
  first.Append(std::move(log));
  ASSERT_EQ(first.Size(), 6u);
  EXPECT_EQ(first.Field(0, LogField::Description), limit + "s");
  EXPECT_EQ(first.Field(2, LogField::Description), huge);
  EXPECT_EQ(first.Field(5, LogField::Method), huge);
  std::string expected = Line(With(5, limit + "s")) + "\r\n";
  for (const std::string& line : {Line(kGood), Line(With(5, huge)), Line(With(0, limit)),
                                  Line(With(5, "/after")), Line(With(4, huge))})
    expected += line + "\r\n";
  EXPECT_EQ(first.ToFileBytes(), expected);
  std::string written;
  first.WriteFileBytes([&](std::string_view piece) { written += piece; });
  EXPECT_EQ(written, expected);
  // Sorting and deleting move records, not their fields.
  first.SortByColumn(4, false);
  first.RemoveRows(std::vector<size_t>{0});
  size_t longOnes = 0;
  for (size_t row = 0; row < first.Size(); ++row)
    for (const std::string_view field : first.Fields(row)) longOnes += field == huge ? 1u : 0u;
  ASSERT_EQ(first.Size(), 5u);
  EXPECT_EQ(first.Field(0, LogField::Description), huge);  // the record of limit + "s" went
  // Huge remains once as a detail and once as the method, so two fields match.
  EXPECT_EQ(longOnes, 2u);
}

}  // namespace
}  // namespace ivl
