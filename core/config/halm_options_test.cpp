/*
 * Tests TIVLCCOptions by writing values into a TKSTFile, saving it to a memory stream and loading
 * it back, which is the same container path real files use. The cases cover the values of a new
 * object and of Reset, the fixed defaults for missing entries, how oddly stored values are read,
 * the order and size of the thirteen saved values, and that container errors leave the object
 * unchanged.
 */
#include "core/config/halm_options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/kst_base.h"
#include "core/base/stream.h"

namespace ivl {
namespace {

// Rewinds the stream after the save so the load reads what was just written from its start.
void Load(TIVLCCOptions& options, const TKSTFile& file) {
  TMemoryStream stream;
  file.SaveToStream(stream);
  stream.SetPosition(0);
  options.LoadFromStream(stream);
}

// A new object is all zeros and false, not 750 by 485. Those values come only from Reset or from a
// load.
TEST(ConsoleOptions, NewAndReset) {
  TIVLCCOptions options;
  EXPECT_FALSE(options.CreateDebugLog || options.WindowMaximize || options.ToolBarCfg ||
               options.ToolBarSite || options.StatusBar || options.Hint);
  EXPECT_EQ(options.WindowHeight, 0);
  EXPECT_EQ(options.WindowWidth, 0);
  EXPECT_EQ(options.UpdateOptions.UpdateFrequency(), 0);
  EXPECT_EQ(options.UpdateOptions.UpdateTime(), TDateTime(0.0));

  options.CreateDebugLog = true;
  options.WindowMaximize = true;
  options.UpdateOptions.SetUpdateFrequency(TWAFUpdateOptions::kDaily);
  // Reset must not touch CreateDebugLog or the update schedule, both set just above.
  options.Reset();
  EXPECT_FALSE(options.WindowMaximize);
  EXPECT_EQ(options.WindowHeight, 485);
  EXPECT_EQ(options.WindowWidth, 750);
  EXPECT_TRUE(options.ToolBarCfg && options.ToolBarSite && options.StatusBar && options.Hint);
  EXPECT_TRUE(options.CreateDebugLog);  // not touched
  EXPECT_EQ(options.UpdateOptions.UpdateFrequency(), TWAFUpdateOptions::kDaily);
}

// The options start from Reset plus a non-default schedule. The file holds only WindowWidth, so
// every other value must fall to the load's fixed default rather than keep what was set.
TEST(ConsoleOptions, MissingValuesTakeFixedDefaults) {
  TKSTFile file;
  file.Values().WriteInteger("WindowWidth", 800);
  TIVLCCOptions options;
  options.Reset();
  options.CreateDebugLog = true;
  options.UpdateOptions.SetCheckUpdateOnProgStart(true);
  options.UpdateOptions.SetAutoCompleteUpdate(true);
  options.UpdateOptions.SetUpdateFrequency(2);
  options.UpdateOptions.SetUpdateWeek(3);
  options.UpdateOptions.SetUpdateTime(TDateTime(0.5));
  Load(options, file);
  EXPECT_EQ(options.WindowHeight, 485);
  EXPECT_EQ(options.WindowWidth, 800);
  EXPECT_FALSE(options.CreateDebugLog || options.WindowMaximize || options.ToolBarCfg ||
               options.ToolBarSite || options.StatusBar || options.Hint);
  EXPECT_FALSE(options.UpdateOptions.CheckUpdateOnProgStart());
  EXPECT_FALSE(options.UpdateOptions.AutoCompleteUpdate());
  EXPECT_EQ(options.UpdateOptions.UpdateFrequency(), 0);
  EXPECT_EQ(options.UpdateOptions.UpdateWeek(), 0);
  EXPECT_EQ(options.UpdateOptions.UpdateTime(), TDateTime(0.0));
}

// Each case writes raw entries into a fresh file, loads them into a fresh object and checks how
// they were read.
TEST(ConsoleOptions, StoredValueShapes) {
  struct Case {
    const char* what;
    void (*write)(TKSTValues&);
    void (*check)(const TIVLCCOptions&);
  };
  const std::vector<Case> cases = {
      {"weekly on Sunday",
       [](TKSTValues& v) {
         v.WriteInteger("UpdateFrequency", 2);
         v.WriteInteger("UpdateWeek", 6);
       },
       [](const TIVLCCOptions& o) {
         EXPECT_EQ(o.UpdateOptions.UpdateFrequency(), TWAFUpdateOptions::kWeekly);
         EXPECT_EQ(o.UpdateOptions.UpdateWeek(), 6);
       }},
      {"bytes keep their low eight bits",
       [](TKSTValues& v) {
         // 258 is 0x102, so its low byte is 2; -1 has low byte 0xFF, which is 255.
         v.WriteInteger("UpdateFrequency", 258);
         v.WriteInteger("UpdateWeek", -1);
       },
       [](const TIVLCCOptions& o) {
         EXPECT_EQ(o.UpdateOptions.UpdateFrequency(), 2);
         EXPECT_EQ(o.UpdateOptions.UpdateWeek(), 255);
       }},
      {"time as text reads midnight", [](TKSTValues& v) { v.WriteString("UpdateTime", "12:30"); },
       [](const TIVLCCOptions& o) { EXPECT_EQ(o.UpdateOptions.UpdateTime(), TDateTime(0.0)); }},
      {"integer as text reads 0", [](TKSTValues& v) { v.WriteString("WindowHeight", "600"); },
       [](const TIVLCCOptions& o) { EXPECT_EQ(o.WindowHeight, 0); }},
      {"booleans: only Yes, in any case",
       [](TKSTValues& v) {
         // Only the text "Yes", in any letter case, reads as true. "True" and "1" both read as
         // false.
         v.WriteString("Hint", "yEs");
         v.WriteString("StatusBar", "True");
         v.WriteString("ToolBarCfg", "1");
       },
       [](const TIVLCCOptions& o) {
         EXPECT_TRUE(o.Hint);
         EXPECT_FALSE(o.StatusBar);
         EXPECT_FALSE(o.ToolBarCfg);
       }},
  };
  // SCOPED_TRACE tags any failure with the case name, since the checks run inside shared lambdas.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKSTFile file;
    c.write(file.Values());
    TIVLCCOptions options;
    Load(options, file);
    c.check(options);
  }
}

// Sets every one of the thirteen values away from its load default, so a value that is dropped or
// misread shows up after the round trip.
TEST(ConsoleOptions, SaveAndLoadAllThirteenValues) {
  TIVLCCOptions options;
  options.CreateDebugLog = true;
  options.WindowMaximize = true;
  options.WindowHeight = 600;
  options.WindowWidth = 1000;
  options.ToolBarCfg = true;
  options.ToolBarSite = false;
  options.StatusBar = true;
  options.Hint = false;
  options.UpdateOptions.SetCheckUpdateOnProgStart(true);
  options.UpdateOptions.SetAutoCompleteUpdate(true);
  options.UpdateOptions.SetUpdateFrequency(TWAFUpdateOptions::kWeekly);
  options.UpdateOptions.SetUpdateTime(TDateTime(0.75));
  options.UpdateOptions.SetUpdateWeek(4);

  TKSTFile file;
  options.SaveToSection(file);
  // No subsections are written: all values sit directly in the root section.
  EXPECT_EQ(file.Count(), 0);
  const std::vector<std::string> order = {"CreateDebugLog",
                                          "WindowMaximize",
                                          "WindowHeight",
                                          "WindowWidth",
                                          "ToolBarCfg",
                                          "ToolBarSite",
                                          "StatusBar",
                                          "Hint",
                                          "CheckUpdateOnProgStart",
                                          "AutoCompleteUpdate",
                                          "UpdateFrequency",
                                          "UpdateTime",
                                          "UpdateWeek"};
  ASSERT_EQ(file.Values().Count(), 13);
  for (int32_t i = 0; i < 13; ++i)
    EXPECT_EQ(file.Values().Get(i)->Name, order[static_cast<size_t>(i)]);
  // UpdateFrequency is a byte in memory but is stored as a 4-byte integer. UpdateTime is stored as
  // an 8-byte float.
  EXPECT_EQ(file.Values().Find("UpdateTime")->Size(), 8);
  EXPECT_EQ(file.Values().Find("UpdateFrequency")->Size(), 4);
  // Booleans are stored as the text "Yes" or "No".
  EXPECT_EQ(file.Values().Find("WindowMaximize")->GetAsString(), "Yes");
  EXPECT_EQ(file.Values().Find("ToolBarSite")->GetAsString(), "No");

  TIVLCCOptions loaded;
  Load(loaded, file);
  EXPECT_TRUE(loaded.CreateDebugLog);
  EXPECT_TRUE(loaded.WindowMaximize);
  EXPECT_EQ(loaded.WindowHeight, 600);
  EXPECT_EQ(loaded.WindowWidth, 1000);
  EXPECT_TRUE(loaded.ToolBarCfg);
  EXPECT_FALSE(loaded.ToolBarSite);
  EXPECT_TRUE(loaded.StatusBar);
  EXPECT_FALSE(loaded.Hint);
  EXPECT_TRUE(loaded.UpdateOptions.CheckUpdateOnProgStart());
  EXPECT_TRUE(loaded.UpdateOptions.AutoCompleteUpdate());
  EXPECT_EQ(loaded.UpdateOptions.UpdateFrequency(), TWAFUpdateOptions::kWeekly);
  EXPECT_EQ(loaded.UpdateOptions.UpdateTime(), TDateTime(0.75));
  EXPECT_EQ(loaded.UpdateOptions.UpdateWeek(), 4);
}

TEST(ConsoleOptions, ContainerErrorsLeaveTheOptionsAlone) {
  TIVLCCOptions options;
  // Reset gives known values (width 750, Hint true) to compare against after the failed loads.
  options.Reset();
  EXPECT_THROW(options.LoadFromFile("/nonexistent-dir-ivl/IVLCCOpt.dat"), EFOpenError);
  // A six-byte stream that the container cannot read to its end.
  TMemoryStream truncated(std::string_view("\xFF\xFF\xFF\xFF\x02\x00", 6));
  EXPECT_THROW(options.LoadFromStream(truncated), EStreamError);
  // Neither failed load changed any field.
  EXPECT_EQ(options.WindowWidth, 750);
  EXPECT_TRUE(options.Hint);
}

}  // namespace
}  // namespace ivl
