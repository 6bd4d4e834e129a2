// ivl-protect-site run as a program: it changes only its own site, in the files the other
// programs read, under the configuration semaphore, and refuses arguments it cannot use.
#ifdef IVL_PROTECT_SITE_PROGRAM

#include <sys/stat.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/config/halm_config.h"
#include "core/ipc/shared_semaphore.h"
#include "platform/ipc/runtime_dir.h"
#include "tests/support/case_name.h"
#include "tests/support/stopped_semaphore_holder.h"
#include "w3svc/host_test_support.h"

namespace ivl::test {
namespace {

// What one run of the tool left behind: its exit status and what it wrote to standard output and
// standard error.
struct ToolRun {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out, err;
};

// Each test gets its own temporary folder holding config.dat, the metabase, the runtime directory
// and the site folders, and runs the real program as a child process.
class ProtectSiteTest : public ::testing::Test {
 protected:
  // The environment is set here because Spawn passes environ to the child: the tool then keeps its
  // semaphore in "run" and, where no --metabase is given, uses MetaBase.xml in this folder.
  void SetUp() override {
    fs::create_directories(dir_.path() / "run");
    fs::create_directories(dir_.path() / "site");
    fs::create_directories(dir_.path() / "other");
    ::setenv("IVL_RUNTIME_DIR", (dir_.path() / "run").c_str(), 1);
    ::setenv("IVL_METABASE", Metabase().c_str(), 1);
  }
  // Unsetting keeps the variables from reaching tests run afterwards in this process.
  void TearDown() override {
    ::unsetenv("IVL_RUNTIME_DIR");
    ::unsetenv("IVL_METABASE");
  }

  std::string Path(const char* name) const { return (dir_.path() / name).string(); }
  std::string Config() const { return Path("config.dat"); }
  std::string Metabase() const { return Path("MetaBase.xml"); }

  // Returns the child's pid, or -1 if posix_spawn fails; the arguments are copied since argv needs
  // writable char pointers. Standard output and error go to "out" and "err", truncated on every
  // spawn, so only one run at a time per test can be read back.
  pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = IVL_PROTECT_SITE_PROGRAM;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, Path("out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, Path("err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Waits for the child before reading "out" and "err", so the files are complete; status stays -1
  // for a bad pid, a failed wait or a death by signal.
  ToolRun Finish(pid_t pid) {
    ToolRun r;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
      r.status = WEXITSTATUS(status);
    r.out = ReadFile(Path("out"));
    r.err = ReadFile(Path("err"));
    return r;
  }

  ToolRun Exec(const std::vector<std::string>& args) { return Finish(Spawn(args)); }

  // Loads config.dat into a fresh object, so each check sees what the tool actually saved.
  std::unique_ptr<TAllSitesSecure> LoadConfig() const {
    auto all = std::make_unique<TAllSitesSecure>();
    all->LoadFromFile(Config());
    return all;
  }

  TempDir dir_;
};

// Three runs: create site 1, add site 2 in monitor mode, then disable site 1 without --lock, which
// works because site 1 already exists.
TEST_F(ProtectSiteTest, ChangesOnlyItsOwnSiteInConfig) {
  ASSERT_EQ(Exec({"--config", Config(), "--site", "1", "--lock", Path("site")}).status, 0);
  {  // The console adds a rule of its own to site 1.
    // A keyword written directly between runs stands for the console's own rule; the tool must
    // keep it on the later runs.
    const auto all = LoadConfig();
    all->FindSiteName("1")->KeywordFilters.FindOrAdd("only-site-1");
    all->SaveToFile(Config());
  }
  const ToolRun second =
      Exec({"--config", Config(), "--site", "2", "--lock", Path("other"), "--monitor"});
  ASSERT_EQ(second.status, 0) << second.err;
  // Site 1 is disabled, and since no --monitor is given its mode is set to protect.
  ASSERT_EQ(Exec({"--config", Config(), "--site", "1", "--disabled"}).status, 0);

  const auto all = LoadConfig();
  ASSERT_EQ(all->Count(), 2);
  const TSiteSecure* one = all->FindSiteName("1");
  const TSiteSecure* two = all->FindSiteName("2");
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_FALSE(one->Enabled);
  EXPECT_EQ(one->FilterType, ftProtect);
  EXPECT_NE(one->KeywordFilters.Find("only-site-1"), nullptr);  // its rules are kept
  EXPECT_NE(one->LockFolders.Find(Path("site")), nullptr);
  EXPECT_TRUE(two->Enabled);
  EXPECT_EQ(two->FilterType, ftMonitor);
  EXPECT_NE(two->LockFolders.Find(Path("other")), nullptr);
  EXPECT_EQ(two->LockFolders.Find(Path("site")), nullptr);
  EXPECT_EQ(two->HTTPMethods.Count(), 25);  // a new site gets the default rules
}

// A config.dat the tool creates is readable by the objects' group (the web host's workers read it
// as their own user); one that exists keeps the mode it was given.
TEST_F(ProtectSiteTest, ANewConfigIsTheObjectsGroupsToReadAndAnOldOneKeepsItsMode) {
  // The first run creates config.dat, so its group and mode are set; the second finds the file
  // existing and leaves the 0600 given in between.
  ASSERT_EQ(Exec({"--config", Config(), "--site", "1", "--lock", Path("site")}).status, 0);
  struct stat st {};
  ASSERT_EQ(::stat(Config().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_gid, ObjectGroup());
  ASSERT_EQ(::chmod(Config().c_str(), 0600), 0);
  ASSERT_EQ(Exec({"--config", Config(), "--site", "1", "--monitor"}).status, 0);
  ASSERT_EQ(::stat(Config().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Lock folders are kept as given, since the filter compares them byte for byte: a folder that
// differs from one already there only in case is another folder, the same one is not added again.
TEST_F(ProtectSiteTest, KeepsLockFoldersAsGiven) {
  fs::create_directories(dir_.path() / "Mixed" / "Case");
  fs::create_directories(dir_.path() / "MIXED" / "CASE");
  const std::string mixed = Path("Mixed/Case");
  const std::string upper = Path("MIXED/CASE");
  // mixed twice, then upper: the repeat adds nothing, and upper differs only in case, so two
  // entries remain in the order they were added.
  for (const std::string& lock : {mixed, mixed, upper}) {
    const ToolRun r = Exec({"--config", Config(), "--site", "1", "--lock", lock});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const auto all = LoadConfig();
  const TSiteSecure* site = all->FindSiteName("1");
  ASSERT_NE(site, nullptr);
  ASSERT_EQ(site->LockFolders.Count(), 2);
  EXPECT_EQ(site->LockFolders.Get(0)->Name(), mixed);
  EXPECT_TRUE(site->LockFolders.Get(0)->Enabled);
  EXPECT_EQ(site->LockFolders.Get(1)->Name(), upper);
}

// The rules saved, their pattern databases are compiled into the runtime directory, where the
// filter's start looks for them first.
TEST_F(ProtectSiteTest, CompilesThePatternDatabasesOfTheSavedRules) {
  {
    // The config is prepared directly, with site 1 already present, so the run needs no --lock and
    // keeps these keyword rules.
    TAllSitesSecure all;
    all.SetDefaults();
    TSiteSecure& site = all.AddSite("1", "localhost");
    site.LockFolders.FindOrAdd(Path("site"));
    for (const char* pattern : {"[a-z]{2}\\d{3}[/_]", "0x[0-9a-f]{16,}", "<script"})
      site.KeywordFilters.FindOrAdd(pattern).Enabled = true;
    all.SaveToFile(Config());
  }
  // An empty standard error shows the compile step reported no failure, since main prints that
  // warning there.
  const ToolRun r = Exec({"--config", Config(), "--site", "1", "--monitor"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> databases;
  // Only files named prefilter-*.db count; the first one found is inspected.
  for (const auto& entry : fs::directory_iterator(dir_.path() / "run")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("prefilter-") && name.ends_with(".db")) databases.push_back(name);
  }
  ASSERT_FALSE(databases.empty());
  struct stat st {};
  ASSERT_EQ(::stat((dir_.path() / "run" / databases[0]).c_str(), &st), 0);
  // Owned by the tool's effective user, which is why the usage asks to run it as the web host's
  // user.
  EXPECT_EQ(st.st_uid, ::geteuid());
  // Read-only, and readable by the objects' group, in which the workers of a host run.
  EXPECT_EQ(st.st_mode & 0777, 0440u);
  EXPECT_EQ(st.st_gid, ObjectGroup());
  EXPECT_EQ(LoadConfig()->FindSiteName("1")->FilterType, ftMonitor);
}

// No --metabase is given, so both runs reach the metabase through IVL_METABASE set in SetUp.
TEST_F(ProtectSiteTest, ChangesOnlyItsOwnSiteInTheMetabaseNamedBySetting) {
  const std::string filter = Path("CV_VORNEX.so");
  WriteFile(filter, "x");
  ASSERT_EQ(Exec({"--site", "1", "--binding", "127.0.0.1:8080:", "--root", Path("site")}).status,
            0);
  const ToolRun second =
      Exec({"--site", "2", "--binding", ":8081:", "--root", Path("other"), "--filter", filter});
  ASSERT_EQ(second.status, 0) << second.err;
  ivl::Metabase mb = ivl::Metabase::Load(Metabase());
  const MetabaseKey one = mb.Find(std::string(mb::kWebServicePath) + "/1");
  const MetabaseKey two = mb.Find(std::string(mb::kWebServicePath) + "/2");
  ASSERT_TRUE(one);
  ASSERT_TRUE(two);
  EXPECT_EQ(one.Child(mb::kRootKey).GetOr(mb::kPath, ""), Path("site"));
  EXPECT_EQ(two.Child(mb::kFiltersKey).Child("CV_VORNEX").GetOr(mb::kFilterPath, ""), filter);
}

TEST_F(ProtectSiteTest, RefusesAConfigItCannotRead) {
  // A file that cannot be loaded must make the run fail rather than be replaced by a one-site
  // file.
  WriteFile(Config(), "not a settings file");
  const ToolRun r = Exec({"--config", Config(), "--site", "1", "--lock", Path("site")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(Config()), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(Config()), "not a settings file");
}

TEST_F(ProtectSiteTest, WritesConfigOnlyWhileHoldingTheSemaphore) {
  SemaphoreHandle console;
  // The test plays the console: it takes the semaphore before starting the tool.
  ASSERT_TRUE(CreateSharedSemaphore(console, kConfigFileSemaphore));
  ASSERT_EQ(console->Wait(1000), WaitResult::Signaled);
  const pid_t pid = Spawn({"--config", Config(), "--site", "1", "--lock", Path("site")});
  ASSERT_GT(pid, 0);
  // After 200 ms the child must still be running, blocked on the semaphore, with no file written
  // yet.
  std::this_thread::sleep_for(200ms);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0);  // still waiting
  EXPECT_FALSE(fs::exists(Config()));
  ASSERT_TRUE(console->Release());
  EXPECT_EQ(Finish(pid).status, 0);
  EXPECT_EQ(LoadConfig()->Count(), 1);
  EXPECT_EQ(console->Count(), 1);  // given back
}

// A console stopped while it holds the semaphore: the run ends after a bounded wait, non-zero,
// saying which semaphore its holder kept, and the file is as it was.
TEST_F(ProtectSiteTest, ASemaphoreKeptPastTheWaitEndsTheRunWithNothingChanged) {
  // A config holding site 1 is saved first, so a --monitor run needs no --lock and would change
  // the file if it got the semaphore.
  TAllSitesSecure all;
  all.SetDefaults();
  all.AddSite("1", "localhost");
  all.SaveToFile(Config());
  const std::string before = ReadFile(Config());
  // A holder that keeps the semaphore without ever releasing it, standing for a stopped console.
  const ivl::testing::StoppedSemaphoreHolder console(kConfigFileSemaphore);
  ASSERT_TRUE(console.Holding());
  const auto begin = std::chrono::steady_clock::now();
  const ToolRun r = Exec({"--config", Config(), "--site", "1", "--monitor"});
  // 20 s bounds the tool's 10 s wait, so a hang fails the test rather than stalling it.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
  EXPECT_EQ(r.status, 1);
  // The message names the semaphore and the wait, and a second part names the file left unchanged.
  EXPECT_NE(r.err.find(std::string("its holder did not give the semaphore \"") +
                       kConfigFileSemaphore + "\" back within 10 s"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\"" + Config() + "\" is unchanged"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(Config()), before);
}

// --monitor leaves a site reporting only; --protect (as any later run without --monitor) takes
// it back to blocking, keeping its rules.
TEST_F(ProtectSiteTest, ProtectTakesAMonitoredSiteBackToBlocking) {
  // Monitor first; the later --protect run gives no --lock, so the site keeps its folder, and it
  // is enabled again since no --disabled is given.
  ASSERT_EQ(Exec({"--config", Config(), "--site", "1", "--lock", Path("site"), "--monitor"}).status,
            0);
  EXPECT_EQ(LoadConfig()->FindSiteName("1")->FilterType, ftMonitor);
  const ToolRun r = Exec({"--config", Config(), "--site", "1", "--protect"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto all = LoadConfig();
  const TSiteSecure* one = all->FindSiteName("1");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->FilterType, ftProtect);
  EXPECT_TRUE(one->Enabled);
  EXPECT_NE(one->LockFolders.Find(Path("site")), nullptr);
}

TEST_F(ProtectSiteTest, HelpIsAUsageText) {
  const ToolRun r = Exec({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("usage: ivl-protect-site")) << r.out;
  for (const char* option : {"--site", "--binding", "--root", "--filter", "--metabase", "--lock",
                             "--protect", "--monitor", "--disabled", "--config", "IVL_METABASE"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(r.out.find(".cpp"), std::string::npos);
}

// One refused command line: a name for the test, its arguments and a piece of text standard error
// must contain.
struct BadArguments {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the test's folder
  const char* complaint;
};

// googletest prints a parameter through PrintTo, so failures show the case's name instead of raw
// bytes.
void PrintTo(const BadArguments& c, std::ostream* os) { *os << c.name; }

class ProtectSiteArguments : public ProtectSiteTest,
                             public ::testing::WithParamInterface<BadArguments> {};

// Every bad command line must exit 2, state its reason with the usage after it, and create neither
// file: Parse runs before any write.
TEST_P(ProtectSiteArguments, AreRefusedWithUsage) {
  std::vector<std::string> args;
  // "@/site" becomes the test folder followed by "/site"; other arguments pass unchanged.
  for (const std::string& a : GetParam().args)
    args.push_back(a.starts_with("@") ? dir_.path().string() + a.substr(1) : a);
  const ToolRun r = Exec(args);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(GetParam().complaint), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("usage: ivl-protect-site"), std::string::npos);
  EXPECT_FALSE(fs::exists(Metabase()));
  EXPECT_FALSE(fs::exists(Config()));
}

// The order of Parse's checks decides each complaint: TwoRoots fails at the second --root before
// the missing --binding is noticed, and SiteMissingValue puts --site last so value() finds nothing
// after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProtectSiteArguments,
    ::testing::Values(
        BadArguments{"Nothing", {}, "--site is required"},
        BadArguments{"NothingToDo", {"--site", "1"}, "nothing to do"},
        BadArguments{"ProtectAndMonitor",
                     {"--site", "1", "--lock", "@/site", "--protect", "--monitor"},
                     "--protect and --monitor exclude each other"},
        BadArguments{"SiteNotANumber", {"--site", "x", "--lock", "@/site"}, "--site must be"},
        BadArguments{"SiteMissingValue", {"--lock", "@/site", "--site"}, "--site needs a value"},
        BadArguments{"Unknown",
                     {"--site", "1", "--lock", "@/site", "--port", "80"},
                     "unknown argument \"--port\""},
        BadArguments{"NoBinding", {"--site", "1", "--root", "@/site"}, "both --binding and --root"},
        BadArguments{
            "NoRoot", {"--site", "1", "--binding", "127.0.0.1:80:"}, "both --binding and --root"},
        BadArguments{"BindingWithoutPort",
                     {"--site", "1", "--binding", "127.0.0.1", "--root", "@/site"},
                     "--binding must be"},
        BadArguments{"BindingBadAddress",
                     {"--site", "1", "--binding", "300.1.1.1:80:", "--root", "@/site"},
                     "--binding must be"},
        BadArguments{"RelativeRoot",
                     {"--site", "1", "--binding", ":80:", "--root", "site"},
                     "--root must be an absolute path"},
        BadArguments{"MissingRoot",
                     {"--site", "1", "--binding", ":80:", "--root", "@/none"},
                     "--root is not an existing folder"},
        BadArguments{
            "MissingFilter",
            {"--site", "1", "--binding", ":80:", "--root", "@/site", "--filter", "@/none.so"},
            "--filter is not an existing file"},
        BadArguments{
            "RelativeLock", {"--site", "1", "--lock", "site"}, "--lock must be an absolute path"},
        BadArguments{
            "MissingLock", {"--site", "1", "--lock", "@/none"}, "--lock is not an existing folder"},
        BadArguments{"RelativeConfig",
                     {"--site", "1", "--lock", "@/site", "--config", "config.dat"},
                     "--config must be an absolute path"},
        BadArguments{"TwoRoots",
                     {"--site", "1", "--root", "@/site", "--root", "@/other"},
                     "--root is given twice"}),
    ivl::testing::CaseName());

// A config run for a site not in the file fails with status 1, not 2, because WriteConfig and not
// Parse finds it; the file is never created.
TEST_F(ProtectSiteTest, NewSiteInConfigNeedsALockFolder) {
  const ToolRun r = Exec({"--config", Config(), "--site", "1", "--monitor"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--lock"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(Config()));
}

}  // namespace
}  // namespace ivl::test

#endif  // IVL_PROTECT_SITE_PROGRAM
