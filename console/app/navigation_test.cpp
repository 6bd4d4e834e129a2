/*
 * Tests the navigation tables and helpers without a window. Hot-key suffixes and help topics run
 * as parameter tables whose cases are named by CaseName; each case's PrintTo shows its input and
 * expected result when it fails. Further tests check caption layout, the bar order of groups and
 * items, and that every menu command names an item of its own group.
 */
#include "console/app/navigation.h"

#include <ostream>

#include <gtest/gtest.h>

#include "console/texts/lang_ivlcc.h"
#include "tests/support/case_name.h"

namespace ivl {
namespace {

struct SuffixCase {
  const char* name;
  std::string defaultLang;
  std::string suffix;
};
// Lets gtest print a failing case as input and expected suffix instead of raw bytes.
void PrintTo(const SuffixCase& c, std::ostream* os) {
  *os << "\"" << c.defaultLang << "\" -> \"" << c.suffix << "\"";
}

class HotKeySuffixTest : public ::testing::TestWithParam<SuffixCase> {};

TEST_P(HotKeySuffixTest, OnlyEnglishGoesWithoutTheMark) {
  EXPECT_EQ(HotKeySuffix(GetParam().defaultLang), GetParam().suffix);
}

// Case-insensitive variants count as English; an empty language and a trailing blank do not,
// because HotKeySuffix does no trimming.
INSTANTIATE_TEST_SUITE_P(
    Table, HotKeySuffixTest,
    ::testing::Values(SuffixCase{"English", "English", ""},
                      SuffixCase{"EnglishLowerCase", "english", ""},
                      SuffixCase{"EnglishUpperCase", "ENGLISH", ""},
                      SuffixCase{"Chinese", "Chinese", "&"}, SuffixCase{"NoLanguage", "", "&"},
                      SuffixCase{"EnglishWithATrailingBlank", "English ", "&"}),
    ivl::testing::CaseName());

TEST(Navigation, TopMenuCaptionCarriesItsMarkAndThreeBlanks) {
  EXPECT_EQ(TopMenuCaption("Settings", 'S'), "Settings(&S)   ");
  // Empty text still gets the mark and the three blanks.
  EXPECT_EQ(TopMenuCaption("", 'H'), "(&H)   ");
}

struct TopicCase {
  const char* name;
  int type;
  std::optional<std::string> topic;
};
// value_or("none") prints a case that expects no topic.
void PrintTo(const TopicCase& c, std::ostream* os) {
  *os << c.type << " -> " << c.topic.value_or("none");
}

class HelpTopicTest : public ::testing::TestWithParam<TopicCase> {};

TEST_P(HelpTopicTest, EachRuleTypeHasItsTopic) {
  EXPECT_EQ(HelpTopicForRuleType(GetParam().type), GetParam().topic);
}

// -1 and 8 are the values just outside 0..kRuleTypeCount-1 and must give nullopt.
INSTANTIATE_TEST_SUITE_P(Table, HelpTopicTest,
                         ::testing::Values(TopicCase{"SqlInjection", 0, "2-7-2-1.htm"},
                                           TopicCase{"Keyword", 1, "2-7-2-2.htm"},
                                           TopicCase{"HttpMethod", 2, "2-7-2-3.htm"},
                                           TopicCase{"DirectoryTraversal", 3, "2-7-2-8.htm"},
                                           TopicCase{"EncodingAbuse", 4, "2-7-2-4.htm"},
                                           TopicCase{"BufferOverflow", 5, "2-7-2-5.htm"},
                                           TopicCase{"ShellCode", 6, "2-7-2-6.htm"},
                                           TopicCase{"LockFolder", 7, "2-7-2-7.htm"},
                                           TopicCase{"BelowTheTypes", -1, std::nullopt},
                                           TopicCase{"AboveTheTypes", 8, std::nullopt}),
                         ivl::testing::CaseName());

TEST(Navigation, GroupsAndItemsInBarOrder) {
  EXPECT_EQ(FirstItemOf(NavGroup::Configuration), kNbiRegisterSite);
  EXPECT_EQ(FirstItemOf(NavGroup::ProtectLog), kNbiLogList);
  EXPECT_EQ(FirstItemOf(NavGroup::Update), kNbiUpdateStatus);
  EXPECT_EQ(FirstItemOf(NavGroup::Help), kNbiWhatRAZ);
  // ASSERT so the following line never dereferences a null result; the all-caps name shows that
  // the lookup ignores case.
  ASSERT_NE(FindNavItem("NBIUPDATELOG"), nullptr);
  EXPECT_EQ(FindNavItem("NBIUPDATELOG")->name, kNbiUpdateLog);
  EXPECT_EQ(FindNavItem("nbiNothing"), nullptr);
  // Compares addresses, showing that the table points at the language string itself rather than
  // holding a copy.
  EXPECT_EQ(NavItems()[0].caption, &ivlcc::LID_LBAR_REGISTERSITE);
}

TEST(Navigation, OnlyReportAndChartCommandsMakeTheLogListFirst) {
  for (const MenuCommand& command : MenuCommands()) {
    const bool expected = command.item == kNbiLogPrint || command.item == kNbiChartAnalysis;
    EXPECT_EQ(command.createsLogListFirst, expected) << command.handler;
    // ASSERT ends the test before a null item would be dereferenced on the next line.
    ASSERT_NE(FindNavItem(command.item), nullptr);
    EXPECT_EQ(FindNavItem(command.item)->group, command.group) << command.handler;
  }
  // An unknown handler gives null rather than some other command.
  EXPECT_EQ(FindMenuCommand("miFeedbackClick"), nullptr);
}

}  // namespace
}  // namespace ivl
