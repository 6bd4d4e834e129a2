/*
 * Holds the console's navigation as static tables (groups, items, menu commands and rule-type help
 * topics) and looks entries up in them. Each table is a function-local static built on the first
 * call and returned by reference, so pointers handed out by FindNavItem and FindMenuCommand stay
 * valid until the program ends. Captions are held as pointers into the language text table, so
 * they are read only when captions are set. All lookups are linear scans over ten entries at most.
 */
#include "console/app/navigation.h"

#include "base/ansi_text.h"
#include "console/texts/lang_ivlcc.h"

namespace ivl {

using namespace ivlcc;

const std::array<NavGroupInfo, kNavGroupCount>& NavGroups() {
  // Array order is the bar order; each entry pairs an enum value with its group name and caption
  // text.
  static const std::array<NavGroupInfo, kNavGroupCount> groups{{
      {NavGroup::Configuration, "nbgConfiguration", &LID_Setting},
      {NavGroup::ProtectLog, "nbgProtectLog", &LID_ProtectedLog},
      {NavGroup::Update, "nbgUpdate", &LID_Update},
      {NavGroup::Help, "nbgHelp", &LID_Help},
  }};
  return groups;
}

const std::array<NavItemInfo, 10>& NavItems() {
  static const std::array<NavItemInfo, 10> items{{
      {kNbiRegisterSite, NavGroup::Configuration, &LID_LBAR_REGISTERSITE},
      {kNbiSiteConfiguration, NavGroup::Configuration, &LID_ProtectedParameter},
      {kNbiLogList, NavGroup::ProtectLog, &LID_LogList},
      {kNbiLogPrint, NavGroup::ProtectLog, &LID_LogPrint},
      {kNbiChartAnalysis, NavGroup::ProtectLog, &LID_ChartAnalysis},
      {kNbiUpdateStatus, NavGroup::Update, &LID_UpdateStatus},
      {kNbiUpdateLog, NavGroup::Update, &LID_ViewUpdateHistory},
      {kNbiWhatRAZ, NavGroup::Help, &LID_WhatRAZ},
      {kNbiVersionDesc, NavGroup::Help, &LID_VersionDesc},
      {kNbiAboutCorvane, NavGroup::Help, &LID_About},
  }};
  return items;
}

// Compares with AnsiSameText, so "NBIUPDATELOG" finds nbiUpdateLog; the first match in bar order
// is returned.
const NavItemInfo* FindNavItem(std::string_view name) {
  for (const NavItemInfo& item : NavItems())
    if (AnsiSameText(item.name, name)) return &item;
  return nullptr;
}

// Because NavItems lists items group by group, the first match is the group's top item; an empty
// view comes back only for a group without items.
std::string_view FirstItemOf(NavGroup group) {
  for (const NavItemInfo& item : NavItems())
    if (item.group == group) return item.name;
  return {};
}

const std::array<MenuCommand, 10>& MenuCommands() {
  static const std::array<MenuCommand, 10> commands{{
      {"miProtectedWebsiteClick", NavGroup::Configuration, kNbiRegisterSite, false},
      {"miProtectedParameterClick", NavGroup::Configuration, kNbiSiteConfiguration, false},
      {"miLogListClick", NavGroup::ProtectLog, kNbiLogList, false},
      {"miLogPrintClick", NavGroup::ProtectLog, kNbiLogPrint, true},
      {"miChartAnalysisClick", NavGroup::ProtectLog, kNbiChartAnalysis, true},
      {"miUpdateStatusClick", NavGroup::Update, kNbiUpdateStatus, false},
      {"miUpdateHistoryClick", NavGroup::Update, kNbiUpdateLog, false},
      {"MenuHelpWhatRAZClick", NavGroup::Help, kNbiWhatRAZ, false},
      {"MenuHelpVersionDescClick", NavGroup::Help, kNbiVersionDesc, false},
      {"MenuHelpAboutClick", NavGroup::Help, kNbiAboutCorvane, false},
  }};
  return commands;
}

// Unlike FindNavItem, this comparison is exact and case-sensitive.
const MenuCommand* FindMenuCommand(std::string_view handler) {
  for (const MenuCommand& command : MenuCommands())
    if (command.handler == handler) return &command;
  return nullptr;
}

// Blanks are not trimmed, so "english" gives "" but "English " gives "&".
std::string HotKeySuffix(std::string_view defaultLang) {
  return AnsiSameText(defaultLang, "English") ? "" : "&";
}

// TopMenuCaption("Settings", 'S') builds "Settings(&S)   "; empty text still gets the mark and the
// blanks.
std::string TopMenuCaption(std::string_view text, char hotKey) {
  std::string caption(text);
  caption += "(&";
  caption += hotKey;
  caption += ")   ";
  return caption;
}

std::optional<std::string> HelpTopicForRuleType(int typeIndex) {
  static constexpr std::array<const char*, kRuleTypeCount> topics{
      "2-7-2-1.htm",  // SQL injection
      "2-7-2-2.htm",  // keywords
      "2-7-2-3.htm",  // HTTP methods
      "2-7-2-8.htm",  // directory traversal
      "2-7-2-4.htm",  // encoding abuse
      "2-7-2-5.htm",  // buffer overflow
      "2-7-2-6.htm",  // shell code
      "2-7-2-7.htm",  // allowed folders
  };
  // The check comes before the index, so -1 or 8 returns no topic instead of reading outside the
  // table; the table follows rule-type order, not topic order, so index 3 gets "2-7-2-8.htm".
  if (typeIndex < 0 || typeIndex >= kRuleTypeCount) return std::nullopt;
  return std::string(topics[static_cast<size_t>(typeIndex)]);
}

}  // namespace ivl
