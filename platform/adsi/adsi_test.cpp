/*
 * Drives the directory layer against a metabase file that is written fresh into a temporary
 * directory before each test and named through IVL_METABASE. Stored() reloads that file directly,
 * so checks see what is on disk apart from any cache the layer or its objects hold. The tests
 * cover bind status codes, enumeration order, the rule that changes stay in the cache until
 * SetInfo, creating, deleting, and Start and Stop. They also cover changes by other writers:
 * forked processes that go through the layer or straight through Metabase::Update, and same-size
 * rewrites that keep the old modification time.
 */
#include "platform/adsi/adsi.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/metabase/metabase.h"
#include "platform/metabase/metabase_file.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace ivl::adsi {
namespace {

// The children of W3SVC are stored out of name order, so enumeration in stored order can be told
// apart from a sorted listing.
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
    // An empty path means the temporary directory could not be made, so the test stops before
    // writing.
    ASSERT_FALSE(dir_.path().empty());
    // Each test starts from the same text, whatever an earlier test wrote.
    std::ofstream(file_) << kMetabase;
    // The overwrite flag 1 replaces any value left in the environment.
    setenv("IVL_METABASE", file_.c_str(), 1);
  }
  void TearDown() override { unsetenv("IVL_METABASE"); }
  Metabase Stored() const { return Metabase::Load(file_); }

  testing::TempDir dir_;
  // Declared after dir_, so dir_ is already made when this initializer calls its path.
  std::filesystem::path file_ = dir_.path() / "MetaBase.xml";
};

TEST_F(AdsiTest, BindingReportsStatusCodes) {
  std::shared_ptr<IADs> ads;
  std::shared_ptr<IADsContainer> container;
  EXPECT_EQ(ADsGetObject("IIS://LocalHost/w3svc", container), S_OK);
  ASSERT_TRUE(container);
  // Host and key names bind in any letter case, and Get matches property names case-free too.
  EXPECT_EQ(ADsGetObject("IIS://localhost/W3SVC/1/ROOT", ads), S_OK);
  EXPECT_EQ(ads->Class(), "IIsWebVirtualDir");
  EXPECT_EQ(ads->Name(), "ROOT");
  EXPECT_EQ(ads->Get("Path"), "/srv/www");
  EXPECT_EQ(ads->Get("path"), "/srv/www");
  EXPECT_EQ(ads->Get("Missing"), "");
  EXPECT_EQ(ADsGetObject("IIS://LocalHost/w3svc/9", ads), E_PATH_NOT_FOUND);
  // A failed bind leaves the pointer empty.
  EXPECT_FALSE(ads);
  EXPECT_EQ(ADsGetObject("IIS://OtherHost/w3svc", ads), E_ADS_BAD_PATHNAME);
  EXPECT_EQ(ADsGetObject("LDAP://LocalHost/w3svc", ads), E_ADS_BAD_PATHNAME);

  // The file is broken while the layer already holds a parsed copy. The next bind must read the
  // new text and fail with E_FAIL, and a removed file gives E_PATH_NOT_FOUND.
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
    // Children are fetched one at a time. The call after the last child returns S_FALSE with
    // fetched 0 and elements emptied, which the checks after the loop confirm.
    hr = ADsEnumerateNext(*enumerator, 1, elements, fetched);
    if (fetched == 0) break;
    seen.push_back(elements[0]->Name() + ":" + elements[0]->Class());
  }
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(seen, (std::vector<std::string>{"Filters:IIsFilters", "2:IIsWebServer",
                                            "Info:IIsWebInfo", "1:IIsWebServer"}));
  EXPECT_EQ(elements.size(), 0u);
}

TEST_F(AdsiTest, PutChangesOnlyTheCacheUntilSetInfo) {
  std::shared_ptr<IADs> site;
  ASSERT_EQ(ADsGetObject("IIS://LocalHost/w3svc/1", site), S_OK);
  site->InvokePut("ServerComment", "Renamed");
  EXPECT_EQ(site->InvokeGet("ServerComment"), "Renamed");
  // The file still holds the old comment while only the cache has the new one.
  EXPECT_EQ(Stored().Find("/LM/W3SVC/1").GetOr("ServerComment", ""), "Demo");
  site->InvokeMethod("SetInfo");
  EXPECT_EQ(Stored().Find("/LM/W3SVC/1").GetOr("ServerComment", ""), "Renamed");

  // A Put followed by GetInfo is dropped, so the cache shows the value written by SetInfo.
  site->Put("ServerComment", "Dropped");
  site->GetInfo();
  EXPECT_EQ(site->Get("ServerComment"), "Renamed");
}

TEST_F(AdsiTest, CreateWritesTheChildOnSetInfo) {
  std::shared_ptr<IADsContainer> filters;
  ASSERT_EQ(ADsGetObject("IIS://LocalHost/w3svc/Filters", filters), S_OK);
  std::shared_ptr<IADs> filter = filters->Create("IIsFilter", "CV_VORNEX");
  filter->Put("FilterPath", "/opt/ivl/CV_VORNEX.so");
  // Neither Create nor Put writes anything on its own.
  EXPECT_FALSE(Stored().Find("/LM/W3SVC/Filters/CV_VORNEX"));
  filter->SetInfo();
  const Metabase stored = Stored();
  const MetabaseKey key = stored.Find("/LM/W3SVC/Filters/CV_VORNEX");
  ASSERT_TRUE(key);
  EXPECT_EQ(key.Class(), "IIsFilter");
  EXPECT_EQ(key.GetOr("FilterPath", ""), "/opt/ivl/CV_VORNEX.so");

  // The same name in another letter case is refused at SetInfo, and GetObject returns the key
  // under its stored spelling.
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
    // The message is the fixed text StatusText gives for E_PATH_NOT_FOUND.
    EXPECT_STREQ(error.what(), "The system cannot find the path specified.");
  }
  EXPECT_THROW(service->GetObject("IIsWebServer", "1"), EOleSysError);
}

TEST_F(AdsiTest, SetInfoOnAKeyThatWasDeletedRaises) {
  std::shared_ptr<IADs> site;
  ASSERT_EQ(ADsGetObject("IIS://LocalHost/w3svc/2", site), S_OK);
  // The key is deleted behind the bound object's back; SetInfo must raise and must not bring the
  // key back.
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
  // Stop touches only its own site.
  EXPECT_EQ(Stored().Find("/LM/W3SVC/1").GetOr("ServerAutoStart", "unset"), "unset");
  site->InvokeMethod("Start");
  EXPECT_EQ(Stored().Find("/LM/W3SVC/2").GetOr("ServerAutoStart", ""), "TRUE");

  std::shared_ptr<IADs> root;
  ASSERT_EQ(ADsGetObject("IIS://LocalHost/w3svc/1/ROOT", root), S_OK);
  try {
    // ROOT is a virtual directory, so Start is an unknown name there even though sites accept it.
    root->InvokeMethod("Start");
    FAIL() << "a directory has no Start";
  } catch (const EOleSysError& error) {
    EXPECT_EQ(error.ErrorCode(), DISP_E_UNKNOWNNAME);
  }
}

// Runs `work` in a child process, which exits with 0 unless `work` throws.
pid_t StartChild(const std::function<void()>& work) {
  // The child process runs work and leaves through _exit, which skips exit handlers and the test
  // framework's teardown in that process. Any exception becomes status 1.
  const pid_t pid = ::fork();
  if (pid == 0) {
    int status = 0;
    try {
      work();
    } catch (...) {
      status = 1;
    }
    ::_exit(status);
  }
  return pid;
}

bool ChildSucceeded(pid_t pid) {
  int status = -1;
  // A failed fork returns -1, which the pid > 0 test turns into failure instead of a wait.
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Binds anew on each call, so the result reflects the file at that moment rather than an object's
// cache. "<unbound>" marks a failed bind.
std::string BoundComment(std::string_view site) {
  std::shared_ptr<IADs> ads;
  if (ADsGetObject("IIS://LocalHost/w3svc/" + std::string(site), ads) != S_OK) return "<unbound>";
  return ads->Get("ServerComment");
}

void SetComment(std::string_view site, std::string_view comment) {
  std::shared_ptr<IADs> ads;
  if (ADsGetObject("IIS://LocalHost/w3svc/" + std::string(site), ads) != S_OK)
    throw EOleSysError(E_FAIL);
  ads->Put("ServerComment", comment);
  ads->SetInfo();
}

// Another writer changes site 1's comment from "Demo" to "Dem2".
struct ForeignWrite {
  const char* name;
  std::function<void(const std::filesystem::path& file)> write;
};

void PrintTo(const ForeignWrite& write, std::ostream* out) { *out << write.name; }

// The same bytes but for site 1's comment, written in place or renamed over the file, with the
// old modification time put back.
void WriteSameSize(const std::filesystem::path& file, bool replace) {
  std::string text = kMetabase;
  // "\"Demo\"" and "\"Dem2\"" are both 6 characters long, so the file size does not change.
  text.replace(text.find("\"Demo\""), 6, "\"Dem2\"");
  struct stat old {};
  ASSERT_EQ(::stat(file.c_str(), &old), 0);
  if (replace) {
    const std::filesystem::path temp = file.string() + ".new";
    std::ofstream(temp) << text;
    std::filesystem::rename(temp, file);
  } else {
    std::ofstream(file) << text;
  }
  // Both the access and modification times are set to the old modification time, so the file's
  // size and modification time match the earlier file.
  const struct timespec times[2] = {old.st_mtim, old.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

class AdsiForeignWriteTest : public AdsiTest, public ::testing::WithParamInterface<ForeignWrite> {};

TEST_P(AdsiForeignWriteTest, TheNextCallSeesIt) {
  std::shared_ptr<IADs> site;
  ASSERT_EQ(ADsGetObject("IIS://LocalHost/w3svc/1", site), S_OK);
  std::shared_ptr<IADsContainer> service;
  ASSERT_EQ(ADsGetObject("IIS://LocalHost/w3svc", service), S_OK);
  ASSERT_EQ(service->GetObject("IIsWebServer", "1")->Get("ServerComment"), "Demo");
  // Long enough after the file was written that only its stamp can tell the change.
  while (StampOfFile(file_).Recent()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Primes the layer with the file as it is before the foreign write.
  ASSERT_EQ(BoundComment("1"), "Demo");

  GetParam().write(file_);

  // After the write, a fresh bind, a GetObject on a container bound earlier and a GetInfo on an
  // earlier object must all see the new value. The untouched site must read as before.
  EXPECT_EQ(BoundComment("1"), "Dem2");
  EXPECT_EQ(service->GetObject("IIsWebServer", "1")->Get("ServerComment"), "Dem2");
  site->GetInfo();
  EXPECT_EQ(site->Get("ServerComment"), "Dem2");
  EXPECT_EQ(BoundComment("2"), "Shop");
}

INSTANTIATE_TEST_SUITE_P(
    Writers, AdsiForeignWriteTest,
    ::testing::Values(
        ForeignWrite{"OtherProcessThroughTheLayer",
                     [](const std::filesystem::path&) {
                       // The child process writes through the layer with SetComment.
                       EXPECT_TRUE(ChildSucceeded(StartChild([] { SetComment("1", "Dem2"); })));
                     }},
        ForeignWrite{"OtherProcessUpdate",
                     [](const std::filesystem::path& file) {
                       // The child process bypasses the layer and updates the file with
                       // Metabase::Update directly.
                       EXPECT_TRUE(ChildSucceeded(StartChild([&] {
                         Metabase::Update(file, [](Metabase& mb) {
                           mb.Find("/LM/W3SVC/1").Put("ServerComment", "Dem2");
                         });
                       })));
                     }},
        ForeignWrite{"SameSizeInPlaceSameTime",
                     [](const std::filesystem::path& file) { WriteSameSize(file, false); }},
        ForeignWrite{"SameSizeReplacedSameTime",
                     [](const std::filesystem::path& file) { WriteSameSize(file, true); }}),
    ivl::testing::CaseName());

TEST_F(AdsiTest, OwnWritesAreSeenByEveryLaterCall) {
  std::shared_ptr<IADs> site;
  ASSERT_EQ(ADsGetObject("IIS://LocalHost/w3svc/1", site), S_OK);
  std::shared_ptr<IADs> sameSite;
  ASSERT_EQ(ADsGetObject("IIS://LocalHost/w3svc/1", sameSite), S_OK);
  std::shared_ptr<IADsContainer> service;
  ASSERT_EQ(ADsGetObject("IIS://LocalHost/w3svc", service), S_OK);

  site->Put("ServerComment", "Own");
  site->SetInfo();
  // A fresh bind in the same process sees its own write at once.
  EXPECT_EQ(BoundComment("1"), "Own");
  EXPECT_EQ(sameSite->Get("ServerComment"), "Demo");  // its cache until GetInfo
  sameSite->GetInfo();
  EXPECT_EQ(sameSite->Get("ServerComment"), "Own");

  service->Create("IIsWebServer", "3")->SetInfo();
  // A container bound before the key existed still finds it, and the deletion shows at the next
  // bind.
  EXPECT_EQ(service->GetObject("IIsWebServer", "3")->Class(), "IIsWebServer");
  service->Delete("IIsWebServer", "2");
  std::shared_ptr<IADs> gone;
  EXPECT_EQ(ADsGetObject("IIS://LocalHost/w3svc/2", gone), E_PATH_NOT_FOUND);
  const Metabase stored = Stored();
  EXPECT_EQ(stored.Find("/LM/W3SVC/1").GetOr("ServerComment", ""), "Own");
  EXPECT_TRUE(stored.Find("/LM/W3SVC/3"));
  EXPECT_FALSE(stored.Find("/LM/W3SVC/2"));
}

// Processes writing through the layer at the same time as this one, whose objects were bound
// before: every write lands, none overwrites another with what it had read earlier.
TEST_F(AdsiTest, InterleavedWritersLoseNoUpdate) {
  std::shared_ptr<IADs> site;
  ASSERT_EQ(ADsGetObject("IIS://LocalHost/w3svc/1", site), S_OK);
  std::shared_ptr<IADsContainer> filters;
  ASSERT_EQ(ADsGetObject("IIS://LocalHost/w3svc/Filters", filters), S_OK);
  constexpr int kWriters = 3;
  constexpr int kRounds = 10;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    // Each child process inherits filters, bound before any writer ran. It adds its own filters
    // F<w>_<i> and also rewrites site 2's comment each round.
    children.push_back(StartChild([&] {
      for (int i = 0; i < kRounds; ++i) {
        filters->Create("IIsFilter", "F" + std::to_string(w) + "_" + std::to_string(i))->SetInfo();
        SetComment("2", "Shop" + std::to_string(w));
      }
    }));
  }
  for (int i = 0; i < kRounds; ++i) {
    // Meanwhile this process writes site 1 through an object bound before the children started.
    site->Put("ServerComment", "Demo" + std::to_string(i));
    site->SetInfo();
  }
  for (pid_t pid : children) EXPECT_TRUE(ChildSucceeded(pid));

  std::shared_ptr<IADsContainer> fresh;
  ASSERT_EQ(ADsGetObject("IIS://LocalHost/w3svc/Filters", fresh), S_OK);
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kRounds; ++i) {
      const std::string name = "F" + std::to_string(w) + "_" + std::to_string(i);
      // Every one of the 3 × 10 = 30 filters must exist, so no writer's Create was lost to
      // another's.
      EXPECT_NO_THROW(fresh->GetObject("IIsFilter", name)) << name;
    }
  // Site 1 ends with the last value this process wrote, "Demo9".
  EXPECT_EQ(BoundComment("1"), "Demo" + std::to_string(kRounds - 1));
  // Which writer of site 2 came last is not fixed, so only the prefix is checked.
  EXPECT_EQ(BoundComment("2").substr(0, 4), "Shop");
  // Filters started empty, so exactly 30 children also means no extra keys.
  EXPECT_EQ(Stored().Find("/LM/W3SVC/Filters").Children().size(),
            static_cast<size_t>(kWriters * kRounds));
}

}  // namespace
}  // namespace ivl::adsi
