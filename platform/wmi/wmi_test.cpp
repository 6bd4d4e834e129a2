/*
 * Tests the services against a small metabase file written into a temporary directory for each
 * test and named through IVL_METABASE. The fixture connects to root/WebAdministration in SetUp.
 * Each test reads through the services and, after a Put_ or a method call, reloads the file with
 * Stored() to see what was written. Errors are compared by code through ErrorOf.
 */
#include "platform/wmi/wmi.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/metabase/metabase.h"
#include "platform/wmi/wmi_object_path.h"
#include "tests/support/temp_dir.h"

namespace ivl::wmi {
namespace {

// The site keys are the IIsWebServer keys 1 and 7; "Other" has another class and is not a site.
// The filter load order has spaces, an unknown name and a repeat, and the filter "idle" is not
// listed. B is a plain directory between virtual directories, and "%HOME%" is kept as stored.
constexpr const char* kMetabase = R"(<?xml version="1.0"?>
<MetaBase>
  <Key Name="LM" Class="IIsComputer">
    <Key Name="W3SVC" Class="IIsWebService">
      <Key Name="1" Class="IIsWebServer">
        <Property Name="ServerComment" Value="Demo"/>
        <Key Name="Filters" Class="IIsFilters">
          <Property Name="FilterLoadOrder" Value=" a, b ,gone,a"/>
          <Key Name="b" Class="IIsFilter"><Property Name="FilterPath" Value="/x/b.so"/></Key>
          <Key Name="idle" Class="IIsFilter"><Property Name="FilterPath" Value="/x/idle.so"/></Key>
          <Key Name="a" Class="IIsFilter"><Property Name="FilterPath" Value="/x/a.so"/></Key>
        </Key>
        <Key Name="ROOT" Class="IIsWebVirtualDir">
          <Property Name="Path" Value="/srv/demo"/>
          <Key Name="A" Class="IIsWebVirtualDir">
            <Property Name="Path" Value="/srv/a"/>
            <Key Name="B" Class="IIsWebDirectory">
              <Key Name="C" Class="IIsWebVirtualDir"><Property Name="Path" Value="%HOME%/c"/></Key>
            </Key>
          </Key>
        </Key>
      </Key>
      <Key Name="Other" Class="IIsWebInfo"/>
      <Key Name="7" Class="IIsWebServer">
        <Property Name="ServerComment" Value="Shop"/>
        <Key Name="ROOT" Class="IIsWebVirtualDir"><Property Name="Path" Value="/srv/shop"/></Key>
      </Key>
    </Key>
  </Key>
</MetaBase>
)";

class WmiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty path means the temporary directory was not made, and the rest of the test would be
    // meaningless.
    ASSERT_FALSE(dir_.path().empty());
    std::ofstream(file_) << kMetabase;
    // Set before connecting because the services take the metabase path at ConnectServer. The
    // overwrite flag 1 replaces any value already in the environment.
    setenv("IVL_METABASE", file_.c_str(), 1);
    services_ =
        CreateOleObject("WbemScripting.SWbemLocator")->ConnectServer(".", "root/WebAdministration");
  }
  void TearDown() override { unsetenv("IVL_METABASE"); }
  // Loads the file afresh, so it shows only what was written, not unsaved object state.
  Metabase Stored() const { return Metabase::Load(file_); }

  // Element names in array order, with "(off)" marking disabled filters.
  std::vector<std::string> FilterNames(std::string_view site) {
    std::vector<std::string> names;
    auto section = services_->Get("IsapiFiltersSection.Location=\"" + std::string(site) +
                                  "\",Path=\"MACHINE/WEBROOT/APPHOST\"");
    for (const auto& element : section->Property("IsapiFilters").AsArray())
      names.push_back(element->Property("Name").AsText() +
                      (element->Property("Enabled").AsBoolean() ? "" : "(off)"));
    return names;
  }

  // Returns the code of an EOleException, or 0 when the call returns normally; other exceptions
  // reach the test.
  HRESULT ErrorOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const EOleException& error) {
      return error.ErrorCode();
    }
    return 0;
  }

  // Declared before file_ so it already exists when file_'s initializer calls dir_.path().
  testing::TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "MetaBase.xml";
  std::shared_ptr<ISWbemServices> services_;
};

// An empty computer name and a backslash namespace are accepted. The other namespace, another
// computer, a user on the local computer and another programmatic name each fail with their own
// code.
TEST_F(WmiTest, LocatorConnectsOnlyToTheLocalNamespaces) {
  auto locator = CreateOleObject("WbemScripting.SWbemLocator");
  EXPECT_EQ(locator->ConnectServer(".", "root/MicrosoftIISv2")->Namespace(),
            WmiNamespace::MicrosoftIISv2);
  EXPECT_EQ(locator->ConnectServer("", "root\\WebAdministration")->Namespace(),
            WmiNamespace::WebAdministration);
  EXPECT_EQ(ErrorOf([&] { locator->ConnectServer(".", "root/cimv2"); }), WBEM_E_INVALID_NAMESPACE);
  EXPECT_EQ(ErrorOf([&] { locator->ConnectServer("far", "root/WebAdministration"); }),
            RPC_S_SERVER_UNAVAILABLE);
  EXPECT_EQ(ErrorOf([&] { locator->ConnectServer(".", "root/WebAdministration", "admin"); }),
            WBEM_E_LOCAL_CREDENTIALS);
  EXPECT_EQ(ErrorOf([&] { CreateOleObject("Scripting.FileSystemObject"); }), CO_E_CLASSSTRING);
}

TEST(WmiObjectPathTest, ParsesTheForms) {
  auto path =
      ParseObjectPath(R"(IsapiFiltersSection.Location="a b",Path="MACHINE/WEBROOT/APPHOST")");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->className, "IsapiFiltersSection");
  ASSERT_EQ(path->keys.size(), 2u);
  EXPECT_EQ(path->keys[0], (std::pair<std::string, std::string>{"Location", "a b"}));
  EXPECT_EQ(path->keys[1].second, "MACHINE/WEBROOT/APPHOST");

  path = ParseObjectPath("IIsWebVirtualDirSetting='W3SVC/1/Root'");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->keys[0], (std::pair<std::string, std::string>{"", "W3SVC/1/Root"}));

  path = ParseObjectPath("ScriptMap");
  ASSERT_TRUE(path);
  EXPECT_FALSE(path->hasKeys);

  // Rejected in turn: no class, no key name, an unquoted value, text after the quote, a trailing
  // comma, a trailing space, an unclosed quote, nothing before the dot, and a space instead of the
  // dot.
  for (const char* bad : {"", "Site.", "Site.Name=x", R"(Site.Name="a"b")", R"(Site.Name="a",)",
                          R"(Site.Name="a" )", "Site='x", R"(.Name="a")", R"(Site Name="a")"}) {
    EXPECT_FALSE(ParseObjectPath(bad)) << bad;
  }
}

TEST_F(WmiTest, SitesAreTheSiteKeysInStoredOrder) {
  auto sites = services_->InstancesOf("Site");
  ASSERT_EQ(sites.size(), 2u);
  // Name comes from ServerComment and ID from the key's name; property names match in any letter
  // case.
  EXPECT_EQ(sites[0]->Property("Name").AsText(), "Demo");
  EXPECT_EQ(sites[0]->Property("ID").AsText(), "1");
  EXPECT_EQ(sites[1]->Property("name").AsText(), "Shop");
  EXPECT_EQ(sites[1]->Property("Id").AsText(), "7");
  EXPECT_EQ(sites[1]->Path_(), R"(Site.Name="Shop")");

  // Key values also match without regard to case.
  EXPECT_EQ(services_->Get(R"(Site.Name="shop")")->Property("ID").AsText(), "7");
  EXPECT_EQ(ErrorOf([&] { services_->Get(R"(Site.Name="Nope")"); }), WBEM_E_NOT_FOUND);
  // A name with a quote cannot be written into a path.
  EXPECT_EQ(ErrorOf([&] { services_->Get(R"(Site.Name="Sh"op")"); }), WBEM_E_INVALID_OBJECT_PATH);
  // Site's only key is Name, so another key name makes a bad path, not a missing site.
  EXPECT_EQ(ErrorOf([&] { services_->Get(R"(Site.Id="7")"); }), WBEM_E_INVALID_OBJECT_PATH);
  EXPECT_EQ(ErrorOf([&] { services_->Get(R"(Nothing.Name="7")"); }), WBEM_E_INVALID_CLASS);
  // That class exists only in root/MicrosoftIISv2.
  EXPECT_EQ(ErrorOf([&] { services_->Get("IIsWebVirtualDirSetting='W3SVC/1/Root'"); }),
            WBEM_E_INVALID_CLASS);
  EXPECT_EQ(ErrorOf([&] { sites[0]->Property("Bindings"); }), WBEM_E_NOT_FOUND);
}

TEST_F(WmiTest, FiltersReadInLoadOrderThenTheOnesNotLoaded) {
  // The load order " a, b ,gone,a" gives a, b: names are trimmed, unknown names are dropped and
  // repeats are kept once. Unlisted filter keys follow, disabled.
  EXPECT_EQ(FilterNames("Demo"), (std::vector<std::string>{"a", "b", "idle(off)"}));
  // A site without a Filters key has an empty list.
  EXPECT_EQ(FilterNames("Shop"), std::vector<std::string>{});
  EXPECT_EQ(ErrorOf([&] { FilterNames("Nope"); }), WBEM_E_NOT_FOUND);
  // Only the apphost path names a section.
  EXPECT_EQ(ErrorOf([&] {
              services_->Get(R"(IsapiFiltersSection.Location="Demo",Path="MACHINE/WEBROOT")");
            }),
            WBEM_E_NOT_FOUND);
}

TEST_F(WmiTest, AddingAndRemovingElementsEditsTheFilterKeys) {
  const std::string path = R"(IsapiFiltersSection.Location="Demo",Path="MACHINE/WEBROOT/APPHOST")";
  auto section = services_->Get(path);
  WmiObjectArray filters = section->Property("IsapiFilters").AsArray();
  auto element = services_->Get("IsapiFilterElement");
  element->SetProperty("Path", "/opt/ivl/CV_VORNEX.so");
  element->SetProperty("Enabled", true);
  element->SetProperty("Name", "CV_VORNEX");
  filters.erase(filters.begin());  // "a"
  filters.push_back(element);
  // SetProperty replaces the array in the object only; the next check proves the file is still
  // untouched.
  section->SetProperty("IsapiFilters", filters);
  EXPECT_TRUE(Stored().Find("/LM/W3SVC/1/Filters/a"));  // nothing written before Put_
  section->Put_();

  const Metabase stored = Stored();
  const MetabaseKey keys = stored.Find("/LM/W3SVC/1/Filters");
  EXPECT_FALSE(keys.Child("a"));
  EXPECT_EQ(keys.Child("CV_VORNEX").Class(), "IIsFilter");
  EXPECT_EQ(keys.Child("CV_VORNEX").GetOr("FilterPath", ""), "/opt/ivl/CV_VORNEX.so");
  EXPECT_EQ(keys.Child("b").GetOr("FilterPath", ""), "/x/b.so");
  // Removing a filter deletes its key. The load order is rewritten from the enabled elements, so
  // "idle", still disabled, keeps its key but stays out of the list.
  EXPECT_EQ(keys.GetOr("FilterLoadOrder", ""), "b,CV_VORNEX");
  EXPECT_EQ(FilterNames("Demo"), (std::vector<std::string>{"b", "CV_VORNEX", "idle(off)"}));
}

TEST_F(WmiTest, FiltersOfASiteWithoutTheKeyAreCreatedAndDuplicatesRefused) {
  const std::string path = R"(IsapiFiltersSection.Location="Shop",Path="MACHINE/WEBROOT/APPHOST")";
  auto section = services_->Get(path);
  auto make = [&](const char* name) {
    auto element = services_->Get("IsapiFilterElement");
    element->SetProperty("Name", name);
    element->SetProperty("Path", std::string("/p/") + name);
    return element;
  };
  // "one" and "ONE" collide without regard to case, and the failing Put_ creates no Filters key.
  section->SetProperty("IsapiFilters", WmiObjectArray{make("one"), make("ONE")});
  EXPECT_EQ(ErrorOf([&] { section->Put_(); }), E_DUPLICATE_ENTRY);
  EXPECT_FALSE(Stored().Find("/LM/W3SVC/7/Filters"));

  section->SetProperty("IsapiFilters", WmiObjectArray{make("one")});
  section->Put_();
  // A successful Put_ creates the missing key with the filters class.
  EXPECT_EQ(Stored().Find("/LM/W3SVC/7/Filters").Class(), "IIsFilters");
  EXPECT_EQ(FilterNames("Shop"), std::vector<std::string>{"one"});

  auto handler = services_->Get("HandlerAction");
  // An element of another class is accepted by SetProperty but refused when written.
  section->SetProperty("IsapiFilters", WmiObjectArray{handler});
  EXPECT_EQ(ErrorOf([&] { section->Put_(); }), WBEM_E_TYPE_MISMATCH);
  EXPECT_EQ(ErrorOf([&] { section->SetProperty("IsapiFilters", "text"); }), WBEM_E_TYPE_MISMATCH);
  // Reading a text as an array raises the value's own error, not EOleException.
  EXPECT_THROW(section->Property("Location").AsArray(), EVariantError);
}

TEST_F(WmiTest, VirtualDirectoriesOfEverySiteWithTheirSiteName) {
  std::vector<std::string> seen;
  for (const auto& dir : services_->InstancesOf("VirtualDirectory"))
    seen.push_back(dir->Property("SiteName").AsText() + " " + dir->Property("Path").AsText() + " " +
                   dir->Property("PhysicalPath").AsText());
  // Path is relative to the site's root directory and runs through the plain directory B;
  // PhysicalPath keeps %HOME% unexpanded.
  EXPECT_EQ(seen, (std::vector<std::string>{"Demo / /srv/demo", "Demo /A /srv/a",
                                            "Demo /A/B/C %HOME%/c", "Shop / /srv/shop"}));
}

TEST_F(WmiTest, StoredArraysKeepEveryTextThroughTheMetabase) {
  auto section =
      services_->Get(R"(HandlersSection.Location="Demo",Path="MACHINE/WEBROOT/APPHOST")");
  // The site stores no handlers yet.
  EXPECT_TRUE(section->Property("Handlers").AsArray().empty());
  auto handler = services_->Get("HandlerAction");
  handler->SetProperty("Name", "CV_FENLOCK");
  handler->SetProperty("Modules", "IsapiModule");
  // Pipe, equals, percent and a newline all pass through the element escaping and must come back
  // unchanged.
  handler->SetProperty("ScriptProcessor", "/odd|path=100%\n/x.so");
  handler->SetProperty("RequireAccess", 0);
  handler->SetProperty("Verb", "*");
  handler->SetProperty("Path", "*");
  WmiObjectArray handlers = section->Property("Handlers").AsArray();
  handlers.push_back(handler);
  section->SetProperty("Handlers", handlers);
  section->Put_();

  // Keys match without regard to case, so this reread finds the same section.
  auto back = services_->Get(R"(HandlersSection.Location="DEMO",Path="machine/webroot/apphost")");
  const WmiObjectArray& stored = back->Property("Handlers").AsArray();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->Class(), "HandlerAction");
  EXPECT_EQ(stored[0]->Property("ScriptProcessor").AsText(), "/odd|path=100%\n/x.so");
  // RequireAccess was set as the integer 0 and reads back as the text "0".
  EXPECT_EQ(stored[0]->Property("RequireAccess").AsText(), "0");
  EXPECT_EQ(stored[0]->Property("Name").AsText(), "CV_FENLOCK");
  // An unset property is left out when encoded and stays null after decoding.
  EXPECT_TRUE(stored[0]->Property("ResourceType").IsNull());
  // Neither an element read from an array nor a class object can be written.
  EXPECT_EQ(ErrorOf([&] { stored[0]->Put_(); }), WBEM_E_INVALID_OPERATION);
  EXPECT_EQ(ErrorOf([&] { services_->Get("HandlerAction")->Put_(); }), WBEM_E_INVALID_OPERATION);

  // The restriction list belongs to the web service.
  auto restrictions =
      services_->Get(R"(IsapiCgiRestrictionSection.Location="",Path="MACHINE/WEBROOT/APPHOST")");
  auto entry = services_->Get("IsapiCgiRestrictionElement");
  entry->SetProperty("Path", "/opt/ivl/CV_FENLOCKExt.so");
  entry->SetProperty("Allowed", true);
  entry->SetProperty("Description", "Ironveil");
  restrictions->SetProperty("IsapiCgiRestriction", WmiObjectArray{entry});
  restrictions->Put_();
  // Location "" writes the list on the web service key.
  EXPECT_EQ(Stored().Find("/LM/W3SVC").GetList("IsapiCgiRestriction").size(), 1u);
  auto reread =
      services_->Get(R"(IsapiCgiRestrictionSection.Location="",Path="MACHINE/WEBROOT/APPHOST")");
  EXPECT_TRUE(
      reread->Property("IsapiCgiRestriction").AsArray()[0]->Property("Allowed").AsBoolean());
}

TEST_F(WmiTest, ScriptMapsOfTheRootSettingInTheOlderNamespace) {
  auto services =
      CreateOleObject("WbemScripting.SWbemLocator")->ConnectServer(".", "root/MicrosoftIISv2");
  // One-key shorthand written with single quotes.
  auto root = services->Get("IIsWebVirtualDirSetting='W3SVC/1/Root'");
  EXPECT_EQ(root->Property("Path").AsText(), "/srv/demo");
  auto map = services->Get("ScriptMap");
  map->SetProperty("Extensions", "*");
  map->SetProperty("Flags", 1);
  map->SetProperty("IncludedVerbs", "all verbs");
  // The element codec leaves double quotes unescaped, and they survive the round trip.
  map->SetProperty("ScriptProcessor", "\"/opt/ivl/CV_FENLOCKExt.so\"");
  root->SetProperty("ScriptMaps", WmiObjectArray{map});
  root->Put_();
  // The named form, in different letter case, finds the same setting.
  auto back = services->Get("IIsWebVirtualDirSetting.Name=\"w3svc/1/ROOT\"");
  ASSERT_EQ(back->Property("ScriptMaps").AsArray().size(), 1u);
  EXPECT_EQ(back->Property("ScriptMaps").AsArray()[0]->Property("ScriptProcessor").AsText(),
            "\"/opt/ivl/CV_FENLOCKExt.so\"");
  EXPECT_EQ(back->Property("ScriptMaps").AsArray()[0]->Property("Flags").AsInteger(), 1);
  // A key that is not a virtual directory is not a setting.
  EXPECT_EQ(ErrorOf([&] { services->Get("IIsWebVirtualDirSetting='W3SVC/1/Filters'"); }),
            WBEM_E_NOT_FOUND);
  // Site belongs only to root/WebAdministration.
  EXPECT_EQ(ErrorOf([&] { services->Get("Site"); }), WBEM_E_INVALID_CLASS);
}

TEST_F(WmiTest, StartAndStopActOnTheNamedSite) {
  // Stop writes ServerAutoStart "FALSE" on key 7 only; site 1 gains no such property.
  services_->ExecMethod(R"(Site.Name="Shop")", "Stop");
  EXPECT_EQ(Stored().Find("/LM/W3SVC/7").GetOr("ServerAutoStart", ""), "FALSE");
  EXPECT_FALSE(Stored().Find("/LM/W3SVC/1").Has("ServerAutoStart"));
  // The Boolean property reads the stored "FALSE" as false.
  EXPECT_FALSE(services_->Get(R"(Site.Name="Shop")")->Property("ServerAutoStart").AsBoolean());
  services_->ExecMethod(R"(Site.Name="Shop")", "Start");
  EXPECT_EQ(Stored().Find("/LM/W3SVC/7").GetOr("ServerAutoStart", ""), "TRUE");
  EXPECT_EQ(ErrorOf([&] { services_->ExecMethod(R"(Site.Name="Nope")", "Start"); }),
            WBEM_E_NOT_FOUND);
  // An unknown method name is refused with its own code.
  EXPECT_EQ(ErrorOf([&] { services_->ExecMethod(R"(Site.Name="Shop")", "Pause"); }),
            WBEM_E_INVALID_METHOD);
}

// A truncated file fails in the metabase reader. Guarded turns that into WBEM_E_FAILED, and the
// message still names the file.
TEST_F(WmiTest, AnUnreadableMetabaseIsAnError) {
  std::ofstream(file_) << "<MetaBase>";
  try {
    services_->InstancesOf("Site");
    FAIL() << "no error";
  } catch (const EOleException& error) {
    EXPECT_EQ(error.ErrorCode(), WBEM_E_FAILED);
    EXPECT_NE(std::string(error.what()).find("MetaBase.xml"), std::string::npos);
  }
}

}  // namespace
}  // namespace ivl::wmi
