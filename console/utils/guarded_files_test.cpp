/*
 * Checks the guarded helpers against a real named semaphore in a temporary runtime directory.
 * Files are saved and loaded under it, nothing happens without it, and the semaphore's count
 * returns to 1 after every call, even one that throws.
 */
#include "console/utils/guarded_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/ipc/test_support.h"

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
  // A count back at 1 shows the semaphore was released after the save.
  EXPECT_EQ(semaphore_->Count(), 1);
  TAllSitesSecure back;
  LoadConfigGuarded(back, semaphore_.get(), file_);
  EXPECT_EQ(semaphore_->Count(), 1);
  ASSERT_EQ(back.Sites().Count(), 1);
  EXPECT_EQ(back.Sites().Get(0)->SiteName(), "1");

  TIVLCCOptions options;
  options.UpdateOptions.SetUpdateFrequency(2);
  const std::string optionFile = runtime_.Base() + "/IVLCCOpt.dat";
  SaveOptionsGuarded(options, semaphore_.get(), optionFile);
  TIVLCCOptions read;
  read.LoadFromFile(optionFile);
  EXPECT_EQ(read.UpdateOptions.UpdateFrequency(), 2);
}

TEST_F(GuardedFilesTest, WithoutTheSemaphoreNothingHappens) {
  TAllSitesSecure config;
  config.AddSite("1", "demo");
  // With a null semaphore neither save writes, so the file must not exist.
  SaveConfigFile(config, nullptr, file_);
  SaveOptionsGuarded(TIVLCCOptions(), nullptr, file_);
  EXPECT_FALSE(std::filesystem::exists(file_));
  // The file is written directly, so that the guarded load is the only step that can have done
  // nothing.
  config.SaveToFile(file_);
  TAllSitesSecure back;
  LoadConfigGuarded(back, nullptr, file_);
  EXPECT_EQ(back.Sites().Count(), 0);
}

TEST_F(GuardedFilesTest, TheSemaphoreIsReleasedWhenTheFileOperationRaises) {
  TAllSitesSecure config;
  // A directory that does not exist, a file that is not a settings file, and a file that does not
  // exist each throw inside the guard.
  EXPECT_ANY_THROW(SaveConfigFile(config, semaphore_.get(), runtime_.Base() + "/missing/dir/config.dat"));
  EXPECT_EQ(semaphore_->Count(), 1);
  std::ofstream(file_) << "not a settings file";
  EXPECT_ANY_THROW(LoadConfigGuarded(config, semaphore_.get(), file_));
  EXPECT_EQ(semaphore_->Count(), 1);
  EXPECT_ANY_THROW(LoadConfigGuarded(config, semaphore_.get(), runtime_.Base() + "/none.dat"));
  EXPECT_EQ(semaphore_->Count(), 1);
}

}  // namespace
}  // namespace ivl
