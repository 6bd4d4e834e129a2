/*
 * Exercises SiteProtection against the fixture's web-server model and configuration. It covers
 * listing rows, the name check before a site joins the protected list, and Start and Stop writing
 * the request filter and extension into the stored web-server data and the records into
 * "config.dat". It also covers a site that vanished, a config file that cannot be written or was
 * not read whole, and a failing restart on the blocking and asynchronous paths. Each test builds
 * its own SiteProtection from the fixture's Environment(), sometimes altered first, and checks
 * results through LoadOrder, Stored and Saved.
 */
#include "console/app/config/site_protection.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/last_error.h"
#include "console/app/config/config_test_fixture.h"
#include "console/iis/filter_install.h"
#include "console/texts/lang_ivlcc.h"
#include "tests/support/case_name.h"
#include "tests/support/file_text.h"

namespace ivl {
namespace {

using testing::ReadFile;

class SiteProtectionTest : public ConfigFixture {};

// The fixture's model holds three sites, and only site 3 starts with the request filter in its
// filter list.
TEST_F(SiteProtectionTest, SitesAreRowsInTheModelsOrderWithTheFilterState) {
  SiteProtection protection(Environment());
  const std::vector<SiteListRow> rows = protection.Sites();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (SiteListRow{"1", "localhost", false}));
  EXPECT_EQ(rows[1], (SiteListRow{"2", "Shop Front", false}));
  EXPECT_EQ(rows[2], (SiteListRow{"3", "127.0.0.1", true}));
}

// Name labels the instance, comment is the site name handed to CheckMovable, and message is the
// expected suffix; PrintTo quotes the comment so failure output shows blanks in it.
struct MoveCase {
  const char* name;
  std::string comment;
  std::string message;  // after the text of LID_MsgDMNameNotExist; "" = may move
};
void PrintTo(const MoveCase& c, std::ostream* os) { *os << "\"" << c.comment << "\""; }

class MoveCheckTest : public SiteProtectionTest, public ::testing::WithParamInterface<MoveCase> {};

// The row's id "9" is not in the model, so the result here rests on the comment alone.
TEST_P(MoveCheckTest, TheSiteNameMustResolve) {
  SiteProtection protection(Environment());
  const std::string text = protection.CheckMovable({"9", GetParam().comment, false});
  if (GetParam().message.empty()) {
    EXPECT_EQ(text, "");
  } else {
    EXPECT_EQ(text, ivlcc::LID_MsgDMNameNotExist + GetParam().message);
  }
}

// A name of blanks only counts as empty, while " localhost" fails to resolve and keeps its blank
// in the message, so the name is not trimmed before the lookup.
INSTANTIATE_TEST_SUITE_P(
    Names, MoveCheckTest,
    ::testing::Values(MoveCase{"Localhost", "localhost", ""},
                      MoveCase{"LoopbackAddress", "127.0.0.1", ""},
                      MoveCase{"EmptyName", "", ":(DNS Is Empty)"},
                      MoveCase{"BlankName", "  \t", ":(DNS Is Empty)"},
                      MoveCase{"UnknownName", "Shop Front", "(Shop Front:IP Not Found)"},
                      MoveCase{"NameWithALeadingBlank", " localhost", "( localhost:IP Not Found)"}),
    ivl::testing::CaseName());

TEST_F(SiteProtectionTest, StartInstallsTheFilterEnablesTheRecordsAndSaves) {
  // Site 1 gets a disabled record first to show that Start enables an existing record, while site
  // 2 has none to show that one is made.
  config_.AddSite("1", "").Enabled = false;  // a record that exists; site 2 has none
  SiteProtection protection(Environment());
  const ActionOutcome outcome = protection.Start({"2", "1"});
  EXPECT_TRUE(outcome.Ok()) << outcome.Text();
  EXPECT_TRUE(outcome.saved);
  // Start saves but leaves the restart to the caller, so the fixture's restart counter stays at 0.
  EXPECT_EQ(restarts_, 0);  // the page restarts after it

  for (const char* site : {"1", "2"}) {
    // Each started site ends with the request filter as its whole load order, a FilterPath that
    // names the library, and one script map on ROOT.
    EXPECT_EQ(LoadOrder(site), "CV_VORNEX") << site;
    EXPECT_EQ(Stored()
                  .Find(std::string("/LM/W3SVC/") + site + "/Filters/CV_VORNEX")
                  .GetOr("FilterPath", ""),
              RequestFilterLibraryPath());
    EXPECT_EQ(
        Stored().Find(std::string("/LM/W3SVC/") + site + "/ROOT").GetList("ScriptMaps").size(), 1u)
        << site;
  }
  // Sites() reads the filter lists again, so site 2's row now shows the filter.
  EXPECT_EQ(protection.Sites()[1].filterInstalled, true);

  // Site 2 had no record: it got one as at the console's start.
  const auto saved = Saved();
  // Only sites 1 and 2 have records, so site 3 was left alone; the new record has SiteRecord's
  // defaults of 25 HTTP methods, 4 keyword filters and ftProtect.
  ASSERT_EQ(saved->Sites().Count(), 2);
  const TSiteSecure* two = saved->FindSiteName("2");
  ASSERT_NE(two, nullptr);
  EXPECT_TRUE(two->Enabled);
  EXPECT_EQ(two->FilterType, ftProtect);
  EXPECT_EQ(two->HTTPMethods.Count(), 25);
  EXPECT_EQ(two->KeywordFilters.Count(), 4);
  EXPECT_TRUE(saved->FindSiteName("1")->Enabled);
}

// Site 3 had the filter from the start and no record, so Stop both removes its filter and leaves a
// disabled record for it.
TEST_F(SiteProtectionTest, StopTakesTheFilterOutAndDisablesTheRecord) {
  SiteProtection protection(Environment());
  ASSERT_TRUE(protection.Start({"1"}).Ok());
  const ActionOutcome outcome = protection.Stop({"1", "3"});
  EXPECT_TRUE(outcome.Ok()) << outcome.Text();
  EXPECT_EQ(LoadOrder("1"), "");
  EXPECT_EQ(LoadOrder("3"), "");
  EXPECT_TRUE(Stored().Find("/LM/W3SVC/1/ROOT").GetList("ScriptMaps").empty());
  EXPECT_FALSE(Saved()->FindSiteName("1")->Enabled);
  EXPECT_FALSE(Saved()->FindSiteName("3")->Enabled);
  // Taking the filter out again (the site leaves the protected list) finds nothing to remove.
  EXPECT_TRUE(protection.RemoveFilter("1").Ok());
  // RemoveFilter succeeds on a site that has no filter and changes nothing.
  EXPECT_EQ(LoadOrder("1"), "");
}

TEST_F(SiteProtectionTest, ASiteGoneFromTheWebServerFailsClearlyAndTheOthersAreDone) {
  SiteProtection protection(Environment());
  // The web server loses site 2 while the console runs with its model.
  WriteSites(
      Site("1", "localhost", VDir("ROOT", "/srv/one")) +
      Site("3", "127.0.0.1", Filters("CV_VORNEX", "CV_VORNEX") + VDir("ROOT", "/srv/three")));
  // The model still lists site 2, but the fresh check against the web server rejects it; site 1 is
  // still done and the file is still saved.
  const ActionOutcome outcome = protection.Start({"1", "2"});
  ASSERT_EQ(outcome.errors.size(), 1u);
  EXPECT_EQ(outcome.errors[0],
            "The site 2 is no longer on the web server; nothing was changed for it.");
  EXPECT_TRUE(outcome.saved);
  EXPECT_EQ(LoadOrder("1"), "CV_VORNEX");
  // The vanished site gets no new web-server key and no record in the configuration.
  EXPECT_FALSE(Stored().Find("/LM/W3SVC/2"));  // not made again
  EXPECT_EQ(config_.FindSiteName("2"), nullptr);
  // Stop and RemoveFilter refuse the vanished site too, and an id never in the model fails as
  // well.
  EXPECT_FALSE(protection.Stop({"2"}).Ok());
  EXPECT_FALSE(protection.RemoveFilter("2").Ok());
  EXPECT_FALSE(protection.Start({"7"}).Ok());  // never in the model
}

TEST_F(SiteProtectionTest, AConfigFileThatCannotBeWrittenIsReportedAndMemoryKeepsTheChange) {
  ConfigEnvironment env = Environment();
  // A file inside a folder that does not exist cannot be created, so the save fails while the
  // record in memory stays enabled.
  env.configFileName = dir_.File("missing/config.dat");
  SiteProtection protection(env);
  const ActionOutcome outcome = protection.Start({"1"});
  EXPECT_FALSE(outcome.saved);
  ASSERT_EQ(outcome.errors.size(), 1u);
  EXPECT_NE(
      outcome.errors[0].find("\"" + env.configFileName + "\" was not saved: Cannot create file"),
      std::string::npos)
      << outcome.errors[0];
  EXPECT_NE(outcome.errors[0].find("The web service was not restarted."), std::string::npos);
  ASSERT_NE(config_.FindSiteName("1"), nullptr);
  EXPECT_TRUE(config_.FindSiteName("1")->Enabled);
  // Without the semaphore nothing is written, and that is said too.
  env = Environment();
  // A null semaphore writes nothing and creates no file, and the outcome's text says why.
  env.configSemaphore = nullptr;
  const ActionOutcome quiet = SiteProtection(env).Start({"1"});
  EXPECT_FALSE(quiet.saved);
  EXPECT_NE(quiet.Text().find("its semaphore could not be obtained"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(env.configFileName));
}

// The file holds only a few bytes and its state is marked damaged, so each Start must ask
// confirmReplace before any change.
TEST_F(SiteProtectionTest, AConfigFileNotReadWholeIsWrittenOverOnlyWhenAgreedAndAfterACopy) {
  const std::string file = dir_.File("config.dat");
  { std::ofstream(file, std::ios::binary) << "cut short"; }
  ConfigFileState state;
  state.MarkDamaged("\"" + file + "\" could not be read whole: Error read from stream");
  ConfigEnvironment env = Environment();
  env.configFileState = &state;
  std::vector<std::string> asked;
  bool agree = false;
  env.confirmReplace = [&](const std::string& question) {
    asked.push_back(question);
    return agree;
  };
  // Declined: nothing changes, neither the web server nor the file.
  ActionOutcome outcome = SiteProtection(env).Start({"1"});
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find(state.Problem()), std::string::npos) << asked[0];
  EXPECT_FALSE(outcome.saved);
  EXPECT_EQ(outcome.Text(), "\"" + file +
                                "\" was not saved and nothing was changed: it was not read whole, "
                                "and writing over it was declined.");
  // After a decline the site's load order is as before Start and the file keeps its bytes.
  EXPECT_EQ(LoadOrder("1"), "<none>");
  EXPECT_EQ(ReadFile(file), "cut short");
  // Without anyone to ask, the answer is no.
  env.confirmReplace = nullptr;
  // A null confirmReplace counts as a decline.
  EXPECT_FALSE(SiteProtection(env).Start({"1"}).saved);
  // Agreed: the copy named in the question, then the save; the file is whole from then on.
  agree = true;
  // The callback is set again because it was cleared above; agree is captured by reference and is
  // already true.
  env.confirmReplace = [&](const std::string& question) {
    asked.push_back(question);
    return agree;
  };
  outcome = SiteProtection(env).Start({"1"});
  EXPECT_TRUE(outcome.Ok()) << outcome.Text();
  EXPECT_TRUE(outcome.saved);
  EXPECT_TRUE(state.Whole());
  const std::string& question = asked.back();
  // The copy's path is taken from between the quotes that follow this phrase in the last question.
  const size_t at = question.find("The old file is kept as \"");
  ASSERT_NE(at, std::string::npos) << question;
  const size_t start = at + std::string("The old file is kept as \"").size();
  const std::string copy = question.substr(start, question.find('"', start) - start);
  EXPECT_EQ(copy.rfind(file + ".bad-", 0), 0u) << copy;
  // The copy keeps the damaged bytes, and the new file holds the one record for site 1.
  EXPECT_EQ(ReadFile(copy), "cut short");
  EXPECT_EQ(Saved()->Sites().Count(), 1);
  EXPECT_EQ(LoadOrder("1"), "CV_VORNEX");
}

TEST_F(SiteProtectionTest, AFailedRestartGivesAClearTextAlsoFromItsOwnThread) {
  ConfigEnvironment env = Environment();
  // The stub sets the time-out error and reports failure, so Restart must build its text from the
  // last error.
  env.restartWebService = [] {
    SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
    return false;
  };
  SiteProtection protection(env);
  const std::string expected =
      RestartFailedText(SysErrorMessageText(ERROR_SERVICE_REQUEST_TIMEOUT));
  EXPECT_NE(expected.find("did not restart"), std::string::npos);
  // The expected text is longer than the bare sentence because the system message is appended.
  EXPECT_GT(expected.size(), std::string("The web service W3SVC did not restart.").size());
  EXPECT_EQ(protection.Restart().Text(), expected);
  std::future<ActionOutcome> pending = protection.RestartAsync();
  // RestartAsync must finish within 10 seconds and give the same text as the blocking call.
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(pending.get().Text(), expected);
  // The fixture's own restart succeeds.
  EXPECT_TRUE(SiteProtection(Environment()).Restart().Ok());
}

TEST_F(SiteProtectionTest, TheRealRestartWithoutTheWebServiceEndsAtOnceWithAnError) {
  testing::TempDir services;
  ::setenv("IVL_SERVICE_DIR", services.path().c_str(), 1);
  ConfigEnvironment env = Environment();
  env.restartWebService = nullptr;  // RestartIISService
  const ActionOutcome outcome = SiteProtection(env).Restart();
  ::unsetenv("IVL_SERVICE_DIR");
  EXPECT_EQ(outcome.Text(), RestartFailedText(SysErrorMessageText(ERROR_SERVICE_DOES_NOT_EXIST)));
}

}  // namespace
}  // namespace ivl
