/*
 * Tests the guarded load and save functions of the settings files. Each test gets a named
 * semaphore and a config path in a temporary runtime folder. The tests check that the semaphore's
 * count is back at one after every call, including calls that raise, and that a null semaphore
 * makes the calls do nothing. A stopped process holding the semaphore must make each call wait its
 * bound and then raise ESettingsFileBusy with a fixed text. Writes cut short by a file size limit,
 * or blocked by a folder, must leave the previous file as it was with no ".new" file beside it.
 */
#include "console/settings/guarded_files.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "platform/ipc/test_support.h"
#include "tests/support/case_name.h"
#include "tests/support/file_text.h"
#include "tests/support/stopped_semaphore_holder.h"

namespace ivl {
namespace {

class GuardedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    semaphore_ = NamedSemaphore::Create("ivl test guard semaphore");
    ASSERT_TRUE(semaphore_);
    file_ = runtime_.Base() + "/config.dat";
  }
  testing::TempRuntimeDir runtime_;
  std::unique_ptr<NamedSemaphore> semaphore_;
  std::string file_;
};

TEST_F(GuardedFilesTest, SaveAndLoadUnderTheSemaphore) {
  TAllSitesSecure config;
  config.AddSite("1", "demo");
  SaveConfigFile(config, semaphore_.get(), file_);
  // A count of one after the save shows the hold was released; the same is checked after the load.
  EXPECT_EQ(semaphore_->Count(), 1);
  TAllSitesSecure back;
  LoadConfigGuarded(back, semaphore_.get(), file_);
  EXPECT_EQ(semaphore_->Count(), 1);
  ASSERT_EQ(back.Sites().Count(), 1);
  EXPECT_EQ(back.Sites().Get(0)->SiteName(), "1");

  TIVLCCOptions options;
  options.UpdateOptions.SetUpdateFrequency(2);
  const std::string optionFile = runtime_.Base() + "/IVLCCOpt.dat";
  // The options file is saved under the same semaphore here; only the function and the file
  // differ.
  SaveOptionsGuarded(options, semaphore_.get(), optionFile);
  TIVLCCOptions read;
  read.LoadFromFile(optionFile);
  EXPECT_EQ(read.UpdateOptions.UpdateFrequency(), 2);
}

TEST_F(GuardedFilesTest, WithoutTheSemaphoreNothingHappens) {
  TAllSitesSecure config;
  config.AddSite("1", "demo");
  // With a null semaphore both saves return without writing, so the file is still absent
  // afterwards.
  SaveConfigFile(config, nullptr, file_);
  SaveOptionsGuarded(TIVLCCOptions(), nullptr, file_);
  EXPECT_FALSE(std::filesystem::exists(file_));
  // The file is written directly; the null-semaphore load then leaves the configuration empty even
  // though the file exists.
  config.SaveToFile(file_);
  TAllSitesSecure back;
  LoadConfigGuarded(back, nullptr, file_);
  EXPECT_EQ(back.Sites().Count(), 0);
}

TEST_F(GuardedFilesTest, TheSemaphoreIsReleasedWhenTheFileOperationRaises) {
  TAllSitesSecure config;
  // The missing folder makes the write raise inside the hold, and the count afterwards shows the
  // hold was released anyway.
  EXPECT_ANY_THROW(
      SaveConfigFile(config, semaphore_.get(), runtime_.Base() + "/missing/dir/config.dat"));
  EXPECT_EQ(semaphore_->Count(), 1);
  std::ofstream(file_) << "not a settings file";
  // A file that is not a settings file makes the load raise, and so does the missing file below.
  EXPECT_ANY_THROW(LoadConfigGuarded(config, semaphore_.get(), file_));
  EXPECT_EQ(semaphore_->Count(), 1);
  EXPECT_ANY_THROW(LoadConfigGuarded(config, semaphore_.get(), runtime_.Base() + "/none.dat"));
  EXPECT_EQ(semaphore_->Count(), 1);
}

TEST_F(GuardedFilesTest, SaveReportsWhetherItActed) {
  TAllSitesSecure config;
  EXPECT_TRUE(SaveConfigFile(config, semaphore_.get(), file_));
  // False means nothing was done rather than a failure, and no file appears.
  EXPECT_FALSE(SaveConfigFile(config, nullptr, file_ + "2"));
  EXPECT_FALSE(std::filesystem::exists(file_ + "2"));
}

// Another program stopped while it holds the semaphore: each load and save waits its bound, then
// raises ESettingsFileBusy naming the file and the semaphore, and the file is neither read nor
// written.
struct BusyCase {
  const char* name;
  // run calls one guarded function with the test's semaphore and file.
  const char* told;  // how the message goes on after the file's name
  void (*run)(NamedSemaphore& semaphore, const std::string& file);
};

class SettingsFileBusy : public GuardedFilesTest, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(SettingsFileBusy, RaisesAfterTheWaitAndTouchesNothing) {
  TAllSitesSecure old;
  old.AddSite("1", "before");
  old.SaveToFile(file_);
  const std::string before = ivl::testing::ReadFile(file_);
  // The holder must own the semaphore before the timed call begins; otherwise the call would
  // succeed at once.
  const ivl::testing::StoppedSemaphoreHolder other(semaphore_->Name());
  ASSERT_TRUE(other.Holding());
  const auto begin = std::chrono::steady_clock::now();
  try {
    GetParam().run(*semaphore_, file_);
    ADD_FAILURE() << "nothing raised";
  } catch (const ESettingsFileBusy& e) {
    // The whole message is compared: the file, what was not done, the semaphore, the 5 s bound,
    // and whether nothing was read or written.
    EXPECT_EQ(std::string(e.what()),
              "\"" + file_ + "\" " + GetParam().told +
                  ": its holder did not give the semaphore \"" + semaphore_->Name() +
                  "\" back within 5 s. Nothing was " +
                  (std::string(GetParam().told) == "was not read" ? "read" : "written") +
                  "; try again when it is free.");
  }
  const auto waited = std::chrono::steady_clock::now() - begin;
  // The call must wait close to the full bound, with 150 ms of timer slack, and return before
  // twice the bound. kConfigFileWaitMs also serves the options case because kOptionFileWaitMs has
  // the same value.
  EXPECT_GE(waited, std::chrono::milliseconds(kConfigFileWaitMs - 150));
  EXPECT_LT(waited, std::chrono::milliseconds(kConfigFileWaitMs + 5000));
  // The file still holds the same bytes as before, so no save wrote it.
  EXPECT_EQ(ivl::testing::ReadFile(file_), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsFileBusy,
                         ::testing::Values(BusyCase{"SaveConfig", "was not saved",
                                                    [](NamedSemaphore& s, const std::string& file) {
                                                      TAllSitesSecure config;
                                                      config.AddSite("2", "after");
                                                      SaveConfigFile(config, &s, file);
                                                    }},
                                           BusyCase{"LoadConfig", "was not read",
                                                    [](NamedSemaphore& s, const std::string& file) {
                                                      TAllSitesSecure config;
                                                      LoadConfigGuarded(config, &s, file);
                                                      // A load that raised leaves the configuration empty.
                                                      EXPECT_EQ(config.Sites().Count(), 0);
                                                    }},
                                           BusyCase{"SaveOptions", "was not saved",
                                                    [](NamedSemaphore& s, const std::string& file) {
                                                      SaveOptionsGuarded(TIVLCCOptions(), &s, file);
                                                    }}),
                         ivl::testing::CaseName());

// A write cut short (the file size limit stands in for a full disk) raises and leaves the
// previous file whole, with no temporary file beside it.
TEST_F(GuardedFilesTest, AFailedWriteKeepsThePreviousFile) {
  TAllSitesSecure small;
  small.AddSite("1", "demo");
  ASSERT_TRUE(SaveConfigFile(small, semaphore_.get(), file_));
  ::chmod(file_.c_str(), 0640);
  const std::string before = testing::ReadFile(file_);

  TAllSitesSecure big;
  for (int i = 0; i < 200; ++i) big.AddSite(std::to_string(i), "site");
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limited = saved;
  // The limit lets the small file fit with 16 bytes to spare but not 200 sites, so writing the new
  // file fails.
  limited.rlim_cur = before.size() + 16;
  // SIGXFSZ is ignored so that a write past the limit fails with an error instead of ending the
  // test process. The limit and the handler are both restored right after the call.
  auto* oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  ::setrlimit(RLIMIT_FSIZE, &limited);
  EXPECT_THROW(SaveConfigFile(big, semaphore_.get(), file_), EWriteError);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(semaphore_->Count(), 1);
  EXPECT_EQ(testing::ReadFile(file_), before);
  // The temporary file is gone after the failed write.
  EXPECT_FALSE(std::filesystem::exists(file_ + ".new"));
  // A later save that fits replaces it and keeps its permissions.
  ASSERT_TRUE(SaveConfigFile(big, semaphore_.get(), file_));
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // Only the permission bits are compared.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  TAllSitesSecure back;
  back.LoadFromFile(file_);
  EXPECT_EQ(back.Sites().Count(), 200);
}

TEST_F(GuardedFilesTest, AFolderThatCannotTakeTheFileRaisesTheCreateError) {
  TAllSitesSecure config;
  // The name is taken by a folder: the rename cannot replace it.
  std::filesystem::create_directory(file_);
  EXPECT_THROW(SaveConfigFile(config, semaphore_.get(), file_), EFCreateError);
  EXPECT_TRUE(std::filesystem::is_directory(file_));
  EXPECT_FALSE(std::filesystem::exists(file_ + ".new"));
  // Root is not stopped by a folder's mode, so the read-only case runs only for other users.
  if (::geteuid() != 0) {
    // A read-only folder (root is not stopped by the mode).
    const std::string folder = runtime_.Base() + "/readonly";
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0555);
    // The temporary file cannot be created in the read-only folder, so the save raises
    // EFCreateError before any rename.
    EXPECT_THROW(SaveConfigFile(config, semaphore_.get(), folder + "/config.dat"), EFCreateError);
  }
}

}  // namespace
}  // namespace ivl
