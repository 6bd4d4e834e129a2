// A "config.dat" that another program changed after the console read it is never written over
// unseen: the console's real save paths (the rule editor's save, starting protection) show what
// changed there and which of the console's own changes are not saved, and do what was chosen.
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "console/app/config/config_test_fixture.h"
#include "console/app/config/rule_editing.h"
#include "console/app/config/site_protection.h"
#include "console/settings/guarded_files.h"
#include "console/settings/load_param.h"
#include "tests/support/case_name.h"
#include "tests/support/file_text.h"
#include "tests/support/stopped_semaphore_holder.h"

namespace ivl {
namespace {

namespace fs = std::filesystem;

class ConfigFileChangeTest : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    // On disk at the console's start: site 2 only reports.
    TAllSitesSecure disk;
    for (const char* id : {"1", "2", "3"}) {
      TSiteSecure& site = disk.AddSite(id, "");
      site.SetFilterType(ftProtect);
    }
    disk.FindSiteName("2")->SetFilterType(ftMonitor);
    disk.SaveToFile(File());
    // The console's start-up read.
    LoadParam(kWinSrv2003, servers_.get(), config_, semaphore_.get(), File(), &state_);
    ASSERT_TRUE(state_.Known());
  }
  std::string File() const { return dir_.File("config.dat"); }
  ConfigEnvironment Env() {
    ConfigEnvironment env = Environment();
    env.configFileState = &state_;
    env.resolveConflict = [this](const ConfigConflict& conflict) {
      asked_.push_back(conflict);
      return answer_;
    };
    return env;
  }
  // What another program does meanwhile (as "ivl-protect-site --site 2 --protect" does it).
  void ProtectSiteTwoOutside() {
    TAllSitesSecure disk;
    disk.LoadFromFile(File());
    disk.FindSiteName("2")->SetFilterType(ftProtect);
    disk.SaveToFile(File());
    outside_ = testing::ReadFile(File());
  }
  std::vector<fs::path> Copies() const {
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      if (entry.path().filename().string().starts_with("config.dat.other-"))
        copies.push_back(entry.path());
    return copies;
  }

  ConfigFileState state_;
  std::vector<ConfigConflict> asked_;
  ConflictAnswer answer_ = ConflictAnswer::kCancel;
  std::string outside_;
};

struct AnswerCase {
  const char* name;
  ConflictAnswer answer;
};

class ConfigFileChangeAnswerTest : public ConfigFileChangeTest,
                                   public ::testing::WithParamInterface<AnswerCase> {};

// The rule editor's save after the file changed: the question names both sides' changes, and
// each answer does what it says.
TEST_P(ConfigFileChangeAnswerTest, TheRuleEditorsSaveShowsTheChangeAndDoesWhatWasChosen) {
  RuleEditing editing(Env());
  editing.SelectSite({"1", "localhost", false});
  ASSERT_GE(editing.Add(RuleType::kKeyword, "evil"), 0);
  ProtectSiteTwoOutside();
  answer_ = GetParam().answer;

  const ActionOutcome outcome = editing.Save();

  ASSERT_EQ(asked_.size(), 1u);
  const ConfigConflict& asked = asked_[0];
  EXPECT_EQ(asked.fileChanges,
            std::vector<std::string>{"site 2: monitor only before, blocking now"});
  EXPECT_EQ(asked.unsavedChanges,
            std::vector<std::string>{"site 1: keyword pattern \"evil\" added"});
  EXPECT_NE(asked.Question().find("its unsaved changes above are dropped"), std::string::npos);
  TAllSitesSecure disk;
  disk.LoadFromFile(File());
  switch (GetParam().answer) {
    case ConflictAnswer::kCancel:
      EXPECT_FALSE(outcome.Ok());
      EXPECT_FALSE(outcome.saved);
      EXPECT_EQ(testing::ReadFile(File()), outside_);
      EXPECT_TRUE(editing.Modified()) << "the edit stays pending";
      EXPECT_TRUE(Copies().empty());
      break;
    case ConflictAnswer::kTakeIn:
      EXPECT_TRUE(outcome.takenIn);
      EXPECT_FALSE(outcome.saved);
      EXPECT_EQ(testing::ReadFile(File()), outside_);
      EXPECT_FALSE(editing.Modified());
      EXPECT_EQ(config_.FindSiteName("2")->FilterType, ftProtect);
      EXPECT_EQ(config_.FindSiteName("1")->KeywordFilters.Find("evil"), nullptr);
      EXPECT_TRUE(Copies().empty());
      break;
    case ConflictAnswer::kWriteOver: {
      EXPECT_TRUE(outcome.Ok()) << outcome.Text();
      EXPECT_TRUE(outcome.saved);
      EXPECT_NE(disk.FindSiteName("1")->KeywordFilters.Find("evil"), nullptr);
      EXPECT_EQ(disk.FindSiteName("2")->FilterType, ftMonitor);
      const std::vector<fs::path> copies = Copies();
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(testing::ReadFile(copies[0]), outside_);
      EXPECT_EQ(asked.copyName, copies[0].string());
      break;
    }
  }

  // Whatever was chosen, the next save finds the file as the console last saw it: no question.
  asked_.clear();
  if (GetParam().answer != ConflictAnswer::kCancel) {
    EXPECT_TRUE(editing.Save().Ok());
    EXPECT_TRUE(asked_.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, ConfigFileChangeAnswerTest,
                         ::testing::Values(AnswerCase{"Cancel", ConflictAnswer::kCancel},
                                           AnswerCase{"TakeIn", ConflictAnswer::kTakeIn},
                                           AnswerCase{"WriteOver", ConflictAnswer::kWriteOver}),
                         testing::CaseName());

// The walk: site 2 switched to blocking outside, then protection started for site 1 in
// the console. Taking the file in keeps site 2 blocking and still starts site 1.
TEST_F(ConfigFileChangeTest, StartingProtectionAfterAnOutsideChangeTakenInKeepsThatChange) {
  SiteProtection protection(Env());
  ProtectSiteTwoOutside();
  answer_ = ConflictAnswer::kTakeIn;
  const ActionOutcome outcome = protection.Start({"1"});
  EXPECT_TRUE(outcome.Ok()) << outcome.Text();
  EXPECT_TRUE(outcome.takenIn);
  EXPECT_TRUE(outcome.saved);
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_TRUE(asked_[0].unsavedChanges.empty());
  EXPECT_NE(asked_[0].Question().find("(nothing)"), std::string::npos);
  TAllSitesSecure disk;
  disk.LoadFromFile(File());
  EXPECT_EQ(disk.FindSiteName("2")->FilterType, ftProtect);
  EXPECT_TRUE(disk.FindSiteName("1")->Enabled);
  EXPECT_EQ(LoadOrder("1"), "CV_VORNEX");
}

// Cancelled: nothing at all changes, neither the file nor the web server.
TEST_F(ConfigFileChangeTest, StartingProtectionCancelledChangesNothing) {
  SiteProtection protection(Env());
  ProtectSiteTwoOutside();
  const ActionOutcome outcome = protection.Start({"1"});
  EXPECT_FALSE(outcome.Ok());
  EXPECT_FALSE(outcome.saved);
  EXPECT_EQ(testing::ReadFile(File()), outside_);
  EXPECT_EQ(LoadOrder("1"), "<none>");
}

// A change made while the question was open is not written over either.
TEST_F(ConfigFileChangeTest, AChangeMadeWhileTheQuestionIsOpenIsNotWrittenOver) {
  ProtectSiteTwoOutside();
  ConfigEnvironment env = Env();
  env.resolveConflict = [this](const ConfigConflict&) {
    TAllSitesSecure disk;
    disk.LoadFromFile(File());
    disk.FindSiteName("3")->Enabled = false;
    disk.SaveToFile(File());
    outside_ = testing::ReadFile(File());
    return ConflictAnswer::kWriteOver;
  };
  RuleEditing racing(env);
  racing.SelectSite({"1", "localhost", false});
  racing.Add(RuleType::kKeyword, "evil");
  const ActionOutcome outcome = racing.Save();
  EXPECT_FALSE(outcome.saved);
  EXPECT_NE(outcome.Text().find("changed by another program just now"), std::string::npos)
      << outcome.Text();
  EXPECT_EQ(testing::ReadFile(File()), outside_);
}

// Unchanged on disk: no question, and the write goes through as before.
TEST_F(ConfigFileChangeTest, AnUnchangedFileIsWrittenWithoutAQuestion) {
  RuleEditing editing(Env());
  editing.SelectSite({"1", "localhost", false});
  editing.Add(RuleType::kKeyword, "evil");
  EXPECT_TRUE(editing.Save().Ok());
  EXPECT_TRUE(asked_.empty());
  // Deleted meanwhile: that is a change too.
  fs::remove(File());
  editing.Add(RuleType::kKeyword, "worse");
  EXPECT_FALSE(editing.Save().saved);
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].fileChanges, std::vector<std::string>{"the file was deleted"});
  EXPECT_FALSE(fs::exists(File()));
}

// Another program stopped while it holds the semaphore: the save waits its bound, writes
// nothing and says which semaphore was kept, for the page's error dialog.
TEST_F(ConfigFileChangeTest, ASemaphoreKeptPastTheWaitEndsTheSaveWithNothingWritten) {
  const std::string before = testing::ReadFile(File());
  RuleEditing editing(Env());
  editing.SelectSite({"1", "localhost", false});
  editing.Add(RuleType::kKeyword, "evil");
  const testing::StoppedSemaphoreHolder other(semaphore_->Name());
  ASSERT_TRUE(other.Holding());
  const auto begin = std::chrono::steady_clock::now();
  const ActionOutcome outcome = editing.Save();
  EXPECT_LT(std::chrono::steady_clock::now() - begin,
            std::chrono::milliseconds(kConfigFileWaitMs + 5000));
  EXPECT_FALSE(outcome.saved);
  EXPECT_NE(outcome.Text().find("\"" + File() +
                                "\" was not saved: its holder did not give "
                                "the semaphore \"" +
                                semaphore_->Name() + "\" back within 5 s"),
            std::string::npos)
      << outcome.Text();
  EXPECT_TRUE(asked_.empty());
  EXPECT_EQ(testing::ReadFile(File()), before);
}

}  // namespace
}  // namespace ivl
