/*
 * Tests the load that keeps every site read whole from a damaged settings file and records what
 * went wrong. A fixture gives each test a named semaphore and a file path in a temporary runtime
 * folder. Bytes builds serialized files with a chosen number of sites, Write puts bytes on disk,
 * and SiteNames lists what a load kept. The tests cut files at chosen offsets, spoil one site's
 * value, hold the semaphore from a stopped process and name copies of a damaged file. They then
 * check the kept sites, the state's Whole and Known flags and the exact problem text.
 */
#include "console/settings/config_file_state.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/base/kst_base.h"
#include "core/base/stream.h"
#include "platform/ipc/test_support.h"
#include "tests/support/file_text.h"
#include "tests/support/stopped_semaphore_holder.h"

namespace ivl {
namespace {

class ConfigFileStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The semaphore must exist, since the load under test waits on it and the tests check its
    // count afterwards.
    semaphore_ = NamedSemaphore::Create("ivl test config state semaphore");
    ASSERT_TRUE(semaphore_);
    file_ = runtime_.Base() + "/config.dat";
  }
  // Sites "1".."Count", each with the default rules and a keyword of its own.
  static std::string Bytes(int count) {
    TAllSitesSecure config;
    config.SetDefaults();
    for (int i = 1; i <= count; ++i) {
      TSiteSecure& site = config.AddSite(std::to_string(i), "");
      site.KeywordFilters.FindOrAdd("own-keyword-" + std::to_string(i));
    }
    TMemoryStream stream;
    config.SaveToStream(stream);
    return std::string(stream.View());
  }
  // Binary mode sends the cut serialized bytes to disk unchanged, and each call replaces what the
  // file held before.
  void Write(const std::string& bytes) const { std::ofstream(file_, std::ios::binary) << bytes; }
  static std::vector<std::string> SiteNames(const TAllSitesSecure& config) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < config.Sites().Count(); ++i)
      names.push_back(config.Sites().Get(i)->SiteName());
    return names;
  }

  testing::TempRuntimeDir runtime_;
  std::unique_ptr<NamedSemaphore> semaphore_;
  std::string file_;
};

// A file cut short keeps every site read whole before the cut, with its own rules, and says
// which file and what was wrong.
TEST_F(ConfigFileStateTest, ACutFileKeepsTheSitesReadWholeBeforeTheCut) {
  const std::string whole = Bytes(3);
  // Where each site's record starts: the files of fewer sites are the same bytes up to there
  // (only the count of sites differs).
  const size_t second = Bytes(1).size();
  const size_t third = Bytes(2).size();
  struct Case {
    size_t cut;
    std::vector<std::string> kept;
  };
  // The cuts fall 40 bytes into the third record, exactly at its start, halfway through it, one
  // byte short of the end, 300 bytes into the second record, and 30 bytes in, before any site. A
  // site is kept only when its record ends before the cut.
  for (const Case& c :
       {Case{third + 40, {"1", "2"}}, Case{third, {"1", "2"}},
        Case{(third + whole.size()) / 2, {"1", "2"}}, Case{whole.size() - 1, {"1", "2"}},
        Case{second + 300, {"1"}}, Case{30, {}}}) {
    Write(whole.substr(0, c.cut));
    TAllSitesSecure config;
    ConfigFileState state;
    LoadConfigKeepingWhole(config, semaphore_.get(), file_, state);
    EXPECT_EQ(SiteNames(config), c.kept) << c.cut;
    EXPECT_FALSE(state.Whole()) << c.cut;
    // rfind at position 0 checks that the problem begins with the quoted file name and the read
    // error.
    EXPECT_EQ(state.Problem().rfind(
                  "\"" + file_ + "\" could not be read whole: Error read from stream at byte ", 0),
              0u)
        << state.Problem();
    // The second number in the message is the file's length, which here equals the cut.
    EXPECT_NE(state.Problem().find(" of " + std::to_string(c.cut) + " (the file is cut short"),
              std::string::npos)
        << state.Problem();
    // Each kept site must still carry its own keyword and its HTTP methods, so a partial read
    // neither mixes rules between sites nor loses them.
    for (int32_t i = 0; i < config.Sites().Count(); ++i) {
      const TSiteSecure& site = *config.Sites().Get(i);
      EXPECT_NE(site.KeywordFilters.Find("own-keyword-" + site.SiteName()), nullptr) << c.cut;
      EXPECT_EQ(site.HTTPMethods.Count(), 25) << c.cut;
    }
  }
  // After the six loads the count is back at one, so each load released the semaphore.
  EXPECT_EQ(semaphore_->Count(), 1);

  Write(whole);
  TAllSitesSecure config;
  ConfigFileState state;
  // A later whole read clears this earlier damage mark.
  state.MarkDamaged("earlier");
  LoadConfigKeepingWhole(config, semaphore_.get(), file_, state);
  EXPECT_TRUE(state.Whole());
  EXPECT_EQ(SiteNames(config), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(ConfigFileStateTest, AValueThatDoesNotConvertDropsItsSiteAndWhatFollows) {
  TKSTFile file;
  // The lambda writes three sites before the path is handed to LoadFromFile.
  file.LoadFromFile([&] {
    Write(Bytes(3));
    return file_;
  }());
  // The second entry of "SecureList" holds site 2. "abc" does not convert as FilterType, so the
  // load stops there, and sites 2 and 3 are dropped.
  file.FindSection("SecureList")->Get(1)->Values().WriteString("FilterType", "abc");
  file.SaveToFile(file_);
  TAllSitesSecure config;
  ConfigFileState state;
  LoadConfigKeepingWhole(config, semaphore_.get(), file_, state);
  EXPECT_EQ(SiteNames(config), (std::vector<std::string>{"1"}));
  EXPECT_NE(state.Problem().find("in the site 2, which was not kept."), std::string::npos)
      << state.Problem();
  EXPECT_NE(state.Problem().find("The 1 site read whole before it were kept"), std::string::npos)
      << state.Problem();
}

// The console's start while another program, stopped, keeps the semaphore: after the wait the
// file counts as not read whole (nothing of it known), so no save writes over it unasked.
TEST_F(ConfigFileStateTest, ASemaphoreKeptPastTheWaitLeavesTheFileUnreadAndNotWhole) {
  Write(Bytes(2));
  // Another process, stopped while it holds the same named semaphore, makes the load wait its full
  // bound.
  const testing::StoppedSemaphoreHolder other(semaphore_->Name());
  ASSERT_TRUE(other.Holding());
  TAllSitesSecure config;
  ConfigFileState state;
  LoadConfigKeepingWhole(config, semaphore_.get(), file_, state);
  EXPECT_TRUE(SiteNames(config).empty());
  // Nothing was read, so the state has no record of the file that a later save could compare
  // against.
  EXPECT_FALSE(state.Known());
  EXPECT_FALSE(state.Whole());
  EXPECT_TRUE(state.Problem().starts_with("\"" + file_ +
                                          "\" was not read: its holder did not give the "
                                          "semaphore \"" +
                                          semaphore_->Name() + "\" back within 5 s."))
      << state.Problem();
}

TEST_F(ConfigFileStateTest, TheCopyOfADamagedFileHasANameOfItsOwn) {
  Write("damaged");
  const std::time_t when = 1700000000;
  // The name depends only on the file and the time; the test checks just its prefix.
  const std::string first = DamagedCopyName(file_, when);
  EXPECT_EQ(first.rfind(file_ + ".bad-20", 0), 0u) << first;
  KeepDamagedCopy(file_, first);
  EXPECT_EQ(testing::ReadFile(first), "damaged");
  // While the first copy exists, the same time gives that name with "-2" appended.
  const std::string second = DamagedCopyName(file_, when);
  EXPECT_EQ(second, first + "-2");
  KeepDamagedCopy(file_, second);
  EXPECT_THROW(KeepDamagedCopy(file_, first), EFCreateError);  // never over another copy
}

}  // namespace
}  // namespace ivl
