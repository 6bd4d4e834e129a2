#include "filter/prefilter/prefilter_prebuild.h"

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/config/halm_config.h"
#include "core/ipc/shared_semaphore.h"
#include "filter/corpus/corpus.h"
#include "filter/site_policy.h"
#include "tests/support/case_name.h"
#include "tests/support/stopped_semaphore_holder.h"
#include "tests/support/temp_dir.h"

namespace ivl {
namespace {

namespace fs = std::filesystem;
using ivl::testing::TempDir;

size_t DatabaseFiles(const std::string& dir) {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(dir))
    count += entry.path().filename().string().ends_with(".db");
  return count;
}

// Two sites with regular expressions Hyperscan must compile, one with the default rules.
void Configure(TAllSitesSecure& root) {
  root.SetDefaults();
  root.AddSite("1", "www.example.test").Enabled = true;
  for (const char* name : {"2", "3"}) {
    TSiteSecure& site = root.AddSite(name, "www.example.test");
    site.Enabled = true;
    corpus::SetSitePatterns(site, corpus::MakeRegexPatterns(name[0] == '2' ? 300 : 500));
  }
}

struct PrebuildCase {
  const char* name;
  bool fromFile;  // as ivl-build-prefilters does; else from the model, as a save holds it
};

class PrefilterPrebuild : public ::testing::TestWithParam<PrebuildCase> {};

// What a save compiles is what the filter's start looks for: it reads every site's databases and
// compiles none.
TEST_P(PrefilterPrebuild, TheFilterStartReadsWhatTheSaveCompiled) {
  const TempDir dir;
  TAllSitesSecure root;
  Configure(root);
  std::string error;
  if (GetParam().fromFile) {
    const std::string file = dir.File("config.dat");
    root.SaveToFile(file);
    ASSERT_TRUE(PrebuildPrefilters(file, dir.path().string(), error)) << error;
  } else {
    ASSERT_TRUE(PrebuildPrefilters(root, dir.path().string(), error)) << error;
  }
  EXPECT_GT(DatabaseFiles(dir.path().string()), 0u);

  // The rules as the filter loads them from the saved file.
  const std::string saved = dir.File("again.dat");
  root.SaveToFile(saved);
  TAllSitesSecure loaded;
  loaded.LoadFromFile(saved);
  const TSitePolicies policies(loaded, {}, true, dir.path().string());
  EXPECT_EQ(policies.PrefiltersFromCache(), 2u);
  EXPECT_EQ(policies.PrefilteredRuleCount(),
            TSitePolicies(loaded, {}, true).PrefilteredRuleCount());
}

INSTANTIATE_TEST_SUITE_P(Cases, PrefilterPrebuild,
                         ::testing::Values(PrebuildCase{"FromTheModel", false},
                                           PrebuildCase{"FromTheFile", true}),
                         ivl::testing::CaseName());

// A save whose compile cannot be done says why and throws nothing; the filter then compiles.
TEST(PrefilterPrebuildFailure, SaysWhyAndThrowsNothing) {
  const TempDir dir;
  std::string error;
  EXPECT_FALSE(PrebuildPrefilters(dir.File("missing.dat"), dir.path().string(), error));
  EXPECT_FALSE(error.empty());

  TAllSitesSecure root;
  Configure(root);
  error.clear();
  EXPECT_FALSE(PrebuildPrefilters(root, dir.File("no/such/folder"), error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(dir.File("no")));
}

// A console stopped while it holds the configuration's semaphore ends the compile after a
// bounded wait, with nothing written and the holder named as the reason.
TEST(PrefilterPrebuildFailure, AHolderThatKeepsTheSemaphoreEndsItWithNothingWritten) {
  const TempDir dir;
  TAllSitesSecure root;
  Configure(root);
  root.SaveToFile(dir.File("config.dat"));
  fs::create_directories(dir.File("db"));
  const ivl::testing::StoppedSemaphoreHolder console(kConfigFileSemaphore);
  ASSERT_TRUE(console.Holding());
  std::string error;
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(PrebuildPrefilters(dir.File("config.dat"), dir.File("db"), error));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
  EXPECT_NE(error.find(std::string("its holder did not give the semaphore \"") +
                       kConfigFileSemaphore + "\" back within 10 s"),
            std::string::npos)
      << error;
  EXPECT_EQ(DatabaseFiles(dir.File("db")), 0u);
}

}  // namespace
}  // namespace ivl
