// The console's navigation: four groups of pages in a fixed order, the menu commands that open
// them, the hot-key rules of the captions and the help topic of each rule type. Plain data, so the
// window only shows it and tests read it without a window.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ivl {

enum class NavGroup { Configuration = 0, ProtectLog = 1, Update = 2, Help = 3 };
inline constexpr int kNavGroupCount = 4;

// Item names; a page is registered under its item's name.
inline constexpr std::string_view kNbiRegisterSite = "nbiRegisterSite";
inline constexpr std::string_view kNbiSiteConfiguration = "nbiSiteConfiguration";
inline constexpr std::string_view kNbiLogList = "nbiLogList";
inline constexpr std::string_view kNbiLogPrint = "nbiLogPrint";
inline constexpr std::string_view kNbiChartAnalysis = "nbiChartAnalysis";
inline constexpr std::string_view kNbiUpdateStatus = "nbiUpdateStatus";
inline constexpr std::string_view kNbiUpdateLog = "nbiUpdateLog";
inline constexpr std::string_view kNbiWhatRAZ = "nbiWhatRAZ";
inline constexpr std::string_view kNbiVersionDesc = "nbiVersionDesc";
inline constexpr std::string_view kNbiAboutCorvane = "nbiAboutCorvane";

struct NavGroupInfo {
  NavGroup group;
  std::string_view name;       // "nbgConfiguration" ...
  const std::string* caption;  // text of the console table, read when captions are set
};

struct NavItemInfo {
  std::string_view name;
  NavGroup group;
  const std::string* caption;
};

// Groups in bar order.
const std::array<NavGroupInfo, kNavGroupCount>& NavGroups();
// Items in bar order (group by group, items in group order).
const std::array<NavItemInfo, 10>& NavItems();
// The item whose name equals Name ignoring case; null when none.
const NavItemInfo* FindNavItem(std::string_view name);
// The first item of a group (the page a click on the group header opens).
std::string_view FirstItemOf(NavGroup group);

// Menu commands: each opens its group, then its item. The log report and chart commands create
// the log list first, because those pages copy its rows.
struct MenuCommand {
  std::string_view handler;  // "miLogPrintClick" ...
  NavGroup group;
  std::string_view item;
  bool createsLogListFirst;
};
const std::array<MenuCommand, 10>& MenuCommands();
const MenuCommand* FindMenuCommand(std::string_view handler);

// "&" after every menu item below the top level, unless the default language is English
// (compared ignoring case).
std::string HotKeySuffix(std::string_view defaultLang);
// A top-level menu caption: text, its hot-key mark ("(&S)") and three blanks.
std::string TopMenuCaption(std::string_view text, char hotKey);

// The help topic of the rule editor's rule type (0 SQL injection ... 7 allowed folders); none for
// any other index.
std::optional<std::string> HelpTopicForRuleType(int typeIndex);
inline constexpr int kRuleTypeCount = 8;

}  // namespace ivl
