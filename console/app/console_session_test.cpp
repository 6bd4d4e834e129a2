/*
 * Checks ConsoleSession against a fresh temporary program folder. It covers the paths it derives,
 * saving and loading options with the option semaphore taken and released, the exception when
 * another holder keeps that semaphore, and the fallback to new options for missing or broken
 * files. It also covers loading language texts and the first, already-running and create-failed
 * outcomes of SingleInstance. Language texts are process-wide, so the tests that load them reset
 * them afterwards.
 */
#include "console/app/console_session.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "console/app/single_instance.h"
#include "console/settings/guarded_files.h"
#include "core/ipc/shared_semaphore.h"
#include "platform/ipc/test_support.h"
#include "tests/support/stopped_semaphore_holder.h"
#include "tests/support/temp_dir.h"

namespace ivl {
namespace {

// gtest builds a new fixture for every test, so each test gets its own runtime and program
// folders, and they live until the test ends.
class ConsoleSessionTest : public ::testing::Test {
 protected:
  testing::TempRuntimeDir runtime_;
  testing::TempDir dir_;
};

TEST_F(ConsoleSessionTest, FileNamesLieInTheProgramFolder) {
  ConsoleSession session(dir_.path().string(), 12);
  // The expected paths are built from the folder alone; each is a slash, a file name or a folder
  // name joined to it.
  EXPECT_EQ(session.ProgramDir(), dir_.path().string() + "/");
  EXPECT_EQ(session.ConfigFileName(), dir_.path().string() + "/config.dat");
  EXPECT_EQ(session.OptionFileName(), dir_.path().string() + "/IVLCCOpt.dat");
  EXPECT_EQ(session.HelpDir(), dir_.path().string() + "/Help/");
}

TEST_F(ConsoleSessionTest, OptionsAreReadUnderTheSemaphore) {
  ConsoleSession writer(dir_.path().string(), 12);
  // An empty result is taken as success; the option tests create the semaphores before touching
  // the option file.
  ASSERT_TRUE(writer.CreateSemaphores().empty());
  writer.Options().UpdateOptions.SetUpdateFrequency(2);
  writer.Options().UpdateOptions.SetUpdateWeek(6);
  writer.SaveOptions();

  // A second session on the same folder can see the saved values only by reading the file.
  ConsoleSession reader(dir_.path().string(), 12);
  ASSERT_TRUE(reader.CreateSemaphores().empty());
  EXPECT_TRUE(reader.LoadOptions());
  EXPECT_EQ(reader.Options().UpdateOptions.UpdateFrequency(), 2);
  EXPECT_EQ(reader.Options().UpdateOptions.UpdateWeek(), 6);
  EXPECT_EQ(reader.OptionSemaphore()->Count(), 1);  // released again
}

// Another console stopped while it holds the option semaphore: reading the options ends after
// its wait with ESettingsFileBusy, and the options stay as they were.
TEST_F(ConsoleSessionTest, AnOptionSemaphoreKeptPastTheWaitRaisesAndKeepsTheOptions) {
  ConsoleSession writer(dir_.path().string(), 12);
  ASSERT_TRUE(writer.CreateSemaphores().empty());
  writer.Options().UpdateOptions.SetUpdateFrequency(2);
  writer.SaveOptions();
  ConsoleSession reader(dir_.path().string(), 12);
  ASSERT_TRUE(reader.CreateSemaphores().empty());
  // The reader holds 1 against the 2 in the file, so the check below shows whether the failed load
  // overwrote the options.
  reader.Options().UpdateOptions.SetUpdateFrequency(1);
  const testing::StoppedSemaphoreHolder other(kOptionFileSemaphore);
  ASSERT_TRUE(other.Holding());
  // Loading and saving both give up with the same exception while the other holder keeps the
  // semaphore.
  EXPECT_THROW(reader.LoadOptions(), ESettingsFileBusy);
  EXPECT_EQ(reader.Options().UpdateOptions.UpdateFrequency(), 1);
  EXPECT_THROW(reader.SaveOptions(), ESettingsFileBusy);
}

TEST_F(ConsoleSessionTest, MissingOrBrokenOptionsGiveNewOptions) {
  ConsoleSession session(dir_.path().string(), 12);
  ASSERT_TRUE(session.CreateSemaphores().empty());
  // A missing file counts as success and leaves new options, whose frequency is 0.
  EXPECT_TRUE(session.LoadOptions());  // missing: nothing to complain about
  EXPECT_EQ(session.Options().UpdateOptions.UpdateFrequency(), 0);
  for (const std::string& bytes :
       {std::string("garbage"), std::string("\x01\x00\x00\x00", 4), std::string()}) {
    dir_.Write("IVLCCOpt.dat", bytes);
    // Setting 1 before each load means that reading 0 afterwards proves the options were replaced
    // by new ones.
    session.Options().UpdateOptions.SetUpdateFrequency(1);
    // For nonempty bytes LoadOptions must return false; for the empty file either result passes,
    // because the expression is false whenever bytes is empty.
    EXPECT_FALSE(session.LoadOptions() && !bytes.empty()) << bytes.size();
    EXPECT_EQ(session.Options().UpdateOptions.UpdateFrequency(), 0);
    // The semaphore is back at 1 after each failed load too.
    EXPECT_EQ(session.OptionSemaphore()->Count(), 1);
  }
}

TEST_F(ConsoleSessionTest, MissingLanguageFilesRaiseAndKeepTheDefaults) {
  ConsoleSession session(dir_.path().string(), 12);
  // Resetting first means the check below sees the default texts, not what another test loaded.
  ivlcc::ResetTexts();
  EXPECT_ANY_THROW(session.LoadLanguages());
  EXPECT_EQ(ivlcc::LID_OK, "OK");
}

TEST_F(ConsoleSessionTest, LanguagesLoadFromTheProgramFolder) {
  // The language files go into a Language folder inside the program folder, where the session
  // loads them from.
  std::filesystem::copy(IVL_CONSOLE_LANGUAGE_DIR, dir_.path() / "Language");
  ConsoleSession session(dir_.path().string(), 12);
  session.LoadLanguages();
  EXPECT_EQ(session.DefaultLang(), "English");
  EXPECT_EQ(ivlcc::LID_Setting, "Settings");
  // Both text sets are reset so that later tests start from the defaults again.
  ivlcc::ResetTexts();
  ivlsm::ResetTexts();
}

TEST_F(ConsoleSessionTest, NoWebServerModelGivesNoSiteRows) {
  ConsoleSession session(dir_.path().string(), 12);
  // An empty program folder yields no site rows.
  EXPECT_TRUE(session.SiteRows().empty());
}

TEST_F(ConsoleSessionTest, OneConsoleAtATime) {
  {
    // The second check runs while the first is alive and is refused; once both leave the scope, a
    // new check is First again.
    const SingleInstance first = SingleInstance::Check();
    EXPECT_EQ(first.outcome(), SingleInstance::Outcome::First);
    const SingleInstance second = SingleInstance::Check();
    EXPECT_EQ(second.outcome(), SingleInstance::Outcome::AlreadyRuns);
    EXPECT_TRUE(second.mustNotStart());
  }
  EXPECT_EQ(SingleInstance::Check().outcome(), SingleInstance::Outcome::First);
}

TEST_F(ConsoleSessionTest, AnUnusableRuntimeFolderIsACreateError) {
  dir_.Write("file", "x");
  // The last argument 1 replaces any value already set.
  setenv("IVL_RUNTIME_DIR", dir_.File("file").c_str(), 1);  // a file where the folder should be
  const SingleInstance instance = SingleInstance::Check();
  EXPECT_EQ(instance.outcome(), SingleInstance::Outcome::CreateFailed);
  // rfind from position 0 can only match at 0, so this tests that the message starts with the
  // prefix; the full text is printed on failure.
  EXPECT_EQ(instance.error().rfind("Mutex Create Error: ", 0), 0u) << instance.error();
  EXPECT_TRUE(instance.mustNotStart());
}

}  // namespace
}  // namespace ivl
