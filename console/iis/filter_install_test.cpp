/*
 * Tests the filter and extension registrations against a metabase fixture. Most cases run on both
 * the IIS 6 and the IIS 7 model with the same expectations. Each test builds a model over the
 * fixture's two sites with Model and calls the functions under test. It then reads back either the
 * stored metabase (Stored, Bytes, LoadOrder) or the WMI objects, through the same providers the
 * code writes to. When the web host's configuration loader is built in, further tests check that
 * what the console installs is what the host loads.
 */
#include "console/iis/filter_install.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "console/base/program_dir.h"
#include "console/iis/iis_server.h"
#include "console/iis/metabase_fixture.h"
#include "console/iis/wmi_iis_server.h"

#ifdef IVL_HAVE_W3SVC
#include "w3svc/web_config.h"
#endif

namespace ivl {
namespace {

class FilterInstallTest : public MetabaseFixture {
 protected:
  // Site 1 "Demo" with a filter "old" and a ROOT; site 2 "Shop" without filters.
  void SetUp() override {
    // The fixture's own setup runs before the sites are written over it.
    MetabaseFixture::SetUp();
    ResetSites();
  }
  // Looped tests call this at the top of each pass, so every pass starts from the same two sites.
  void ResetSites() {
    WriteSites(Site("1", "Demo", Filters("old", "old") + VDir("ROOT", "/srv/demo")) +
               Site("2", "Shop", VDir("ROOT", "/srv/shop")));
  }
  // Opens and then enumerates, as CreateIISObjct does but without its open-error check. Get(0) is
  // then site 1 "Demo" and Get(1) is site 2 "Shop".
  std::unique_ptr<TWebServers> Model(bool iis7) {
    std::unique_ptr<TWebServers> servers;
    if (iis7) {
      servers = std::make_unique<TIIS7Servers>();
    } else {
      servers = std::make_unique<TIISWebServers>();
    }
    servers->Open();
    servers->EnumWebServers();
    return servers;
  }
  // Reads through the IIS 6 provider, keyed by site id, which is the path iis6::InstallSiteExt
  // writes.
  wmi::WmiObjectArray ScriptMaps(const std::string& site) {
    auto services = TwmiObject::ConnectServer(*TwmiObject::CreateLocator());
    return TwmiObject::GetRootSetting(*services, site)->Property("ScriptMaps").AsArray();
  }
  // Reads the handlers by site name, the way the IIS 7 forms address a site.
  wmi::WmiObjectArray Handlers(const std::string& site) {
    auto services = TwmiObject::CreateLocator()->ConnectServer(".", "root/WebAdministration");
    return services
        ->Get("HandlersSection.Location=\"" + site + "\",Path=\"MACHINE/WEBROOT/APPHOST\"")
        ->Property("Handlers")
        .AsArray();
  }
};

TEST_F(FilterInstallTest, LibraryPathsLieInTheProgramFolderTheConsoleWorksOn) {
  // Unset and empty both fall back to ProgramFileDir. A folder without a trailing slash gets one,
  // so /opt/ironveil gives /opt/ironveil/CV_VORNEX.so.
  struct Case {
    const char* setting;  // IVL_CONSOLE_PROGRAM_DIR; null: unset
    std::string folder;
  };
  for (const Case& c :
       {Case{nullptr, ProgramFileDir()}, Case{"", ProgramFileDir()},
        Case{"/opt/ironveil", "/opt/ironveil/"}, Case{"/srv/program/", "/srv/program/"}}) {
    if (c.setting == nullptr) {
      ::unsetenv("IVL_CONSOLE_PROGRAM_DIR");
    } else {
      ::setenv("IVL_CONSOLE_PROGRAM_DIR", c.setting, 1);
    }
    EXPECT_EQ(RequestFilterLibraryPath(), c.folder + "CV_VORNEX.so") << c.folder;
    EXPECT_EQ(ExtensionLibraryPath(), c.folder + "CV_FENLOCKExt.so") << c.folder;
  }
  // What a start of protection registers: the program folder's filter, not one beside the
  // console's own program.
  ::setenv("IVL_CONSOLE_PROGRAM_DIR", "/srv/program", 1);
  // The stored FilterPath shows the install took the variable's folder, read at call time.
  auto servers = Model(false);
  InstallSiteFilter(servers->Get(0), "CV_VORNEX");
  ::unsetenv("IVL_CONSOLE_PROGRAM_DIR");
  EXPECT_EQ(Stored()
                .Find("/LM/W3SVC/" + servers->Get(0)->SiteID() + "/Filters/CV_VORNEX")
                .GetOr("FilterPath", ""),
            "/srv/program/CV_VORNEX.so");
}

TEST_F(FilterInstallTest, InstallReplacesAnEntryOfThatNameOnBothRoads) {
  // Each pass resets the sites, because the previous pass changed them.
  for (bool iis7 : {false, true}) {
    ResetSites();
    auto servers = Model(iis7);
    TWebServer* demo = servers->Get(0);
    EXPECT_FALSE(HasFilter(demo, "CV_VORNEX"));
    InstallSiteFilter(demo, "CV_VORNEX");
    // The lookup ignores letter case.
    EXPECT_TRUE(HasFilter(demo, "cv_vornex"));
    // The name is appended after the existing "old" in the load order.
    EXPECT_EQ(LoadOrder("1"), "old,CV_VORNEX") << iis7;
    EXPECT_EQ(Stored().Find("/LM/W3SVC/1/Filters/CV_VORNEX").GetOr("FilterPath", ""),
              RequestFilterLibraryPath());

    // An entry of that name, in other letter case, with another library: deleted, then added.
    Metabase::Update(file_, [](Metabase& mb) {
      // Writes a stale library path behind the model's back.
      mb.Find("/LM/W3SVC/1/Filters/CV_VORNEX").Put("FilterPath", "/stale/lib.so");
    });
    // Rebuilds the servers and their filter lists from the changed store.
    servers->EnumWebServers();
    // A name differing only in case is found, deleted and re-added with the current library. It
    // then appears once in the load order, in the new spelling.
    InstallSiteFilter(servers->Get(0), "cv_VORNEX");
    EXPECT_EQ(LoadOrder("1"), "old,cv_VORNEX") << iis7;
    const Metabase stored = Stored();
    const MetabaseKey filter = stored.Find("/LM/W3SVC/1/Filters/CV_VORNEX");
    // Find matches the key in any case, while Name reports the spelling the key was created with.
    EXPECT_EQ(filter.Name(), "cv_VORNEX");
    EXPECT_EQ(filter.GetOr("FilterPath", ""), RequestFilterLibraryPath());

    // Any name registers the one library.
    InstallSiteFilter(servers->Get(1), "Other");
    // Site 2 starts without a filter list, so AddFilter creates one before adding the entry.
    EXPECT_EQ(Stored().Find("/LM/W3SVC/2/Filters/Other").GetOr("FilterPath", ""),
              RequestFilterLibraryPath());
  }
}

TEST_F(FilterInstallTest, UninstallOfAMissingFilterChangesNothing) {
  for (bool iis7 : {false, true}) {
    auto servers = Model(iis7);
    // The raw stored bytes are compared, so neither uninstall may rewrite anything, on a site with
    // a filter list or on one without.
    const std::string before = Bytes();
    UninstallSiteFilter(servers->Get(0), "CV_VORNEX");
    UninstallSiteFilter(servers->Get(1), "CV_VORNEX");
    EXPECT_EQ(Bytes(), before) << iis7;
    // An install followed by an uninstall leaves neither the key nor a load-order entry.
    InstallSiteFilter(servers->Get(1), "CV_VORNEX");
    UninstallSiteFilter(servers->Get(1), "CV_VORNEX");
    EXPECT_FALSE(HasFilter(servers->Get(1), "CV_VORNEX"));
    EXPECT_EQ(LoadOrder("2"), "");
    EXPECT_FALSE(Stored().Find("/LM/W3SVC/2/Filters/CV_VORNEX"));
  }
}

// Every entry point returns before touching the store when the server is null.
TEST_F(FilterInstallTest, NullServerIsIgnored) {
  const std::string before = Bytes();
  InstallSiteFilter(nullptr, "CV_VORNEX");
  UninstallSiteFilter(nullptr, "CV_VORNEX");
  EXPECT_FALSE(HasFilter(nullptr, "CV_VORNEX"));
  iis6::InstallSiteExt(nullptr, "/x.so");
  iis6::UnInstallSiteExt(nullptr, "/x.so");
  iis7::InstallSiteExt(nullptr, "/x.so");
  iis7::UnInstallSiteExt(nullptr, "/x.so");
  EXPECT_EQ(Bytes(), before);
}

TEST_F(FilterInstallTest, Iis6ScriptMapIsQuotedAndAddedOnce) {
  auto servers = Model(false);
  const std::string path = "/opt/ivl/CV_FENLOCKExt.so";
  iis6::InstallSiteExt(servers->Get(0), path);
  // The second call finds the quoted processor and adds nothing.
  iis6::InstallSiteExt(servers->Get(0), path);
  wmi::WmiObjectArray maps = ScriptMaps("1");
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0]->Property("Extensions").AsText(), "*");
  EXPECT_EQ(maps[0]->Property("Flags").AsInteger(), 1);
  EXPECT_EQ(maps[0]->Property("IncludedVerbs").AsText(), "all verbs");
  EXPECT_EQ(maps[0]->Property("ScriptProcessor").AsText(), "\"" + path + "\"");
  EXPECT_TRUE(ScriptMaps("2").empty());

  // Another letter case is another processor.
  iis6::InstallSiteExt(servers->Get(0), "/OPT/ivl/CV_FENLOCKExt.so");
  // The comparison is exact, so the upper-case path is a second processor, at index 1.
  EXPECT_EQ(ScriptMaps("1").size(), 2u);
  EXPECT_EQ(IndexOfExt(ScriptMaps("1"), "\"/OPT/ivl/CV_FENLOCKExt.so\""), 1);
  EXPECT_TRUE(ExistExt(ScriptMaps("1"), "\"" + path + "\""));
  // The unquoted path never matches a stored, quoted processor.
  EXPECT_FALSE(ExistExt(ScriptMaps("1"), path));

  // Uninstall quotes its argument itself, so the unquoted path removes the matching map.
  iis6::UnInstallSiteExt(servers->Get(0), path);
  maps = ScriptMaps("1");
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0]->Property("ScriptProcessor").AsText(), "\"/OPT/ivl/CV_FENLOCKExt.so\"");
  iis6::UnInstallSiteExt(servers->Get(0), path);  // nothing left to remove
  EXPECT_EQ(ScriptMaps("1").size(), 1u);
}

TEST_F(FilterInstallTest, Iis6UninstallTakesOnlyTheFirstMatch) {
  auto servers = Model(false);
  auto services = TwmiObject::ConnectServer(*TwmiObject::CreateLocator());
  auto root = TwmiObject::GetRootSetting(*services, "1");
  wmi::WmiObjectArray maps;
  // Two maps with the same processor, separated by another.
  for (const char* processor : {"\"/p.so\"", "\"/other.so\"", "\"/p.so\""}) {
    auto map = TwmiObject::NewScriptMap(*services);
    map->SetProperty("ScriptProcessor", processor);
    maps.push_back(map);
  }
  root->SetProperty("ScriptMaps", maps);
  root->Put_();
  // Only the first "/p.so" goes; the second stays, now after "/other.so".
  iis6::UnInstallSiteExt(servers->Get(0), "/p.so");
  maps = ScriptMaps("1");
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(maps[0]->Property("ScriptProcessor").AsText(), "\"/other.so\"");
  EXPECT_EQ(maps[1]->Property("ScriptProcessor").AsText(), "\"/p.so\"");
}

TEST_F(FilterInstallTest, Iis6FormsIgnoreAnIis7Server) {
  auto servers = Model(true);
  const std::string before = Bytes();
  // A server of the IIS 7 model fails the IIS 6 cast, so nothing is written.
  iis6::InstallSiteExt(servers->Get(0), "/x.so");
  iis6::UnInstallSiteExt(servers->Get(0), "/x.so");
  EXPECT_EQ(Bytes(), before);
}

TEST_F(FilterInstallTest, Iis7HandlerIsStoredUnquotedAndRemovedInAnyCase) {
  // Both models pass, because the IIS 7 forms only use the server's comment.
  for (bool iis7Model : {true, false}) {  // Vista: the IIS 7 registration on the IIS 6 model
    ResetSites();
    auto servers = Model(iis7Model);
    const std::string path = "/opt/ivl/CV_FENLOCKExt.so";
    // Other handlers of the site keep their order around the removal.
    auto services = TwmiObject::CreateLocator()->ConnectServer(".", "root/WebAdministration");
    auto section =
        services->Get("HandlersSection.Location=\"Demo\",Path=\"MACHINE/WEBROOT/APPHOST\"");
    auto handler = [&](const char* name, const char* processor) {
      auto h = services->Get("HandlerAction");
      h->SetProperty("Name", name);
      h->SetProperty("ScriptProcessor", processor);
      return h;
    };
    // Seeds two handlers. "twin" differs from the installed path only in letter case.
    section->SetProperty("Handlers",
                         wmi::WmiObjectArray{handler("first", "/a.so"),
                                             handler("twin", "/OPT/IVL/cv_fenlockext.so")});
    section->Put_();

    iis7::InstallSiteExt(servers->Get(0), path);
    iis7::InstallSiteExt(servers->Get(0), path);  // appended again, as asked
    wmi::WmiObjectArray handlers = Handlers("Demo");
    // Two seeded plus two appended makes four, so the new handlers sit at indexes 2 and 3.
    ASSERT_EQ(handlers.size(), 4u);
    EXPECT_EQ(handlers[2]->Property("Name").AsText(), "CV_FENLOCK");
    EXPECT_EQ(handlers[2]->Property("Modules").AsText(), "IsapiModule");
    EXPECT_EQ(handlers[2]->Property("ScriptProcessor").AsText(), path);
    EXPECT_EQ(handlers[2]->Property("RequireAccess").AsInteger(), 0);
    EXPECT_EQ(handlers[2]->Property("Verb").AsText(), "*");
    EXPECT_EQ(handlers[2]->Property("Path").AsText(), "*");
    EXPECT_TRUE(Handlers("Shop").empty());

    // A third spelling of the path removes "twin" and both appended handlers, leaving only
    // "first".
    iis7::UnInstallSiteExt(servers->Get(0), "/Opt/Ivl/CV_FENLOCKEXT.so");
    handlers = Handlers("Demo");
    ASSERT_EQ(handlers.size(), 1u);
    EXPECT_EQ(handlers[0]->Property("Name").AsText(), "first");
  }
}

TEST_F(FilterInstallTest, RestrictionEntriesAreAppendedUnquoted) {
  AddToIIS7ServiceExtensionList("/opt/ivl/CV_FENLOCKExt.so");
  AddToIIS7ServiceExtensionList("/opt/ivl/CV_FENLOCKExt.so");
  auto services = TwmiObject::CreateLocator()->ConnectServer(".", "root/WebAdministration");
  auto entries =
      services->Get("IsapiCgiRestrictionSection.Location=\"\",Path=\"MACHINE/WEBROOT/APPHOST\"")
          ->Property("IsapiCgiRestriction")
          .AsArray();
  // Two calls give two identical entries, both stored unquoted.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]->Property("Path").AsText(), "/opt/ivl/CV_FENLOCKExt.so");
  EXPECT_TRUE(entries[0]->Property("Allowed").AsBoolean());
  EXPECT_EQ(entries[0]->Property("Description").AsText(), "Ironveil");
}

TEST_F(FilterInstallTest, ExtensionCallsOnAMissingSiteRaise) {
  auto servers = Model(false);
  // With site 2's ROOT deleted, GetRootSetting's Get raises through the IIS 6 form.
  Metabase::Update(file_, [](Metabase& mb) { mb.Delete("/LM/W3SVC/2/ROOT"); });
  EXPECT_THROW(iis6::InstallSiteExt(servers->Get(1), "/x.so"), wmi::EOleException);
  Metabase::Update(file_,
                   [](Metabase& mb) { mb.Find("/LM/W3SVC/1").Put("ServerComment", "Renamed"); });
  EXPECT_THROW(iis7::InstallSiteExt(servers->Get(0), "/x.so"), wmi::EOleException);
}

#ifdef IVL_HAVE_W3SVC
// What the console installs is what the web host loads when it starts again.
TEST_F(FilterInstallTest, HostLoadsTheInstalledFilterOnEitherRoad) {
  for (bool iis7 : {false, true}) {
    ResetSites();
    auto servers = Model(iis7);
    InstallSiteFilter(servers->Get(1), kRequestFilterName);
    const WebConfig config = LoadWebConfig(Stored());
    ASSERT_EQ(config.sites.size(), 2u);
    // Exactly one filter for site 2, with the program folder's library. After uninstall the host
    // finds none.
    ASSERT_EQ(config.sites[1].filters.size(), 1u) << iis7;
    EXPECT_EQ(config.sites[1].filters[0].name, "CV_VORNEX");
    EXPECT_EQ(config.sites[1].filters[0].path, RequestFilterLibraryPath());
    UninstallSiteFilter(servers->Get(1), kRequestFilterName);
    EXPECT_TRUE(LoadWebConfig(Stored()).sites[1].filters.empty());
  }
}

// A load order written by hand with blanks, or naming the filter twice: after stopping protection
// the host finds no filter name without its key (which would keep the site from starting).
TEST_F(FilterInstallTest, UninstallLeavesTheHostNoNameWithoutItsKey) {
  for (bool iis7 : {false, true}) {
    // Load orders with blanks around the name, or naming it twice in different case.
    for (const char* order : {"old, CV_VORNEX", " CV_VORNEX ,old", "CV_VORNEX,old,cv_vornex"}) {
      WriteSites(Site("1", "Demo", Filters(order, "old,CV_VORNEX")));
      auto servers = Model(iis7);
      ASSERT_TRUE(HasFilter(servers->Get(0), kRequestFilterName));
      UninstallSiteFilter(servers->Get(0), kRequestFilterName);
      const WebConfig config = LoadWebConfig(Stored());
      // Every spelling of the name leaves the order, and "old", which still has its key, is the
      // only filter the host loads.
      ASSERT_EQ(config.sites[0].filters.size(), 1u) << order << " " << iis7;
      EXPECT_EQ(config.sites[0].filters[0].name, "old");
      EXPECT_EQ(config.sites[0].filters[0].path, "/lib/old.so");
    }
  }
}
#endif

}  // namespace
}  // namespace ivl
