/*
 * Tests LoadParam against a web server model built from a metabase that the fixture writes. Each
 * test writes its sites with WriteSites, may store a config file, and builds the model for a
 * version code with CreateIISObjct. It then checks the records and folder lists that result.
 * Folders lists each folder's name, with "(off)" for a disabled one, so one comparison covers
 * order and state. Other cases cover a missing config file, no sites, a null semaphore, IIS 7
 * paths with environment variables, and which model class each version code gives.
 */
#include "console/settings/load_param.h"

#include <array>

#include <gtest/gtest.h>

#include "console/base/windows_version.h"
#include "console/iis/create_iis_object.h"
#include "console/iis/iis_server.h"
#include "console/iis/metabase_fixture.h"
#include "console/iis/wmi_iis_server.h"
#include "platform/ipc/test_support.h"

namespace ivl {
namespace {

class LoadParamTest : public MetabaseFixture {
 protected:
  void SetUp() override {
    MetabaseFixture::SetUp();
    semaphore_ = NamedSemaphore::Create("ivl test config semaphore");
    ASSERT_TRUE(semaphore_);
    configFile_ = dir_.File("config.dat");
  }
  void TearDown() override {
    // The semaphore is released before the base fixture tears down.
    semaphore_.reset();
    MetabaseFixture::TearDown();
  }

  std::unique_ptr<TWebServers> Model(uint8_t version) {
    std::unique_ptr<TWebServers> servers;
    CreateIISObjct(servers, version);
    return servers;
  }
  static std::vector<std::string> Folders(const TSiteSecure& site) {
    std::vector<std::string> names;
    for (const TLockFolder& folder : site.LockFolders.Items())
      names.push_back(folder.Name() + (folder.Enabled ? "" : "(off)"));
    return names;
  }

  testing::TempRuntimeDir runtime_;
  std::unique_ptr<NamedSemaphore> semaphore_;
  std::string configFile_;
};

TEST_F(LoadParamTest, FirstStartGivesEverySiteAnEnabledRecordWithItsFolders) {
  WriteSites(Site("1", "Demo",
                  VDir("ROOT", "/srv/one",
                       VDir("A", "/srv/a", WebDir("B", VDir("C", "/srv/c"))) +
                           WebDir("D", VDir("E", "/srv/e")) + VDir("F", "/srv/f"))) +
             Site("2", "Shop", VDir("ROOT", "/srv/two")));
  TAllSitesSecure config;
  // An empty configuration is stored, so the load reads a file with no sites and both records are
  // added.
  config.SaveToFile(configFile_);
  auto servers = Model(kWinSrv2003);
  LoadParam(kWinSrv2003, servers.get(), config, semaphore_.get(), configFile_);
  ASSERT_EQ(config.Sites().Count(), 2);
  const TSiteSecure* one = config.FindSiteName("1");
  ASSERT_NE(one, nullptr);
  EXPECT_TRUE(one->Enabled);
  EXPECT_EQ(one->GetFilterType(), ftProtect);
  // Depth first: a directory's own path, its virtual directories, then its web directories.
  EXPECT_EQ(Folders(*one),
            (std::vector<std::string>{"/srv/one", "/srv/a", "/srv/c", "/srv/f", "/srv/e"}));
  EXPECT_EQ(Folders(*config.FindSiteName("2")), std::vector<std::string>{"/srv/two"});
  EXPECT_EQ(config.FindSiteName("2")->GetFilterType(), ftProtect);
  // The guarded load released the semaphore.
  EXPECT_EQ(semaphore_->Count(), 1);
}

TEST_F(LoadParamTest, ExistingRecordsAndFoldersStayAsTheyAre) {
  WriteSites(
      Site("1", "Demo", VDir("ROOT", "/srv/one", VDir("A", "  /SRV/A ") + VDir("G", "/srv/g"))));
  {
    TAllSitesSecure stored;
    TSiteSecure& site = stored.AddSite("1", "");
    site.Enabled = false;
    site.SetFilterType(1);
    site.LockFolders.FindOrAdd("/srv/a");
    site.LockFolders.FindOrAdd("/srv/g").Enabled = false;
    stored.SaveToFile(configFile_);
  }
  TAllSitesSecure config;
  auto servers = Model(kWinSrv2003R2);
  LoadParam(kWinSrv2003R2, servers.get(), config, semaphore_.get(), configFile_);
  ASSERT_EQ(config.Sites().Count(), 1);
  const TSiteSecure* site = config.FindSiteName("1");
  EXPECT_FALSE(site->Enabled);
  EXPECT_EQ(site->GetFilterType(), 1);
  // Stored folders keep their order and state; only "/srv/one" is new and is appended at the end.
  EXPECT_EQ(Folders(*site), (std::vector<std::string>{"/srv/a", "/srv/g(off)", "/srv/one"}));
}

TEST_F(LoadParamTest, MissingConfigStartsEmptyAndAddsEverySite) {
  // Site 2 has no ROOT directory.
  WriteSites(Site("1", "Demo", VDir("ROOT", "/srv/one")) + Site("2", "Shop"));
  TAllSitesSecure config;
  auto servers = Model(kWinSrv2003);
  LoadParam(kWinSrv2003, servers.get(), config, semaphore_.get(), configFile_);
  ASSERT_EQ(config.Sites().Count(), 2);
  EXPECT_EQ(Folders(*config.FindSiteName("1")), std::vector<std::string>{"/srv/one"});
  EXPECT_TRUE(Folders(*config.FindSiteName("2")).empty());  // a site without ROOT has no folders
  EXPECT_FALSE(std::filesystem::exists(configFile_));       // nothing is written here
}

TEST_F(LoadParamTest, NoSitesOnlyLoadsTheConfiguration) {
  // With no sites the model has no servers, so the stored site "7" is all the configuration holds.
  WriteSites("");
  {
    TAllSitesSecure stored;
    stored.AddSite("7", "old");
    stored.SaveToFile(configFile_);
  }
  TAllSitesSecure config;
  auto servers = Model(kWinSrv2003);
  LoadParam(kWinSrv2003, servers.get(), config, semaphore_.get(), configFile_);
  EXPECT_EQ(config.Sites().Count(), 1);
  TAllSitesSecure other;
  // A null model only loads the file.
  LoadParam(kWinSrv2003, nullptr, other, semaphore_.get(), configFile_);
  EXPECT_EQ(other.Sites().Count(), 1);
}

TEST_F(LoadParamTest, WithoutTheSemaphoreTheFileIsNotRead) {
  WriteSites(Site("1", "Demo"));
  {
    TAllSitesSecure stored;
    stored.AddSite("7", "old");
    stored.SaveToFile(configFile_);
  }
  TAllSitesSecure config;
  auto servers = Model(kWinSrv2003);
  // A null semaphore makes the load do nothing, so the stored site "7" is absent and only the
  // server's site "1" is added.
  LoadParam(kWinSrv2003, servers.get(), config, nullptr, configFile_);
  ASSERT_EQ(config.Sites().Count(), 1);
  EXPECT_EQ(config.Sites().Get(0)->SiteName(), "1");
}

TEST_F(LoadParamTest, Iis7SitesGetTheirExpandedPhysicalPaths) {
  // The root path below uses this variable; the model expands it to "/data/inetpub".
  setenv("IVL_TEST_DRIVE", "/data", 1);
  WriteSites(
      Site("1", "Demo", VDir("ROOT", "%IVL_TEST_DRIVE%/inetpub", VDir("A", "/data/INETPUB"))) +
      Site("2", "Shop", VDir("ROOT", "/srv/shop")));
  TAllSitesSecure config;
  auto servers = Model(kWinSrv2008);
  ASSERT_NE(dynamic_cast<TIIS7Servers*>(servers.get()), nullptr);
  LoadParam(kWinSrv2008, servers.get(), config, semaphore_.get(), configFile_);
  // "/data/INETPUB" matches the expanded root in another letter case, so only one folder is
  // listed.
  EXPECT_EQ(Folders(*config.FindSiteName("1")), std::vector<std::string>{"/data/inetpub"});
  EXPECT_EQ(Folders(*config.FindSiteName("2")), std::vector<std::string>{"/srv/shop"});
  // The variable is unset so later tests do not see it.
  unsetenv("IVL_TEST_DRIVE");
}

TEST_F(LoadParamTest, ModelFollowsTheVersionCode) {
  WriteSites(Site("1", "Demo"));
  // Codes 0 and 12 to 15 each give the IIS 6 model with one server; only 16 gives the IIS 7 model.
  for (const uint8_t version : std::array<uint8_t, 5>{0, 12, 13, 14, 15}) {
    auto servers = Model(version);
    EXPECT_NE(dynamic_cast<TIISWebServers*>(servers.get()), nullptr) << int(version);
    EXPECT_EQ(servers->Count(), 1);
  }
  auto servers = Model(16);
  EXPECT_NE(dynamic_cast<TIIS7Servers*>(servers.get()), nullptr);
  EXPECT_EQ(servers->Count(), 1);
}

}  // namespace
}  // namespace ivl
