/*
 * Checks RemoveAllFilter for each version. Every case rebuilds a metabase with both extension
 * forms on both sites, the restriction entry and the request filter on site 1. It then sets
 * IVL_WINDOWS_VERSION, runs the removal and counts what is left.
 */
#include "console/iis/remove_all_filter.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "console/base/windows_version.h"
#include "console/iis/create_iis_object.h"
#include "console/iis/filter_install.h"
#include "console/iis/metabase_fixture.h"

namespace ivl {
namespace {

class RemoveAllFilterTest : public MetabaseFixture {
 protected:
  // Clears the version variable that the cases set, then runs the fixture's own teardown.
  void TearDown() override {
    unsetenv("IVL_WINDOWS_VERSION");
    MetabaseFixture::TearDown();
  }
  // Site 1 protected in all three places (filter, script map, handler), site 2 with the extension
  // only.
  void Protect(uint8_t version) {  // the IIS 6 model takes both extension forms
    WriteSites(Site("1", "Demo", Filters("other", "other") + VDir("ROOT", "/srv/demo")) +
               Site("2", "Shop", VDir("ROOT", "/srv/shop")));
    std::unique_ptr<TWebServers> servers;
    CreateIISObjct(servers, version);
    for (int32_t i = 0; i < servers->Count(); ++i) {
      iis6::InstallSiteExt(servers->Get(i), ExtensionLibraryPath());
      iis7::InstallSiteExt(servers->Get(i), ExtensionLibraryPath());
    }
    AddToIIS7ServiceExtensionList(ExtensionLibraryPath());
    InstallSiteFilter(servers->Get(0), kRequestFilterName);
  }
  size_t Count(const std::string& path, const char* property) {
    return Stored().Find(path).GetList(property).size();
  }
};

TEST_F(RemoveAllFilterTest, RoadsByVersionCode) {
  struct Case {
    int version;
    size_t scriptMaps;  // left per site
    size_t handlers;
  };
  // Each case gives a version, the script maps left and the handlers left. Versions 12 and 14
  // remove the script maps, 15 and 16 remove the handlers, and 13 and 0 remove neither. The filter
  // goes in every case.
  for (const Case& c : {Case{12, 0, 1}, Case{14, 0, 1}, Case{15, 1, 0}, Case{16, 1, 0},
                        Case{13, 1, 1}, Case{0, 1, 1}}) {
    // Setup always uses the kWinSrv2003 model, so the protection is the same whatever the case's
    // version.
    Protect(kWinSrv2003);
    // RemoveAllFilter reads the version from this variable, not from the model it is given.
    setenv("IVL_WINDOWS_VERSION", std::to_string(c.version).c_str(), 1);
    std::unique_ptr<TWebServers> servers;
    CreateIISObjct(servers, static_cast<uint8_t>(c.version));
    RemoveAllFilter(*servers);
    for (const char* site : {"1", "2"}) {
      EXPECT_EQ(Count(std::string("/LM/W3SVC/") + site + "/ROOT", "ScriptMaps"), c.scriptMaps)
          << c.version;
      EXPECT_EQ(Count(std::string("/LM/W3SVC/") + site, "Handlers"), c.handlers) << c.version;
    }
    // The request filter goes from every place; other filters, the restriction entry stay.
    EXPECT_EQ(LoadOrder("1"), "other") << c.version;
    EXPECT_FALSE(Stored().Find("/LM/W3SVC/1/Filters/CV_VORNEX"));
    EXPECT_TRUE(Stored().Find("/LM/W3SVC/1/Filters/other"));
    // A count of one shows that the restriction entry survives the removal.
    EXPECT_EQ(Count("/LM/W3SVC", "IsapiCgiRestriction"), 1u);
    EXPECT_EQ(servers->Count(), 2);
  }
}

}  // namespace
}  // namespace ivl
