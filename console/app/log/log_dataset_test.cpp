/*
 * Checks the dataset, report and chart helpers against small hand-built records. Rec and Seconds
 * build records and times through ParseLogTime and IPv4ToInt, failing the test when a time does
 * not parse. Records() supplies six fixed records, and each FilterCase scores them by position.
 * Column and Pairs flatten report pages and group counts into plain vectors that compare directly.
 */
#include "console/app/log/log_dataset.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/app/log/log_chart_counts.h"
#include "console/app/log/log_report.h"
#include "core/base/rtl_object.h"
#include "tests/support/case_name.h"

namespace ivl {
namespace {

// Builds one record; the type and message defaults suit tests that care only about site, time and
// address.
TLogDataRecord Rec(const std::string& server, const std::string& time, const std::string& ip,
                   const std::string& method = "SQL injection",
                   const std::string& description = "/a") {
  TLogDataRecord record;
  record.Server = server;
  // Reports the offending text when a time fails to parse, rather than continuing silently with
  // time 0.
  EXPECT_TRUE(ParseLogTime(time, record.Time)) << time;
  // All addresses used here are well formed, so the cast sees a non-negative value.
  record.Ip = static_cast<uint32_t>(IPv4ToInt(ip));
  record.Method = method;
  record.Description = description;
  return record;
}

int64_t Seconds(const std::string& time) {
  int64_t s = 0;
  EXPECT_TRUE(ParseLogTime(time, s));
  return s;
}

TEST(LogDataset, ExportCopiesTheRowsInPageOrderWithCutTexts) {
  // The first row's time has no clock part and still reads as midnight. Its type is 25 bytes and
  // its message 300, which the asserts expect cut to 20 and 256.
  TAttackLog log;
  log.AppendLine("s |<D>| 80 |<D>| 2009-03-05 |<D>| 10.0.0.9 |<D>| " + std::string(25, 'T') +
                 " |<D>| " + std::string(300, 'd') + " |<D>| C04");
  log.AppendLine("r |<D>| 80 |<D>| 2009-03-04 23:59:59 |<D>| 10.0.0.1 |<D>| t |<D>| d |<D>| C04");
  // Records come out in row order, not time order: the row with the earlier time stays second.
  const auto records = ExportData(log, true);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Server, "s");
  EXPECT_EQ(FormatLogTime(records[0].Time), "2009-03-05 00:00:00");
  EXPECT_EQ(IntToIPv4(records[0].Ip), "10.0.0.9");
  EXPECT_EQ(records[0].Method, std::string(20, 'T'));
  EXPECT_EQ(records[0].Description.size(), 256u);
  EXPECT_EQ(records[1].Server, "r");
  // Without descriptions the field stays empty even though the row has one.
  EXPECT_TRUE(ExportData(log, false)[0].Description.empty());
}

TEST(LogDataset, CutBytesNeverSplitsACharacter) {
  EXPECT_EQ(CutBytes("abc", 20), "abc");
  // 19 bytes plus a two-byte character would end one byte past 20, so the whole character is
  // dropped.
  EXPECT_EQ(CutBytes(std::string(19, 'a') + "\xC3\xA9"
                                            "x",
                     20),
            std::string(19, 'a'));
  // With 18 bytes the two-byte character ends exactly at byte 20 and is kept; only the trailing x
  // is cut.
  EXPECT_EQ(CutBytes(std::string(18, 'a') + "\xC3\xA9"
                                            "x",
                     20),
            std::string(18, 'a') + "\xC3\xA9");
}

// One parameter of RecordFilterRules: a filter and the expected verdict for each of the six
// records.
struct FilterCase {
  std::string name;
  TRecordFilter Filter;
  std::vector<bool> Accepted;  // for each record of Records()
};
// gtest finds this through argument lookup and prints the case by name instead of its bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

std::vector<TLogDataRecord> Records() {
  return {Rec("web1", "2009-03-05 10:00:00", "10.0.0.1"),
          Rec("web1", "2009-03-05 23:59:59", "10.0.0.9"),
          Rec("web2", "2009-03-06 00:00:00", "10.0.0.10"),
          Rec("WEB2", "2009-03-05 09:59:59", "10.0.0.11"),
          Rec("web3", "2009-03-05 10:00:00", "10.255.255.255"),
          Rec("web3", "2009-03-05 10:00:00", "11.0.0.0")};
}

// Switches on only the time filter; the other filters keep their off defaults.
TRecordFilter TimeFilter(const std::string& from, const std::string& to) {
  TRecordFilter f;
  f.ByTime = true;
  f.TimeFrom = Seconds(from);
  f.TimeTo = Seconds(to);
  return f;
}
// Bounds are address numbers, so the range compares numerically, not as dotted text.
TRecordFilter IpFilter(const std::string& from, const std::string& to) {
  TRecordFilter f;
  f.ByIp = true;
  f.IpFrom = IPv4ToInt(from);
  f.IpTo = IPv4ToInt(to);
  return f;
}
// The site list is scored in order; ignoreCase selects case-insensitive name matching.
TRecordFilter SiteFilter(std::vector<TSiteChoice> sites, bool ignoreCase) {
  TRecordFilter f;
  f.BySite = true;
  f.Sites = std::move(sites);
  f.SitesIgnoreCase = ignoreCase;
  return f;
}

class RecordFilterRules : public ::testing::TestWithParam<FilterCase> {};

// Every case runs against the same six records, and Accepted[i] is the verdict for Records()[i].
TEST_P(RecordFilterRules, Accept) {
  const auto records = Records();
  for (size_t i = 0; i < records.size(); ++i)
    EXPECT_EQ(GetParam().Filter.Accept(records[i]), GetParam().Accepted[i]) << "record " << i;
}

INSTANTIATE_TEST_SUITE_P(
    LogDataset, RecordFilterRules,
    ::testing::Values(
        FilterCase{"nothing_on", TRecordFilter{}, {true, true, true, true, true, true}},
        FilterCase{"one_second_inclusive",
                   TimeFilter("2009-03-05 10:00:00", "2009-03-05 10:00:00"),
                   {true, false, false, false, true, true}},
        FilterCase{"whole_day_inclusive",
                   TimeFilter("2009-03-05 00:00:00", "2009-03-05 23:59:59"),
                   {true, true, false, true, true, true}},
        FilterCase{"addresses_as_numbers",
                   IpFilter("10.0.0.1", "10.0.0.10"),
                   {true, true, true, false, false, false}},
        FilterCase{"class_a_range",
                   IpFilter("10.0.0.0", "10.255.255.255"),
                   {true, true, true, true, true, false}},
        FilterCase{"unchecked_site",
                   SiteFilter({{"web1", true}, {"web2", false}, {"web3", true}}, false),
                   {true, true, false, true, true, true}},
        FilterCase{"unchecked_site_any_case",
                   SiteFilter({{"web1", true}, {"web2", false}, {"web3", true}}, true),
                   {true, true, false, false, true, true}},
        FilterCase{"site_not_listed_passes",
                   SiteFilter({{"web1", false}}, false),
                   {false, false, true, true, true, true}},
        FilterCase{"all_filters_together",
                   [] {
                     TRecordFilter f = TimeFilter("2009-03-05 00:00:00", "2009-03-05 23:59:59");
                     f.ByIp = true;
                     f.IpFrom = IPv4ToInt("10.0.0.0");
                     f.IpTo = IPv4ToInt("10.0.0.255");
                     f.BySite = true;
                     f.Sites = {{"web1", false}};
                     return f;
                   }(),
                   {false, false, false, true, false, false}}),
    ivl::testing::CaseName());

// Case-sensitive keeps WEB2 as a site of its own; ignoring case keeps only the first spelling,
// web2.
TEST(LogDataset, DistinctSitesInOrderOfFirstRecord) {
  EXPECT_EQ(DistinctSites(Records(), false),
            (std::vector<std::string>{"web1", "web2", "WEB2", "web3"}));
  EXPECT_EQ(DistinctSites(Records(), true), (std::vector<std::string>{"web1", "web2", "web3"}));
}

// ---- reports ----

std::vector<std::string> Column(const std::vector<TReportPage>& pages, size_t cell) {
  // Header lines contribute cell 0 in brackets, so one column shows the group headers between the
  // detail cells.
  std::vector<std::string> cells;
  for (const auto& page : pages)
    for (const auto& line : page.Lines)
      cells.push_back(line.GroupHeader ? "[" + line.Cells[0] + "]" : line.Cells[cell]);
  return cells;
}

TEST(LogReport, FullListIsInTimeOrderAndBlanksRepeatsAgainOnEveryPage) {
  const std::vector<TLogDataRecord> records = {Rec("web2", "2009-03-05 10:00:02", "10.0.0.3"),
                                               Rec("web1", "2009-03-05 10:00:00", "10.0.0.1"),
                                               Rec("web1", "2009-03-05 10:00:00", "10.0.0.2"),
                                               Rec("web1", "2009-03-05 10:00:01", "10.0.0.4"),
                                               Rec("web1", "2009-03-05 10:00:01", "10.0.0.5")};
  const auto ordered = ReportRecords(records, {}, ReportFormat::FullList, LogGroupBy::Site);
  // With three lines per page the five records split 3 + 2. The fourth starts page two and prints
  // web1 and its time in full although they repeat the line above.
  const auto pages = LayOutReport(ordered, ReportFormat::FullList, LogGroupBy::Site, 3);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(Column(pages, 0), (std::vector<std::string>{"web1", "", "", "web1", "web2"}));
  EXPECT_EQ(Column(pages, 1),
            (std::vector<std::string>{"2009-03-05 10:00:00", "", "2009-03-05 10:00:01",
                                      "2009-03-05 10:00:01", "2009-03-05 10:00:02"}));
  EXPECT_EQ(Column(pages, 2),
            (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.4", "10.0.0.5", "10.0.0.3"}));
}

TEST(LogReport, NoRecordsGiveOneEmptyPage) {
  // Even with no records there is one page, so a printer always has a page to emit.
  const auto pages = LayOutReport({}, ReportFormat::Grouped, LogGroupBy::Date, 40);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(pages[0].Lines.empty());
}

struct GroupCase {
  std::string name;
  LogGroupBy GroupBy;
  // Each case expects exactly two groups, each fitting on one page of 50.
  std::vector<std::string> Column1;  // group headers in brackets, then cell 1 of each detail line
  size_t Pages;
};
void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.name; }

class GroupedReport : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupedReport, OrderAndPageBreaks) {
  // Given out of order on purpose, so the expected columns show ReportRecords' sort.
  const std::vector<TLogDataRecord> records = {
      Rec("web2", "2009-03-06 08:00:00", "10.0.0.2", "keyword"),
      Rec("web1", "2009-03-05 14:07:09", "10.0.0.10", "SQL injection"),
      Rec("web1", "2009-03-05 09:00:00", "10.0.0.2", "keyword"),
      Rec("web2", "2009-03-05 23:59:59", "10.0.0.10", "SQL injection")};
  const auto& c = GetParam();
  const auto ordered = ReportRecords(records, {}, ReportFormat::Grouped, c.GroupBy);
  const auto pages = LayOutReport(ordered, ReportFormat::Grouped, c.GroupBy, 50);
  EXPECT_EQ(Column(pages, 1), c.Column1);
  EXPECT_EQ(pages.size(), c.Pages);
  // The group count equals the page count, and each page opening with a header shows that every
  // group started its own page.
  for (const auto& page : pages)
    EXPECT_TRUE(page.Lines.front().GroupHeader) << "every group starts a page";
}

INSTANTIATE_TEST_SUITE_P(
    LogReport, GroupedReport,
    ::testing::Values(GroupCase{"by_site_then_time",
                                LogGroupBy::Site,
                                {"[web1]", "2009-03-05 09:00:00", "2009-03-05 14:07:09", "[web2]",
                                 "2009-03-05 23:59:59", "2009-03-06 08:00:00"},
                                2},
                      GroupCase{"by_date_one_page_per_day",
                                LogGroupBy::Date,
                                {"[2009-03-05]", "web1", "web1", "web2", "[2009-03-06]", "web2"},
                                2},
                      GroupCase{"by_address_as_numbers",
                                LogGroupBy::Ip,
                                {"[10.0.0.2]", "web1", "web2", "[10.0.0.10]", "web1", "web2"},
                                2},
                      GroupCase{"by_type_then_time",
                                LogGroupBy::Type,
                                {"[SQL injection]", "web1", "web2", "[keyword]", "web1", "web2"},
                                2}),
    ivl::testing::CaseName());

TEST(LogReport, AGroupLongerThanAPageGoesOnWithoutANewHeader) {
  std::vector<TLogDataRecord> records;
  for (int i = 0; i < 5; ++i)
    records.push_back(Rec("web1", "2009-03-05 10:00:0" + std::to_string(i), "10.0.0.1"));
  // The records are already in order, so they go straight to LayOutReport. Five detail lines plus
  // one header in pages of four give the header and three lines, then two lines with no repeated
  // header.
  const auto pages = LayOutReport(records, ReportFormat::Grouped, LogGroupBy::Site, 4);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].Lines.size(), 4u);
  EXPECT_EQ(pages[1].Lines.size(), 2u);
  EXPECT_FALSE(pages[1].Lines[0].GroupHeader);
}

TEST(LogReport, CaptionsFollowTheGrouping) {
  // Grouped captions put the group's caption first and drop it from the rest. By date, the Time
  // caption gives way to the date caption.
  const std::array<std::string, 5> h = {"Site", "Time", "IP", "Type", "Msg"};
  EXPECT_EQ(ReportCaptions(h, ReportFormat::FullList, LogGroupBy::Date, "Date"), h);
  EXPECT_EQ(ReportCaptions(h, ReportFormat::Grouped, LogGroupBy::Date, "Date"),
            (std::array<std::string, 5>{"Date", "Site", "IP", "Type", "Msg"}));
  EXPECT_EQ(ReportCaptions(h, ReportFormat::Grouped, LogGroupBy::Ip, "Date"),
            (std::array<std::string, 5>{"IP", "Site", "Time", "Type", "Msg"}));
  EXPECT_EQ(ReportCaptions(h, ReportFormat::Grouped, LogGroupBy::Type, "Date"),
            (std::array<std::string, 5>{"Type", "Site", "Time", "IP", "Msg"}));
}

TEST(LogReport, FilterLinesListOnlyCheckedSites) {
  TRecordFilter f = TimeFilter("2009-03-05 10:00:00", "2009-03-06 00:00:00");
  f.BySite = true;
  f.Sites = {{"web1", true}, {"web2", false}, {"web3", true}};
  f.ByIp = true;
  f.IpFrom = IPv4ToInt("10.0.0.1");
  f.IpTo = IPv4ToInt("10.0.0.10");
  // web2 is unchecked and left out. Each listed site is followed by a space, hence the trailing
  // one.
  EXPECT_EQ(ReportFilterLines(f, {"Site", "Time", "IP", "Type", "Msg"}),
            (std::vector<std::string>{"Site: web1 web3 ",
                                      "Time: 2009-03-05 10:00:00 to 2009-03-06 00:00:00",
                                      "IP: 10.0.0.1 to 10.0.0.10"}));
}

// ---- charts ----

std::vector<std::pair<std::string, size_t>> Pairs(const std::vector<TGroupCount>& groups) {
  // Drops the Other flag so the expectations read as plain key/count pairs.
  std::vector<std::pair<std::string, size_t>> pairs;
  for (const auto& g : groups) pairs.emplace_back(g.Key, g.Count);
  return pairs;
}

// After SortByTime the 03-04 record leads, so c, its date and its address come first. b and B,
// like the two spellings of the type, fold into one group that keeps its first record's spelling.
TEST(LogChartCounts, GroupsInOrderOfFirstAppearanceIgnoringCase) {
  std::vector<TLogDataRecord> records = {
      Rec("a", "2009-03-05 14:07:09", "10.0.0.1", "SQL injection"),
      Rec("b", "2009-03-05 23:59:59", "10.0.0.2", "keyword"),
      Rec("B", "2009-03-06 00:00:00", "10.0.0.2", "sql injection"),
      Rec("c", "2009-03-04 00:00:00", "10.0.0.3", std::string(20, 'x'))};
  SortByTime(records);
  EXPECT_EQ(Pairs(CountGroups(records, {}, LogGroupBy::Type)),
            (std::vector<std::pair<std::string, size_t>>{
                {std::string(20, 'x'), 1}, {"SQL injection", 2}, {"keyword", 1}}));
  EXPECT_EQ(Pairs(CountGroups(records, {}, LogGroupBy::Date)),
            (std::vector<std::pair<std::string, size_t>>{
                {"2009-03-04", 1}, {"2009-03-05", 2}, {"2009-03-06", 1}}));
  EXPECT_EQ(Pairs(CountGroups(records, {}, LogGroupBy::Site)),
            (std::vector<std::pair<std::string, size_t>>{{"c", 1}, {"a", 1}, {"b", 2}}));
  EXPECT_EQ(Pairs(CountGroups(records, {}, LogGroupBy::Ip)),
            (std::vector<std::pair<std::string, size_t>>{
                {"10.0.0.3", 1}, {"10.0.0.1", 1}, {"10.0.0.2", 2}}));
}

TEST(LogChartCounts, PieOrdersByCountBarsKeepFirstAppearance) {
  std::vector<TLogDataRecord> records;
  const std::pair<const char*, int> groups[] = {{"x", 2}, {"y", 5}, {"z", 3}};
  int second = 0;
  for (const auto& [site, n] : groups)
    for (int i = 0; i < n; ++i) records.push_back(Rec(site, "2009-03-05 10:00:00", "10.0.0.1"));
  // Each record gets its own second, so time order matches insertion order: two x, then five y,
  // then three z.
  for (auto& r : records) r.Time += second++;
  const auto counts = CountGroups(records, {}, LogGroupBy::Site);
  EXPECT_EQ(Pairs(counts),
            (std::vector<std::pair<std::string, size_t>>{{"x", 2}, {"y", 5}, {"z", 3}}));
  // CountGroups keeps first appearance; PieOrder reorders the same counts largest first.
  EXPECT_EQ(Pairs(PieOrder(counts)),
            (std::vector<std::pair<std::string, size_t>>{{"y", 5}, {"z", 3}, {"x", 2}}));
}

TEST(LogChartCounts, AChartDrawsTheLargestGroupsAndTheRestAsOne) {
  // Counts 1, 4, 1, 4, 2, 1 in order of first appearance.
  const std::vector<TGroupCount> groups = {{"a", 1}, {"b", 4}, {"c", 1},
                                           {"d", 4}, {"e", 2}, {"f", 1}};
  // Exactly as many groups as the limit, and more room than groups, both return the groups
  // unchanged.
  EXPECT_EQ(Pairs(ChartGroups(groups, 6, "Other")), Pairs(groups)) << "within the limit";
  EXPECT_EQ(Pairs(ChartGroups(groups, 10, "Other")), Pairs(groups));
  // Limit 4 keeps the three largest, b, d and e, in their original order, and sums the rest (1 + 1
  // + 1) into Other.
  const auto four = ChartGroups(groups, 4, "Other");
  EXPECT_EQ(Pairs(four), (std::vector<std::pair<std::string, size_t>>{
                             {"b", 4}, {"d", 4}, {"e", 2}, {"Other", 3}}));
  EXPECT_TRUE(four.back().Other);
  // Of equal counts the earlier is kept.
  EXPECT_EQ(Pairs(ChartGroups(groups, 5, "Other")),
            (std::vector<std::pair<std::string, size_t>>{
                {"a", 1}, {"b", 4}, {"d", 4}, {"e", 2}, {"Other", 2}}));
  // The pie puts the rest last, however large.
  const std::vector<TGroupCount> many = {{"x", 2}, {"y", 1}, {"z", 1}, {"w", 1}};
  // Limit 2 keeps only x, and Other's 3 still goes after x's 2 in the pie.
  EXPECT_EQ(Pairs(PieOrder(ChartGroups(many, 2, "Other"))),
            (std::vector<std::pair<std::string, size_t>>{{"x", 2}, {"Other", 3}}));
  // Of the equal counts y, z and w, the earliest, y, is kept.
  EXPECT_EQ(Pairs(PieOrder(ChartGroups(many, 3, "Other"))),
            (std::vector<std::pair<std::string, size_t>>{{"x", 2}, {"y", 1}, {"Other", 2}}));
}

TEST(LogChartCounts, TheFilterDecidesWhatCounts) {
  auto records = Records();
  SortByTime(records);
  // Every site is unchecked and case is ignored, so WEB2 is rejected too and no group remains.
  TRecordFilter none = SiteFilter({{"web1", false}, {"web2", false}, {"web3", false}}, true);
  EXPECT_TRUE(CountGroups(records, none, LogGroupBy::Site).empty());
  // Five of the six records fall on the fifth and count as one date group.
  const auto day = CountGroups(records, TimeFilter("2009-03-05 00:00:00", "2009-03-05 23:59:59"),
                               LogGroupBy::Date);
  EXPECT_EQ(Pairs(day), (std::vector<std::pair<std::string, size_t>>{{"2009-03-05", 5}}));
}

}  // namespace
}  // namespace ivl
