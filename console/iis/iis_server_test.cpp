/*
 * Tests of the IIS 6 model against a metabase file that the fixture writes for each test. Each
 * test writes sites, opens a TIISWebServers, enumerates it, then checks either what the model
 * reads or what the stored file holds after a write. The order matters: Open comes before
 * EnumWebServers, and the filter and directory lists are reached through a server only after
 * enumeration. The looping tests rewrite the file and build a fresh server list for every case, so
 * nothing carries over between cases.
 */
#include "console/iis/iis_server.h"

#include <cstdint>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "console/iis/metabase_fixture.h"
#include "core/diag/debug_trace.h"

namespace ivl {
namespace {

using IISServerTest = MetabaseFixture;

// Gathers the SiteID of each server in list order, so one check can compare the whole sequence.
std::vector<std::string> SiteIds(TIISWebServers& servers) {
  std::vector<std::string> ids;
  for (int32_t i = 0; i < servers.Count(); ++i) ids.push_back(servers.Get(i)->SiteID());
  return ids;
}

// With no file written, Open fails quietly: Opened stays false and enumeration adds nothing. Once
// sites are written, the same object opens, and Close then empties the list of servers it
// enumerated.
TEST_F(IISServerTest, WithoutAWebServiceTheListStaysClosed) {
  TIISWebServers servers;
  servers.Open();
  EXPECT_FALSE(servers.Opened());
  servers.EnumWebServers();
  EXPECT_EQ(servers.Count(), 0);
  servers.Close();
  EXPECT_FALSE(servers.Opened());

  WriteSites(Site("1", "Demo"));
  servers.Open();
  EXPECT_TRUE(servers.Opened());
  servers.Open();  // already open: nothing changes
  EXPECT_TRUE(servers.Opened());
  servers.EnumWebServers();
  EXPECT_EQ(servers.Count(), 1);
  servers.Close();
  EXPECT_EQ(servers.Count(), 0);
}

// Only IIsWebServer keys count. "Filters" and "AppPools" are skipped, and so is "3", whose class
// differs only in letter case. The expected ids "5", "2", "10" are in stored order, neither
// numeric nor text-sorted.
TEST_F(IISServerTest, OnlyWebServerKeysAreSitesInStoredOrder) {
  WriteSites(Site("5", "Five") + "<Key Name=\"Filters\" Class=\"IIsFilters\"/>" + Site("2", "Two") +
             "<Key Name=\"AppPools\" Class=\"IIsApplicationPools\"/><Key Name=\"3\" "
             "Class=\"iiswebserver\"/>" +
             Site("10", "Ten"));
  TIISWebServers servers;
  servers.Open();
  servers.EnumWebServers();
  EXPECT_EQ(SiteIds(servers), (std::vector<std::string>{"5", "2", "10"}));
  EXPECT_EQ(servers.Get(1)->GetComment(), "Two");

  TWebServer* before = servers.Get(0);
  // " ten " finds the server whose comment is "Ten", so the comment lookup trims blanks and
  // ignores case.
  EXPECT_EQ(servers.FindWebServerByComment(" ten "), servers.Get(2));
  servers.EnumWebServers();  // replaces every server
  EXPECT_EQ(servers.Count(), 3);
  EXPECT_EQ(servers.Get(0)->SiteID(), "5");
  (void)before;
}

// Each setter writes straight to the file with no separate save step. Stop stores ServerAutoStart
// as "FALSE" and Start stores "TRUE". WebDirectorys is not provided by the IIS 6 server and raises
// EAbstractError.
TEST_F(IISServerTest, CommentIsWrittenAtOnce) {
  WriteSites(Site("1", "Demo"));
  TIISWebServers servers;
  servers.Open();
  servers.EnumWebServers();
  servers.Get(0)->SetComment("Renamed");
  EXPECT_EQ(Stored().Find("/LM/W3SVC/1").GetOr("ServerComment", ""), "Renamed");
  servers.Get(0)->Stop();
  EXPECT_EQ(Stored().Find("/LM/W3SVC/1").GetOr("ServerAutoStart", ""), "FALSE");
  servers.Get(0)->Start();
  EXPECT_EQ(Stored().Find("/LM/W3SVC/1").GetOr("ServerAutoStart", ""), "TRUE");
  EXPECT_THROW(servers.Get(0)->WebDirectorys(), EAbstractError);
}

// For a site with no Filters key, lookups find nothing and deleting an absent filter still reports
// true. The load order reads as empty, and setting it leaves the file byte for byte unchanged.
TEST_F(IISServerTest, ASiteWithoutFiltersKeyReadsAsNoFiltersAndWritesNothing) {
  WriteSites(Site("1", "Demo"));
  TIISWebServers servers;
  servers.Open();
  servers.EnumWebServers();
  auto& filters = static_cast<TIISWebFilters&>(servers.Get(0)->Filters());
  const std::string before = Bytes();
  EXPECT_EQ(filters.FindFilter("CV_VORNEX"), nullptr);
  EXPECT_TRUE(filters.DeleteFilter("CV_VORNEX"));
  EXPECT_EQ(filters.GetFilterLoadOrder(), "");
  filters.SetFilterLoadOrder("x");
  EXPECT_EQ(Bytes(), before);
  EXPECT_EQ(&servers.Get(0)->Filters(), &filters);  // made once
}

// Each case gives a stored load order and the order expected after adding "N". The whole value is
// trimmed ("  a,b \t" becomes "a,b,N"). An existing "N" entry is not merged ("a,N" becomes
// "a,N,N"), and empty entries stay (",," plus N). Count is 3 because the keys are a and b plus the
// new one, whatever the order string says.
TEST_F(IISServerTest, AddFilterAppendsToTheLoadOrder) {
  struct Case {
    std::string order;
    std::string expected;
  };
  for (const Case& c :
       {Case{"", "N"}, Case{"  a,b \t", "a,b,N"}, Case{"a,N", "a,N,N"}, Case{",", ",,N"}}) {
    WriteSites(Site("1", "Demo", Filters(c.order, "a,b")));
    TIISWebServers servers;
    servers.Open();
    servers.EnumWebServers();
    TFilters& filters = servers.Get(0)->Filters();
    TFilter* added = filters.AddFilter("N", "/opt/ivl/N.so");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(static_cast<TIISWebFilter*>(added)->Name(), "N");
    EXPECT_EQ(LoadOrder("1"), c.expected) << c.order;
    EXPECT_EQ(Stored().Find("/LM/W3SVC/1/Filters/N").GetOr("FilterPath", ""), "/opt/ivl/N.so");
    EXPECT_EQ(filters.Count(), 3);
  }
}

// Adding a filter to a site with no Filters key creates an IIsFilters key, and the load order then
// holds only the new name.
TEST_F(IISServerTest, AddFilterMakesTheFilterListOfASiteThatHasNone) {
  WriteSites(Site("1", "Demo"));
  TIISWebServers servers;
  servers.Open();
  servers.EnumWebServers();
  ASSERT_NE(servers.Get(0)->Filters().AddFilter("CV_VORNEX", "/opt/ivl/CV_VORNEX.so"), nullptr);
  EXPECT_EQ(Stored().Find("/LM/W3SVC/1/Filters").Class(), "IIsFilters");
  EXPECT_EQ(LoadOrder("1"), "CV_VORNEX");
}

// Count drops from the three keys a, N, b to two. The "a,n" case shows that the name match ignores
// case, and "a," shows that an empty trailing entry is dropped as well.
TEST_F(IISServerTest, DeleteFilterTakesEveryLoadOrderEntryOfTheName) {
  struct Case {
    std::string order;
    std::string expected;
  };
  // Every entry naming the deleted filter goes, blanks around it or not, so no name is left
  // without its key; the other entries keep their blanks.
  for (const Case& c : {Case{"a,N,b", "a,b"}, Case{"N", ""}, Case{"N,a,N", "a"}, Case{"a, N", "a"},
                        Case{" a , N ,b", " a ,b"}, Case{"a,n", "a"}, Case{"a,", "a"}}) {
    WriteSites(Site("1", "Demo", Filters(c.order, "a,N,b")));
    TIISWebServers servers;
    servers.Open();
    servers.EnumWebServers();
    TFilters& filters = servers.Get(0)->Filters();
    EXPECT_TRUE(filters.DeleteFilter("N"));
    EXPECT_FALSE(Stored().Find("/LM/W3SVC/1/Filters/N")) << c.order;
    EXPECT_EQ(LoadOrder("1"), c.expected) << c.order;
    EXPECT_EQ(filters.Count(), 2);
    EXPECT_EQ(filters.FindFilter("N"), nullptr);
  }
}

// Letter case is ignored, but a leading or trailing blank makes the name different, so nothing is
// found.
TEST_F(IISServerTest, FindFilterIgnoresCaseButNotBlanks) {
  WriteSites(Site("1", "Demo", Filters("CV_VORNEX", "CV_VORNEX")));
  TIISWebServers servers;
  servers.Open();
  servers.EnumWebServers();
  TFilters& filters = servers.Get(0)->Filters();
  EXPECT_NE(filters.FindFilter("cv_vornex"), nullptr);
  EXPECT_EQ(filters.FindFilter(" CV_VORNEX"), nullptr);
  EXPECT_EQ(filters.FindFilter("CV_VORNEX "), nullptr);
}

// The tree is ROOT, then virtual dir A, then web dir B, then virtual dir C, with web dir D also
// under ROOT. Each level's children exist only after that level's own Enum calls. A child's
// AdsPath is its parent's path plus its name.
TEST_F(IISServerTest, DirectoryTreeIsWalkedLevelByLevel) {
  WriteSites(Site("1", "Demo",
                  VDir("ROOT", "/srv/root",
                       VDir("A", "/srv/a", WebDir("B", VDir("C", "/srv/c"))) + WebDir("D"))));
  TIISWebServers servers;
  servers.Open();
  servers.EnumWebServers();
  TVirtualDir* root = servers.Get(0)->GetRootDir();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(servers.Get(0)->GetRootDir(), root);  // made once
  EXPECT_EQ(root->GetPath(), "/srv/root");
  root->EnumVirtualDirs();
  root->EnumDirectorys();
  ASSERT_EQ(root->Count(), 1);
  ASSERT_EQ(root->WebDirectorys()->Count(), 1);
  TVirtualDir* a = root->Get(0);
  EXPECT_EQ(a->GetPath(), "/srv/a");
  EXPECT_EQ(static_cast<TIISWebVirtualDir*>(a)->AdsPath(), "IIS://LocalHost/W3SVC/1/ROOT/A");
  a->EnumVirtualDirs();
  a->EnumDirectorys();
  EXPECT_EQ(a->Count(), 0);
  auto* b = dynamic_cast<TWebDirectory*>(a->WebDirectorys()->Get(0));
  ASSERT_NE(b, nullptr);
  b->EnumVirtualDirs();
  b->EnumDirectorys();
  ASSERT_EQ(b->VirtualDirs()->Count(), 1);
  EXPECT_EQ(b->VirtualDirs()->Get(0)->GetPath(), "/srv/c");
  EXPECT_EQ(static_cast<TIISWebDirectory*>(b)->GetWebServer(), servers.Get(0));
}

// Each directory that is built traces its owner's address as eight uppercase hex digits, its class
// name and its AdsPath. ROOT's owner is the server and A's owner is ROOT. C's owner is B's
// TIISWebVirtualDirs list, not B itself.
TEST_F(IISServerTest, DirectoryTraceNamesTheOwner) {
  WriteSites(
      Site("1", "Demo",
           VDir("ROOT", "/srv/root", VDir("A", "/srv/a") + WebDir("B", VDir("C", "/srv/c")))));
  const std::string trace = dir_.File("trace.txt");
  SetTraceSink(trace);
  {
    TIISWebServers servers;
    servers.Open();
    servers.EnumWebServers();
    TVirtualDir* root = servers.Get(0)->GetRootDir();
    root->EnumVirtualDirs();
    root->EnumDirectorys();
    auto* b = static_cast<TIISWebDirectory*>(root->WebDirectorys()->Get(0));
    b->EnumVirtualDirs();
    // The sink is switched off before the trace file is read.
    SetTraceSink("");
    const auto line = [](const void* owner, const char* cls) {
      return fmt::format("Owner = {:08X}\nClassName = {}\n", reinterpret_cast<uintptr_t>(owner),
                         cls);
    };
    const std::string text = testing::ReadFile(trace);
    EXPECT_NE(text.find(line(servers.Get(0), "TIISWebServer") +
                        "AdsPath = IIS://LocalHost/W3SVC/1/ROOT\n"),
              std::string::npos);
    EXPECT_NE(
        text.find(line(root, "TIISWebVirtualDir") + "AdsPath = IIS://LocalHost/W3SVC/1/ROOT/A\n"),
        std::string::npos);
    EXPECT_NE(text.find(line(b->VirtualDirs(), "TIISWebVirtualDirs") +
                        "AdsPath = IIS://LocalHost/W3SVC/1/ROOT/B/C\n"),
              std::string::npos);
  }
}

// SetPath changes only the value held in memory; the stored Path keeps its old value.
TEST_F(IISServerTest, SetPathAloneWritesNothing) {
  WriteSites(Site("1", "Demo", VDir("ROOT", "/srv/root")));
  TIISWebServers servers;
  servers.Open();
  servers.EnumWebServers();
  TVirtualDir* root = servers.Get(0)->GetRootDir();
  root->SetPath("/elsewhere");
  EXPECT_EQ(root->GetPath(), "/elsewhere");
  EXPECT_EQ(Stored().Find("/LM/W3SVC/1/ROOT").GetOr("Path", ""), "/srv/root");
}

// A site with no ROOT key still yields a root object, but it is unbound: its path is empty and
// enumeration adds no children.
TEST_F(IISServerTest, AnUnboundRootHasNoPathAndNoChildren) {
  WriteSites(Site("1", "Demo"));
  TIISWebServers servers;
  servers.Open();
  servers.EnumWebServers();
  TVirtualDir* root = servers.Get(0)->GetRootDir();
  EXPECT_EQ(root->GetPath(), "");
  root->EnumVirtualDirs();
  root->EnumDirectorys();
  EXPECT_EQ(root->Count(), 0);
  EXPECT_EQ(root->WebDirectorys()->Count(), 0);
}

}  // namespace
}  // namespace ivl
