#include "platform/adsi/adsi.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"
#include "platform/metabase/metabase.h"

namespace ivl::adsi {
namespace {

constexpr const char* kMetabase = R"(<?xml version="1.0"?>
<MetaBase>
  <Key Name="LM" Class="IIsComputer">
    <Key Name="W3SVC" Class="IIsWebService">
      <Key Name="Filters" Class="IIsFilters"/>
      <Key Name="2" Class="IIsWebServer">
        <Property Name="ServerComment" Value="Shop"/>
      </Key>
      <Key Name="Info" Class="IIsWebInfo"/>
      <Key Name="1" Class="IIsWebServer">
        <Property Name="ServerComment" Value="Demo"/>
        <Key Name="ROOT" Class="IIsWebVirtualDir"><Property Name="Path" Value="/srv/www"/></Key>
      </Key>
    </Key>
  </Key>
</MetaBase>
)";

class AdsiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    std::ofstream(file_) << kMetabase;
    setenv("IVL_METABASE", file_.c_str(), 1);
  }
  void TearDown() override { unsetenv("IVL_METABASE"); }
  Metabase Stored() const { return Metabase::Load(file_); }

  testing::TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "MetaBase.xml";
};

TEST_F(AdsiTest, BindingReportsStatusCodes) {
  std::shared_ptr<IADs> ads;
  std::shared_ptr<IADsContainer> container;
  EXPECT_EQ(ADsGetObject("IIS://LocalHost/w3svc", container), S_OK);
  ASSERT_TRUE(container);
  EXPECT_EQ(ADsGetObject("IIS://localhost/W3SVC/1/ROOT", ads), S_OK);
  EXPECT_EQ(ads->Class(), "IIsWebVirtualDir");
  EXPECT_EQ(ads->Name(), "ROOT");
  EXPECT_EQ(ads->Get("Path"), "/srv/www");
  EXPECT_EQ(ads->Get("path"), "/srv/www");
  EXPECT_EQ(ads->Get("Missing"), "");
  EXPECT_EQ(ADsGetObject("IIS://LocalHost/w3svc/9", ads), E_PATH_NOT_FOUND);
  EXPECT_FALSE(ads);
  EXPECT_EQ(ADsGetObject("IIS://OtherHost/w3svc", ads), E_ADS_BAD_PATHNAME);
  EXPECT_EQ(ADsGetObject("LDAP://LocalHost/w3svc", ads), E_ADS_BAD_PATHNAME);

  std::ofstream(file_) << "<not xml";
  EXPECT_EQ(ADsGetObject("IIS://LocalHost/w3svc", ads), E_FAIL);
  std::filesystem::remove(file_);
  EXPECT_EQ(ADsGetObject("IIS://LocalHost/w3svc", ads), E_PATH_NOT_FOUND);
}

TEST_F(AdsiTest, EnumeratesDirectChildrenInStoredOrder) {
  std::shared_ptr<IADsContainer> container;
  ASSERT_EQ(ADsGetObject("IIS://LocalHost/w3svc", container), S_OK);
  std::unique_ptr<IEnumVARIANT> enumerator;
  ASSERT_EQ(ADsBuildEnumerator(container, enumerator), S_OK);
  std::vector<std::string> seen;
  std::vector<std::shared_ptr<IADs>> elements;
  uint32_t fetched = 0;
  HRESULT hr = S_OK;
  while (Succeeded(hr)) {
    hr = ADsEnumerateNext(*enumerator, 1, elements, fetched);
    if (fetched == 0) break;
    seen.push_back(elements[0]->Name() + ":" + elements[0]->Class());
  }
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(seen, (std::vector<std::string>{"Filters:IIsFilters", "2:IIsWebServer", "Info:IIsWebInfo",
                                            "1:IIsWebServer"}));
  EXPECT_EQ(elements.size(), 0u);
}

TEST_F(AdsiTest, PutChangesOnlyTheCacheUntilSetInfo) {
  std::shared_ptr<IADs> site;
  ASSERT_EQ(ADsGetObject("IIS://LocalHost/w3svc/1", site), S_OK);
  site->InvokePut("ServerComment", "Renamed");
  EXPECT_EQ(site->InvokeGet("ServerComment"), "Renamed");
  EXPECT_EQ(Stored().Find("/LM/W3SVC/1").GetOr("ServerComment", ""), "Demo");
  site->InvokeMethod("SetInfo");
  EXPECT_EQ(Stored().Find("/LM/W3SVC/1").GetOr("ServerComment", ""), "Renamed");

  site->Put("ServerComment", "Dropped");
  site->GetInfo();
  EXPECT_EQ(site->Get("ServerComment"), "Renamed");
}

TEST_F(AdsiTest, CreateWritesTheChildOnSetInfo) {
  std::shared_ptr<IADsContainer> filters;
  ASSERT_EQ(ADsGetObject("IIS://LocalHost/w3svc/Filters", filters), S_OK);
  std::shared_ptr<IADs> filter = filters->Create("IIsFilter", "CV_VORNEX");
  filter->Put("FilterPath", "/opt/ivl/CV_VORNEX.so");
  EXPECT_FALSE(Stored().Find("/LM/W3SVC/Filters/CV_VORNEX"));
  filter->SetInfo();
  const Metabase stored = Stored();
  const MetabaseKey key = stored.Find("/LM/W3SVC/Filters/CV_VORNEX");
  ASSERT_TRUE(key);
  EXPECT_EQ(key.Class(), "IIsFilter");
  EXPECT_EQ(key.GetOr("FilterPath", ""), "/opt/ivl/CV_VORNEX.so");

  std::shared_ptr<IADs> again = filters->Create("IIsFilter", "cv_vornex");
  try {
    again->SetInfo();
    FAIL() << "a second key of that name was written";
  } catch (const EOleSysError& error) {
    EXPECT_EQ(error.ErrorCode(), E_ALREADY_EXISTS);
  }
  EXPECT_EQ(filters->GetObject("IIsFilter", "cv_vornex")->Name(), "CV_VORNEX");
}

TEST_F(AdsiTest, DeleteRemovesAtOnceAndRaisesWhenMissing) {
  std::shared_ptr<IADsContainer> service;
  ASSERT_EQ(ADsGetObject("IIS://LocalHost/w3svc", service), S_OK);
  EXPECT_THROW(service->Delete("IIsWebServer", "Info"), EOleSysError);  // another class
  service->Delete("IIsWebServer", "1");
  EXPECT_FALSE(Stored().Find("/LM/W3SVC/1"));
  try {
    service->Delete("IIsWebServer", "1");
    FAIL() << "no error for a missing child";
  } catch (const EOleSysError& error) {
    EXPECT_EQ(error.ErrorCode(), E_PATH_NOT_FOUND);
    EXPECT_STREQ(error.what(), "The system cannot find the path specified.");
  }
  EXPECT_THROW(service->GetObject("IIsWebServer", "1"), EOleSysError);
}

TEST_F(AdsiTest, SetInfoOnAKeyThatWasDeletedRaises) {
  std::shared_ptr<IADs> site;
  ASSERT_EQ(ADsGetObject("IIS://LocalHost/w3svc/2", site), S_OK);
  Metabase::Update(file_, [](Metabase& metabase) { metabase.Delete("/LM/W3SVC/2"); });
  site->Put("ServerComment", "x");
  EXPECT_THROW(site->SetInfo(), EOleSysError);
  EXPECT_FALSE(Stored().Find("/LM/W3SVC/2"));
}

TEST_F(AdsiTest, StartAndStopActOnTheSite) {
  std::shared_ptr<IADs> site;
  ASSERT_EQ(ADsGetObject("IIS://LocalHost/w3svc/2", site), S_OK);
  site->InvokeMethod("Stop");
  EXPECT_EQ(Stored().Find("/LM/W3SVC/2").GetOr("ServerAutoStart", ""), "FALSE");
  EXPECT_EQ(Stored().Find("/LM/W3SVC/1").GetOr("ServerAutoStart", "unset"), "unset");
  site->InvokeMethod("Start");
  EXPECT_EQ(Stored().Find("/LM/W3SVC/2").GetOr("ServerAutoStart", ""), "TRUE");

  std::shared_ptr<IADs> root;
  ASSERT_EQ(ADsGetObject("IIS://LocalHost/w3svc/1/ROOT", root), S_OK);
  try {
    root->InvokeMethod("Start");
    FAIL() << "a directory has no Start";
  } catch (const EOleSysError& error) {
    EXPECT_EQ(error.ErrorCode(), DISP_E_UNKNOWNNAME);
  }
}

}  // namespace
}  // namespace ivl::adsi
