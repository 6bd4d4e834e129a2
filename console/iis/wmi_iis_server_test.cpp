/*
 * Tests the IIS 7 server model against sites that MetabaseFixture writes. The checks cover which
 * sites an opened list enumerates, how a site is found by its name, how filters are added and
 * deleted while the load order is kept, which physical paths a site's virtual directories give,
 * and which site Start and Stop change. Each test writes its sites, opens and enumerates a
 * TIIS7Servers, then checks the list or the stored data through Stored, Bytes and LoadOrder.
 */
#include "console/iis/wmi_iis_server.h"

#include <gtest/gtest.h>

#include "console/iis/metabase_fixture.h"

namespace ivl {
namespace {

using IIS7ServerTest = MetabaseFixture;

// Collects the filter names in list order so a test can compare the whole order at once; the cast
// holds because these lists come from a TIIS7Server.
std::vector<std::string> FilterNames(TFilters& filters) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < filters.Count(); ++i)
    names.push_back(static_cast<TIIS7Filter*>(filters.Get(i))->Name());
  return names;
}

TEST_F(IIS7ServerTest, NoSitesGiveAnEmptyList) {
  WriteSites("");
  TIIS7Servers servers;
  servers.EnumWebServers();  // never opened: nothing
  EXPECT_EQ(servers.Count(), 0);
  servers.Open();
  servers.EnumWebServers();
  EXPECT_EQ(servers.Count(), 0);
  // A name on an empty list finds nothing and gives null rather than raising.
  EXPECT_EQ(servers.FindWebServerByComment("Demo"), nullptr);
}

TEST_F(IIS7ServerTest, NeverOpenedListDoesNotChange) {
  WriteSites(Site("1", "Demo"));
  TIIS7Servers servers;
  servers.EnumWebServers();
  EXPECT_EQ(servers.Count(), 0);
  servers.Open();
  servers.EnumWebServers();
  ASSERT_EQ(servers.Count(), 1);
  servers.Close();
  servers.EnumWebServers();
  EXPECT_EQ(servers.Count(), 1);  // a closed list keeps what it holds
}

TEST_F(IIS7ServerTest, SitesByNameAndId) {
  WriteSites(Site("3", "Shop") + Site("1", " Demo ") + Site("2", "shop"));
  TIIS7Servers servers;
  servers.Open();
  servers.EnumWebServers();
  ASSERT_EQ(servers.Count(), 3);
  EXPECT_EQ(servers.Get(0)->SiteID(), "3");
  EXPECT_EQ(servers.Get(0)->GetComment(), "Shop");
  // The lookup ignores surrounding spaces and letter case, so "  SHOP " matches both "Shop" (id 3)
  // and "shop" (id 2).
  EXPECT_EQ(servers.FindWebServerByComment("  SHOP "), servers.Get(0));  // first in list order
  EXPECT_EQ(servers.FindWebServerByComment("demo"), servers.Get(1));
  servers.Get(1)->SetComment("Other");  // an IIS 7 site keeps its name
  // The stored name comes back exactly as written, spaces included; only the lookup trims.
  EXPECT_EQ(servers.Get(1)->GetComment(), " Demo ");
  // TIIS7Server does not override GetRootDir, so the call reaches the base, which raises
  // EAbstractError.
  EXPECT_THROW(servers.Get(0)->GetRootDir(), EAbstractError);
}

TEST_F(IIS7ServerTest, SiteWhoseNameCannotBeWrittenIntoAPathIsNotKept) {
  WriteSites(Site("1", "Demo") + Site("2", "Bad&quot;Name") + Site("3", "Later"));
  TIIS7Servers servers;
  servers.Open();
  // Enumeration raises at the second site. The failed site is not kept, and "Later" is never
  // reached, so only "Demo" remains.
  EXPECT_THROW(servers.EnumWebServers(), wmi::EOleException);
  ASSERT_EQ(servers.Count(), 1);
  EXPECT_EQ(servers.Get(0)->GetComment(), "Demo");
}

TEST_F(IIS7ServerTest, AddFilterOfAKnownNameWritesNothing) {
  WriteSites(Site("1", "Demo", Filters("a,CV_VORNEX", "a,CV_VORNEX")));
  TIIS7Servers servers;
  servers.Open();
  servers.EnumWebServers();
  TFilters& filters = servers.Get(0)->Filters();
  EXPECT_EQ(FilterNames(filters), (std::vector<std::string>{"a", "CV_VORNEX"}));
  const std::string before = Bytes();
  // The lookup ignores letter case: "cv_vornex" finds "CV_VORNEX".
  TFilter* existing = filters.FindFilter("cv_vornex");
  ASSERT_NE(existing, nullptr);
  // A name already present, in any case, gives back the existing filter; the new path is not
  // stored.
  EXPECT_EQ(filters.AddFilter("Cv_Vornex", "/elsewhere.so"), existing);
  // Deleting an unknown name still reports success.
  EXPECT_TRUE(filters.DeleteFilter("missing"));
  // The stored bytes are the same before and after, so neither the add nor the delete wrote
  // anything.
  EXPECT_EQ(Bytes(), before);
}

TEST_F(IIS7ServerTest, AddAndDeleteKeepTheOtherFiltersInOrder) {
  WriteSites(Site("1", "Demo", Filters("a,N,b", "b,N,a")) + Site("2", "Other", Filters("N", "N")));
  TIIS7Servers servers;
  servers.Open();
  servers.EnumWebServers();
  TFilters& filters = servers.Get(0)->Filters();
  EXPECT_EQ(FilterNames(filters), (std::vector<std::string>{"a", "N", "b"}));
  // The match ignores case. The filter leaves the list, the load order and its own key, all under
  // site 1 only.
  EXPECT_TRUE(filters.DeleteFilter("n"));
  EXPECT_EQ(FilterNames(filters), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(LoadOrder("1"), "a,b");
  EXPECT_FALSE(Stored().Find("/LM/W3SVC/1/Filters/N"));
  EXPECT_EQ(LoadOrder("2"), "N");  // another site is not touched

  // A new filter goes at the end of the list and of the load order, and its path is stored under
  // its own key.
  ASSERT_NE(filters.AddFilter("CV_VORNEX", "/opt/ivl/CV_VORNEX.so"), nullptr);
  EXPECT_EQ(FilterNames(filters), (std::vector<std::string>{"a", "b", "CV_VORNEX"}));
  EXPECT_EQ(LoadOrder("1"), "a,b,CV_VORNEX");
  EXPECT_EQ(Stored().Find("/LM/W3SVC/1/Filters/CV_VORNEX").GetOr("FilterPath", ""),
            "/opt/ivl/CV_VORNEX.so");
  // Reading the filters again from the stored data gives the same order as the edits left.
  filters.EnumFilters();
  EXPECT_EQ(FilterNames(filters), (std::vector<std::string>{"a", "b", "CV_VORNEX"}));
}

TEST_F(IIS7ServerTest, DirectoriesOfOneSiteWithExpandedPaths) {
  // Set before the sites are read, so "%IVL_TEST_WEBROOT%" in the root path expands to
  // "/srv/expanded".
  setenv("IVL_TEST_WEBROOT", "/srv/expanded", 1);
  WriteSites(Site("1", "Demo",
                  VDir("ROOT", "%IVL_TEST_WEBROOT%/demo",
                       VDir("A", "/srv/a", WebDir("B", VDir("C", "/srv/c"))))) +
             Site("2", "Shop", VDir("ROOT", "/srv/shop")) +
             Site("3", "demo", VDir("ROOT", "/srv/lower")));
  TIIS7Servers servers;
  servers.Open();
  servers.EnumWebServers();
  std::vector<std::string> paths;
  TWebDirectorys* dirs = servers.Get(0)->WebDirectorys();
  // B is a web directory with no physical path and adds nothing, though its child C is listed.
  for (int32_t i = 0; i < dirs->Count(); ++i)
    paths.push_back(static_cast<TIIS7WebDirectory*>(dirs->Get(i))->PhysicalPath());
  // Site names match without regard to letter case, as the provider compares them.
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/srv/expanded/demo", "/srv/a", "/srv/c", "/srv/lower"}));
  // "Shop" lists only its own root.
  EXPECT_EQ(servers.Get(1)->WebDirectorys()->Count(), 1);
  // The directory list is made once and the same list is returned on each later call.
  EXPECT_EQ(servers.Get(0)->WebDirectorys(), dirs);
  // Unset so later tests do not expand the variable.
  unsetenv("IVL_TEST_WEBROOT");
}

TEST_F(IIS7ServerTest, SitesWhoseNamesDifferOnlyInLetterCaseKeepTheirOwnKeys) {
  WriteSites(Site("1", "Demo", Filters("a", "a")) + Site("3", "demo"));
  TIIS7Servers servers;
  servers.Open();
  servers.EnumWebServers();
  ASSERT_EQ(servers.Count(), 2);
  EXPECT_EQ(servers.Get(0)->SiteID(), "1");
  EXPECT_EQ(servers.Get(1)->SiteID(), "3");
  // Site 3 starts with no filters, although "Demo" (id 1) has "a".
  EXPECT_EQ(FilterNames(servers.Get(1)->Filters()), std::vector<std::string>{});
  ASSERT_NE(servers.Get(1)->Filters().AddFilter("CV_VORNEX", "/opt/ivl/CV_VORNEX.so"), nullptr);
  EXPECT_EQ(LoadOrder("3"), "CV_VORNEX");
  EXPECT_EQ(LoadOrder("1"), "a");
  servers.Get(1)->Stop();
  // Stop on site 3 writes under key 3 only; the site with the same name in another case is left
  // alone.
  EXPECT_EQ(Stored().Find("/LM/W3SVC/3").GetOr("ServerAutoStart", ""), "FALSE");
  EXPECT_FALSE(Stored().Find("/LM/W3SVC/1").Has("ServerAutoStart"));
}

TEST_F(IIS7ServerTest, StartAndStopActOnTheServersOwnSite) {
  WriteSites(Site("1", "Demo") + Site("2", "Shop"));
  TIIS7Servers servers;
  servers.Open();
  servers.EnumWebServers();
  servers.Get(1)->Stop();
  // Stopping the second server changes only /LM/W3SVC/2.
  EXPECT_EQ(Stored().Find("/LM/W3SVC/2").GetOr("ServerAutoStart", ""), "FALSE");
  EXPECT_FALSE(Stored().Find("/LM/W3SVC/1").Has("ServerAutoStart"));
  servers.Get(1)->Start();
  // Start writes "TRUE" to the same key that Stop set to "FALSE".
  EXPECT_EQ(Stored().Find("/LM/W3SVC/2").GetOr("ServerAutoStart", ""), "TRUE");
}

}  // namespace
}  // namespace ivl
