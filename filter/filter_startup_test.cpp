// GetFilterVersion and TerminateFilter through the exports: the version record, the one load of
// "config.dat" under its semaphore, and the start-ups that must fail.
#include "filter/filter_startup.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/ipc/shared_memory_stream.h"
#include "core/ipc/shared_semaphore.h"
#include "filter/filter_test_harness.h"
#include "platform/ipc/object_file.h"
#include "tests/support/case_name.h"
#include "tests/support/per_test_runtime_dir.h"
#include "tests/support/stopped_semaphore_holder.h"

namespace ivl::test {
namespace {

// A "config.dat" with the default rules and no site.
void WriteSiteless(const LoadedFilter& filter) {
  TAllSitesSecure root;
  root.SetDefaults();
  filter.WriteConfig(root);
}

TEST(FilterStartup, FillsVersionRecord) {
  LoadedFilter filter;
  WriteSiteless(filter);
  ASSERT_EQ(filter.Start(), kTrue);
  EXPECT_EQ(filter.version.dwFlags, 0x85000u);
  EXPECT_EQ(filter.version.dwFilterVersion, 0x00060000u);  // left as the host passed it
  const std::string description(filter.version.lpszFilterDesc, SF_MAX_FILTER_DESC_LEN);
  EXPECT_EQ(description, std::string("CV_VORNEX") + std::string(257 - 9, '\0'));
  EXPECT_EQ(filter.Terminate(), kTrue);
  EXPECT_EQ(filter.Terminate(), kTrue);  // nothing left to free
}

TEST(FilterStartup, ASitelessConfigChecksNothing) {
  LoadedFilter filter;
  WriteSiteless(filter);
  ASSERT_EQ(filter.Start(), kTrue);
  auto request = FakeFilterRequest::Make("PUT", "/cmd.exe");
  EXPECT_EQ(filter.Preproc(*request), SF_STATUS_REQ_NEXT_NOTIFICATION);
  EXPECT_EQ(filter.UrlMap(*request), SF_STATUS_REQ_NEXT_NOTIFICATION);
  EXPECT_TRUE(ReadRecords().empty());
}

// Rules that cannot be had whole protect nothing: GetFilterVersion fails, and the host answers
// the filter's sites with 503.
TEST(FilterStartup, AMissingConfigDoesNotStart) {
  LoadedFilter filter;
  EXPECT_EQ(filter.Start(), kFalse);
}

TEST(FilterStartup, AConfigCutAnywhereDoesNotStart) {
  TempDir scratch;
  TAllSitesSecure root;
  root.SetDefaults();
  AddDefaultSite(root);
  root.SaveToFile(scratch.File("full.dat"));
  const std::string full = ReadFile(scratch.File("full.dat"));
  ASSERT_GT(full.size(), 16u);
  for (const size_t cut : {size_t{0}, size_t{1}, full.size() / 2, full.size() - 1}) {
    LoadedFilter filter;
    WriteFile(filter.Dir().File("config.dat"), std::string_view(full).substr(0, cut));
    EXPECT_EQ(filter.Start(), kFalse) << cut;
  }
  LoadedFilter whole;
  WriteFile(whole.Dir().File("config.dat"), full);
  EXPECT_EQ(whole.Start(), kTrue);
}

// A site whose FilterType does not convert damages the whole file: no site of it is checked.
TEST(FilterStartup, AFilterTypeNotANumberDoesNotStart) {
  TAllSitesSecure root;
  root.SetDefaults();
  AddDefaultSite(root, "1", ftMonitor);
  AddDefaultSite(root, "2", ftMonitor);
  TKSTFile file;
  root.SaveToSection(file);
  file.FindSection("SecureList")->Get(1)->Values().Find("FilterType")->SetAsString("abc");
  LoadedFilter filter;
  file.SaveToFile(filter.Dir().File("config.dat"));
  EXPECT_EQ(filter.Start(), kFalse);
}

TEST(FilterStartup, WaitsWhileTheConsoleHoldsTheConfigSemaphore) {
  LoadedFilter filter;
  TAllSitesSecure root;
  root.SetDefaults();
  AddDefaultSite(root);
  filter.WriteConfig(root);

  SemaphoreHandle console;
  ASSERT_TRUE(CreateSharedSemaphore(console, kConfigFileSemaphore));
  ASSERT_EQ(console->Wait(1000), WaitResult::Signaled);

  std::atomic<bool> done{false};
  BOOL started = kFalse;
  std::thread loader([&] {
    started = filter.Start();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done.load());  // cannot finish while the semaphore is held
  ASSERT_TRUE(console->Release());
  loader.join();
  EXPECT_TRUE(done.load());
  ASSERT_EQ(started, kTrue);
  EXPECT_EQ(console->Count(), 1);  // the filter gave it back

  auto request = FakeFilterRequest::Make("PUT", "/");
  EXPECT_EQ(filter.Preproc(*request), SF_STATUS_REQ_FINISHED);  // the configuration was loaded
}

// What "config.dat" holds when the filter starts, and what an administrator is told.
struct ConfigCase {
  const char* name;
  std::string content;  // written as "config.dat"; "-" for no file at all, "/" for a folder
  std::string reason;   // how the one message told goes on after the file's name; "" for none
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

std::string SavedConfig(const char* filterType = nullptr) {
  TAllSitesSecure root;
  root.SetDefaults();
  AddDefaultSite(root, "1");
  AddDefaultSite(root, "2");
  TKSTFile file;
  root.SaveToSection(file);
  if (filterType != nullptr) {
    file.FindSection("SecureList")->Get(1)->Values().Find("FilterType")->SetAsString(filterType);
  }
  TempDir scratch;
  file.SaveToFile(scratch.File("config.dat"));
  return ReadFile(scratch.File("config.dat"));
}

class ConfigLoad : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigLoad, LoadsTheWholeFileOrTellsWhatIsWrongAndRefuses) {
  const ConfigCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.File("config.dat");
  if (c.content == "/") {
    fs::create_directories(file);
  } else if (c.content != "-") {
    WriteFile(file, c.content);
  }
  TAllSitesSecure root;
  std::vector<std::string> told;
  const bool loaded =
      LoadConfiguration(root, file, [&](std::string_view text) { told.emplace_back(text); });
  if (c.reason.empty()) {
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(told.empty()) << told.front();
    EXPECT_EQ(root.Count(), 2);
    return;
  }
  EXPECT_FALSE(loaded);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].rfind("\"" + file + "\" " + c.reason, 0), 0u) << told[0];
  EXPECT_NE(told[0].find(": the filter does not start, so its sites answer 503 rather than go "
                         "unprotected"),
            std::string::npos)
      << told[0];
}

const std::string kSaved = SavedConfig();

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigLoad,
    ::testing::Values(
        ConfigCase{"Valid", kSaved, ""}, ConfigCase{"Missing", "-", "does not exist"},
        ConfigCase{"AFolderInItsPlace", "/", "cannot be read ("},
        ConfigCase{"Empty", "", "is empty"},
        ConfigCase{"CutInHalf", kSaved.substr(0, kSaved.size() / 2),
                   fmt::format("is cut short or damaged: it ends at byte {}, inside the ",
                               kSaved.size() / 2)},
        ConfigCase{"CutByOneByte", kSaved.substr(0, kSaved.size() - 1),
                   fmt::format("is cut short or damaged: it ends at byte {}, inside the 4 bytes "
                               "its data at byte {} needs",
                               kSaved.size() - 1, kSaved.size() - 4)},
        ConfigCase{"Garbage", std::string(64, '\xFF'),
                   "is cut short or damaged: it ends at byte 64, inside the 4294967295 bytes its "
                   "data at byte 9 needs"},
        ConfigCase{"BytesPastItsData", kSaved + "xyz",
                   fmt::format("is damaged: its data ends at byte {}, and 3 more bytes follow",
                               kSaved.size())},
        ConfigCase{"FilterTypeNotANumber", SavedConfig("abc"),
                   "is damaged: the \"FilterType\" of its site \"2\" does not convert ('abc' is "
                   "not a valid integer value)"}),
    ivl::testing::CaseName());

TEST(FilterStartup, RefusesWhenTheConfigSemaphoreCannotBeHad) {
  TempDir dir;
  WriteFile(dir.File("config.dat"), SavedConfig());
  WriteFile(dir.File("plain"), "x");
  const std::string saved = ::getenv("IVL_RUNTIME_DIR");
  ::setenv("IVL_RUNTIME_DIR", dir.File("plain/run").c_str(), 1);
  TAllSitesSecure root;
  std::vector<std::string> told;
  const bool loaded = LoadConfiguration(root, dir.File("config.dat"),
                                        [&](std::string_view text) { told.emplace_back(text); });
  ::setenv("IVL_RUNTIME_DIR", saved.c_str(), 1);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(root.Count(), 0);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find(kConfigFileSemaphore), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("config.dat"), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("answer 503"), std::string::npos) << told[0];
}

// A console stopped while it holds the semaphore (SIGSTOP) never gives it back: the start waits
// its bound and refuses, so the host answers the filter's sites with 503 instead of hanging.
TEST(FilterStartup, RefusesWhenTheConfigSemaphoreIsNotGivenBackInTime) {
  LoadedFilter filter;
  TAllSitesSecure root;
  root.SetDefaults();
  AddDefaultSite(root);
  filter.WriteConfig(root);
  {
    const ivl::testing::StoppedSemaphoreHolder console(kConfigFileSemaphore);
    ASSERT_TRUE(console.Holding());
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(filter.Start(), kFalse);
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(waited, std::chrono::milliseconds(kConfigSemaphoreStartWaitMs - 150));
    EXPECT_LT(waited, std::chrono::milliseconds(kConfigSemaphoreStartWaitMs + 5000));
  }
  // Its holder gone, the next start takes the semaphore over and loads the rules.
  ASSERT_EQ(filter.Start(), kTrue);
  auto request = FakeFilterRequest::Make("PUT", "/");
  EXPECT_EQ(filter.Preproc(*request), SF_STATUS_REQ_FINISHED);
}

TEST(FilterStartup, TellsWhichSemaphoreItsHolderKeptPastTheWait) {
  TempDir dir;
  WriteFile(dir.File("config.dat"), SavedConfig());
  const ivl::testing::StoppedSemaphoreHolder console(kConfigFileSemaphore);
  ASSERT_TRUE(console.Holding());
  TAllSitesSecure root;
  std::vector<std::string> told;
  EXPECT_FALSE(LoadConfiguration(
      root, dir.File("config.dat"), [&](std::string_view text) { told.emplace_back(text); }, 300));
  EXPECT_EQ(root.Count(), 0);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].starts_with(fmt::format(
      "\"{}\" is not read: its holder did not give the semaphore \"{}\" back within 0.3 s",
      dir.File("config.dat"), kConfigFileSemaphore)))
      << told[0];
  EXPECT_TRUE(told[0].ends_with(
      ": the filter does not start, so its sites answer 503 rather than go unprotected"))
      << told[0];
}

// A worker of a web host loads the rules its host's first worker kept, whole or not at all: a
// copy damaged in any way, or gone though the host saw it kept, stops the filter with a message
// that names the copy, and the changed "config.dat" is never read in its place.
struct HostCopyCase {
  const char* name;
  void (*damage)(const std::string& copy);
  bool keptByHost;     // the host has seen the copy written
  const char* reason;  // part of the message; "" when the filter starts on the host's rules
};

void PrintTo(const HostCopyCase& c, std::ostream* os) { *os << c.name; }

class HostCopy : public ::testing::TestWithParam<HostCopyCase> {};

TEST_P(HostCopy, IsWholeOrTheFilterDoesNotStart) {
  const HostCopyCase& c = GetParam();
  TempDir dir;
  const std::string folder = dir.File("w3svc-1");
  fs::create_directories(folder);
  const std::string file = dir.File("config.dat");
  WriteFile(file, SavedConfig());  // two sites
  ::setenv("IVL_HOST_INSTANCE_DIR", folder.c_str(), 1);
  ::unsetenv("IVL_HOST_INSTANCE_FILES");
  struct Unset {
    ~Unset() {
      ::unsetenv("IVL_HOST_INSTANCE_DIR");
      ::unsetenv("IVL_HOST_INSTANCE_FILES");
    }
  } unset;
  std::vector<std::string> told;
  const auto tell = [&](std::string_view text) { told.emplace_back(text); };
  {
    TAllSitesSecure first;
    ASSERT_TRUE(LoadConfiguration(first, file, tell));
    EXPECT_EQ(first.Count(), 2);
  }
  ASSERT_TRUE(told.empty()) << told.front();
  std::string copy;
  for (const auto& entry : fs::directory_iterator(folder)) copy = entry.path().string();
  ASSERT_EQ(fs::path(copy).filename().string().rfind("config-", 0), 0u) << copy;

  TAllSitesSecure changed;
  changed.SetDefaults();
  changed.SaveToFile(file);  // no sites: a worker that read it would protect nothing
  c.damage(copy);
  if (c.keptByHost)
    ::setenv("IVL_HOST_INSTANCE_FILES", ("other.dat," + fs::path(copy).filename().string()).c_str(),
             1);
  TAllSitesSecure later;
  const bool started = LoadConfiguration(later, file, tell);
  if (*c.reason == '\0') {
    EXPECT_TRUE(started);
    EXPECT_TRUE(told.empty()) << told.front();
    EXPECT_EQ(later.Count(), 2);  // the host's rules, not the file's
    return;
  }
  EXPECT_FALSE(started);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("the web host's copy \"" + copy + "\" of \"" + file + "\" " + c.reason),
            std::string::npos)
      << told[0];
  EXPECT_NE(told[0].find("answer 503"), std::string::npos) << told[0];
  EXPECT_EQ(later.Count(), 0);
}

void CutTo(const std::string& copy, size_t size) { fs::resize_file(copy, size); }

INSTANTIATE_TEST_SUITE_P(
    Cases, HostCopy,
    ::testing::Values(
        HostCopyCase{"Whole", [](const std::string&) {}, true, ""},
        HostCopyCase{"CutInHalf", [](const std::string& p) { CutTo(p, fs::file_size(p) / 2); },
                     true, "is damaged (it holds"},
        HostCopyCase{"CutToItsFirstLine",
                     [](const std::string& p) { CutTo(p, ReadFile(p).find('\n') + 1); }, true,
                     "is damaged (it holds 0 bytes where its header gives"},
        HostCopyCase{"Empty", [](const std::string& p) { CutTo(p, 0); }, true,
                     "is damaged (it does not begin with its header)"},
        HostCopyCase{"OneByteChanged",
                     [](const std::string& p) {
                       std::string bytes = ReadFile(p);
                       bytes[bytes.size() - 2] ^= 1;
                       WriteFile(p, bytes);
                     },
                     true, "is damaged (its checksum does not match)"},
        HostCopyCase{"LongerThanItsHeaderSays",
                     [](const std::string& p) { WriteFile(p, ReadFile(p) + "x"); }, true,
                     "is damaged (it holds"},
        HostCopyCase{"AFolderInItsPlace",
                     [](const std::string& p) {
                       fs::remove(p);
                       fs::create_directories(p);
                     },
                     true, "is a directory, not a copy of the rules"},
        HostCopyCase{"Deleted", [](const std::string& p) { fs::remove(p); }, true, "is missing"},
        HostCopyCase{"FolderDeleted",
                     [](const std::string& p) { fs::remove_all(fs::path(p).parent_path()); }, true,
                     "is missing"},
        HostCopyCase{"FolderDeletedBeforeTheHostSawTheCopy",
                     [](const std::string& p) { fs::remove_all(fs::path(p).parent_path()); }, false,
                     "cannot be kept: its folder is missing"}),
    ivl::testing::CaseName());

// A host whose first worker found no whole rules keeps every worker from starting the filter,
// even once the file is whole again: a restart of the host reads it anew.
TEST(FilterStartup, AHostThatStartedWithoutWholeRulesStartsNoWorkerOnTheFile) {
  TempDir dir;
  const std::string folder = dir.File("w3svc-1");
  fs::create_directories(folder);
  const std::string file = dir.File("config.dat");
  ::setenv("IVL_HOST_INSTANCE_DIR", folder.c_str(), 1);
  ::unsetenv("IVL_HOST_INSTANCE_FILES");
  struct Unset {
    ~Unset() { ::unsetenv("IVL_HOST_INSTANCE_DIR"); }
  } unset;
  for (const std::string& content : {std::string("-"), SavedConfig().substr(0, 100)}) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::remove(file);
    if (content != "-") WriteFile(file, content);
    std::vector<std::string> told;
    const auto tell = [&](std::string_view text) { told.emplace_back(text); };
    TAllSitesSecure first;
    EXPECT_FALSE(LoadConfiguration(first, file, tell));
    WriteFile(file, SavedConfig());
    TAllSitesSecure later;
    EXPECT_FALSE(LoadConfiguration(later, file, tell));
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], told[1]);  // the same reason, from the host's copy
    EXPECT_EQ(
        told[1].rfind("\"" + file + "\" " + (content == "-" ? "does not exist" : "is cut"), 0), 0u)
        << told[1];
  }
}

TEST(FilterStartup, FailsWithoutLanguageFiles) {
  LoadedFilter filter(LoadedFilter::Options{.language = false});
  EXPECT_EQ(filter.Start(), kFalse);
  auto request = FakeFilterRequest::Make("PUT", "/");
  EXPECT_EQ(filter.Preproc(*request), SF_STATUS_REQ_NEXT_NOTIFICATION);
  EXPECT_EQ(filter.Terminate(), kTrue);
}

TEST(FilterStartup, FailsWhenTheDefaultLanguageHasNoEntry) {
  LoadedFilter filter;
  WriteFile(filter.Dir().File("Language/LangMapISAPI.xml"),
            "<Map><DefaultLang>Klingon</DefaultLang>"
            "<L FileName=\"English.xml\">English</L></Map>");
  EXPECT_EQ(filter.Start(), kFalse);
}

TEST(FilterStartup, FailsWhenTheLanguageFileIsMalformed) {
  LoadedFilter filter;
  WriteFile(filter.Dir().File("Language/English.xml"), "<Language><CV_VORNEX>");
  EXPECT_EQ(filter.Start(), kFalse);
}

// A segment that cannot be made (here: a folder in the way of its file; a full file system
// alike) costs the records, which are counted lost and logged, never the checks.
TEST(FilterStartup, KeepsCheckingAndBlockingWhenTheSegmentCannotBeMade) {
  LoadedFilter filter;
  TAllSitesSecure root;
  root.SetDefaults();
  AddDefaultSite(root);
  filter.WriteConfig(root);
  std::filesystem::create_directories(ObjectFilePath("map", kIronveilMapFileName));
  const BOOL started = filter.Start();
  auto attack = FakeFilterRequest::Make("PUT", "/");
  const DWORD verdict = started == kTrue ? filter.Preproc(*attack) : 0;
  EXPECT_EQ(started, kTrue);
  EXPECT_EQ(verdict, SF_STATUS_REQ_FINISHED) << "blocked without a segment";
  EXPECT_EQ(filter.Terminate(), kTrue);
}

TEST(FilterStartup, StartsAgainAfterTerminate) {
  LoadedFilter filter;
  TAllSitesSecure root;
  root.SetDefaults();
  AddDefaultSite(root);
  filter.WriteConfig(root);
  ASSERT_EQ(filter.Start(), kTrue);
  ASSERT_EQ(filter.Terminate(), kTrue);
  auto before = FakeFilterRequest::Make("PUT", "/");
  EXPECT_EQ(filter.Preproc(*before), SF_STATUS_REQ_NEXT_NOTIFICATION);  // not started
  ASSERT_EQ(filter.Start(), kTrue);
  auto after = FakeFilterRequest::Make("PUT", "/");
  EXPECT_EQ(filter.Preproc(*after), SF_STATUS_REQ_FINISHED);
}

TEST(FilterStartup, ExportsOnlyTheEntryPoints) {
  LoadedFilter filter;
  WriteSiteless(filter);
  ASSERT_EQ(filter.Start(), kTrue);
  // Internal names stay hidden, so two filters or a host with the same code never clash.
  for (const char* hidden : {"_ZN3ivl11LoadLanguageERKNSt7__cxx1112basic_stringIcSt11char_"
                             "traitsIcESaIcEEERNS_12TFilterTextsE",
                             "_ZN3ivl14TraceEnabledEv"}) {
    EXPECT_EQ(::dlsym(filter.Handle(), hidden), nullptr) << hidden;
  }
}

}  // namespace
}  // namespace ivl::test
