// The request filter CV_VORNEX in the host, end to end: a program folder laid out as installed,
// "config.dat" written by the configuration model, two workers, the report segment, the alert
// pipe, the log-drain service and a restart through the service registry.
#ifdef IVL_CV_VORNEX

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <set>

#include "core/config/halm_config.h"
#include "core/ipc/pipe_client.h"
#include "core/ipc/pipe_server.h"
#include "core/ipc/shared_memory_stream.h"
#include "core/ipc/shared_semaphore.h"
#include "core/svc/service_utils.h"
#include "filter/prefilter/prefilter_prebuild.h"
#include "platform/services/service_lock.h"
#include "platform/services/service_registry.h"
#include "tests/support/case_name.h"
#include "tests/support/stopped_semaphore_holder.h"
#include "w3svc/host_test_support.h"

namespace ivl::test {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class ProtectedHostTest : public ::testing::Test {
 protected:
  static constexpr size_t kWorkers = 2;

  void SetUp() override {
    port_ = FreePort();
    programDir_ = dir_.path() / "program";
    runDir_ = dir_.path() / "run";
    site_ = dir_.path() / "site";
    outside_ = dir_.path() / "outside";
    fs::create_directories(runDir_);
    // Every named object of this test (segment, mutex, semaphores, pipe) lives in its own folder.
    ::setenv("IVL_RUNTIME_DIR", runDir_.c_str(), 1);
    // The program folder as installed: the filter, its language files and block page.
    fs::create_directories(programDir_);
    fs::copy_file(IVL_CV_VORNEX, programDir_ / "CV_VORNEX.so");
    fs::copy(fs::path(IVL_FILTER_DIR) / "Language", programDir_ / "Language",
             fs::copy_options::recursive);
    fs::copy_file(fs::path(IVL_FILTER_DIR) / "Tavrel.html", programDir_ / "Tavrel.html");
    WriteFile(site_ / "index.htm", "<html>protected home</html>");
    WriteFile(outside_ / "x.htm", "outside the lock folders");

    MetabaseKey site = mb_.AddSite("1", {"127.0.0.1:" + std::to_string(port_) + ":"}, site_);
    mb_.Service().Put(mb::kMaxProcesses, std::to_string(kWorkers));
    mb_.Get()
        .Find("/LM/W3SVC/1/ROOT")
        .CreateChild("outside", mb::kWebVirtualDirClass)
        .Put(mb::kPath, outside_.string());
    MetabaseBuilder::AddFilter(site, "CV_VORNEX", (programDir_ / "CV_VORNEX.so").string());
    if (withTestFilter_)
      MetabaseBuilder::AddFilter(site, "TestFilter",
                                 IVL_TEST_FILTER);  // records which worker saw what
  }

  // Locked: folders of the site whose lock-folder entries are there but disabled. Edit: more
  // changes to the site's rules.
  void WriteConfig(uint8_t filterType, bool enabled = true,
                   const std::vector<fs::path>& locked = {},
                   const std::function<void(TSiteSecure&)>& edit = {}) {
    TAllSitesSecure root;
    root.SetDefaults();
    TSiteSecure& s = root.AddSite("1", "127.0.0.1");
    s.Enabled = enabled;
    s.FilterType = filterType;
    s.LockFolders.FindOrAdd(site_.string());
    for (const fs::path& folder : locked) s.LockFolders.Add(folder.string()).Enabled = false;
    if (edit) edit(s);
    root.SaveToFile((programDir_ / "config.dat").string());
  }

  void Start(std::map<std::string, std::string> env = {}) {
    mb_.Save(dir_.path() / "MetaBase.xml");
    env.emplace("IVL_TEST_FILTER_LOG", FilterLog());
    host_ = std::make_unique<HostProcess>(IVL_W3SVC_PROGRAM, dir_.path() / "MetaBase.xml", runDir_,
                                          dir_.path() / "host.log", env);
    ASSERT_TRUE(host_->WaitListening(port_)) << ReadFile(dir_.path() / "host.log");
    // Both workers past GetFilterVersion before the first request: a worker that serves while
    // the other is still creating the report segment can lose its record (the segment's header
    // is written by its creator after the segment becomes visible to others).
    ASSERT_TRUE(host_->WaitWorkersReady(kWorkers)) << ReadFile(dir_.path() / "host.log");
  }

  std::string BlockPage() const {
    return "HTTP/1.1 404\r\n\r\n\r\n" + ReadFile(programDir_ / "Tavrel.html") + "\r\n";
  }
  std::string FilterLog() const { return (dir_.path() / "filter.log").string(); }

  // The records in the segment, one per line.
  std::vector<std::string> SegmentRecords() {
    TSharedMemoryStream stream(kIronveilMapFileName, kIronveilMapFileCapacity);
    EXPECT_EQ(stream.BeginAccess(2000), wrSignaled);
    std::string bytes(reinterpret_cast<const char*>(stream.Memory()),
                      static_cast<size_t>(stream.HeaderSize()));
    stream.EndAccess();
    return SplitRecords(bytes);
  }

  static std::vector<std::string> SplitRecords(const std::string& bytes) {
    std::vector<std::string> records;
    size_t pos = 0;
    while (pos < bytes.size()) {
      size_t end = bytes.find("\r\n", pos);
      if (end == std::string::npos) {
        records.push_back(bytes.substr(pos));
        break;
      }
      records.push_back(bytes.substr(pos, end + 2 - pos));
      pos = end + 2;
    }
    return records;
  }

  // Seven fields as the report channel writes them: server, port, time, client, type, detail,
  // code, then CR LF.
  void ExpectRecord(const std::string& record, const std::string& code,
                    const std::string& detailPart) {
    ASSERT_GE(record.size(), 2u);
    EXPECT_EQ(record.substr(record.size() - 2), "\r\n") << record;
    std::vector<std::string> fields;
    std::string line = record.substr(0, record.size() - 2);
    for (size_t pos = 0;;) {
      size_t sep = line.find(" |<D>| ", pos);
      fields.push_back(line.substr(pos, sep == std::string::npos ? std::string::npos : sep - pos));
      if (sep == std::string::npos) break;
      pos = sep + 7;
    }
    ASSERT_EQ(fields.size(), 7u) << record;
    EXPECT_EQ(fields[0], "127.0.0.1");
    EXPECT_EQ(fields[1], std::to_string(port_));
    EXPECT_EQ(fields[2].size(), 19u) << fields[2];  // yyyy-mm-dd hh:nn:ss
    EXPECT_EQ(fields[2][4], '-');
    EXPECT_EQ(fields[2][13], ':');
    EXPECT_EQ(fields[3], "127.0.0.1");
    EXPECT_FALSE(fields[4].empty());
    EXPECT_NE(fields[5].find(detailPart), std::string::npos) << record;
    EXPECT_EQ(fields[6], code) << record;
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << record;
  }

  // The test filter's log lines holding `event`, once there are at least `atLeast` of them
  // (or 30 s passed).
  int CountFilterLogLines(const std::string& event, int atLeast) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      int n = 0;
      for (const std::string& line : LogLines(FilterLog()))
        n += line.find(event) != std::string::npos;
      if (n >= atLeast || std::chrono::steady_clock::now() >= deadline) return n;
      std::this_thread::sleep_for(20ms);
    }
  }

  // The number after "n=" in a record's detail, or -1.
  static int RequestNumber(const std::string& record) {
    size_t n = record.find("n=");
    return n == std::string::npos ? -1 : std::atoi(record.c_str() + n + 2);
  }

  // Under /tmp, which every account may pass through: the workers of a host started as root reach
  // the folders laid out here once the test opens them.
  TempDir dir_{"/tmp", "ivl-e2e-"};
  bool withTestFilter_ = true;
  uint16_t port_ = 0;
  fs::path programDir_, runDir_, site_, outside_;
  MetabaseBuilder mb_;
  std::unique_ptr<HostProcess> host_;
};

TEST_F(ProtectedHostTest, ProtectModeAnswersAttacksWithExactlyTheBlockPage) {
  WriteConfig(ftProtect);
  Start();
  Response clean = Exchange(port_, Get("/index.htm"));
  EXPECT_EQ(clean.status, 200);
  EXPECT_EQ(clean.body, "<html>protected home</html>");

  bool closed = false;
  EXPECT_EQ(RawExchange(port_, Get("/a?x=cmd.exe"), &closed), BlockPage());
  EXPECT_TRUE(closed);
  EXPECT_EQ(
      RawExchange(port_,
                  "PUT /index.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n\r\nbody"),
      BlockPage());
  EXPECT_EQ(RawExchange(port_, Get("/outside/x.htm")), BlockPage());
  EXPECT_EQ(Exchange(port_, Get("/index.htm")).status, 200);

  std::vector<std::string> records = SegmentRecords();
  ASSERT_EQ(records.size(), 3u);
  ExpectRecord(records[0], "C04", "x=cmd.exe");
  ExpectRecord(records[1], "C05", "PUT");
  ExpectRecord(records[2], "C02", Upper((outside_ / "x.htm").string()));
}

// A lock folder admits itself and what lies below it, by whole components and as the file system
// compares names: a sibling whose name begins with the folder's, or the folder's name in another
// case, is outside. A disabled entry blocks what lies below it, and nothing beside it.
TEST_F(ProtectedHostTest, ALockFolderAdmitsOnlyItselfAndWhatLiesBelowIt) {
  for (const char* folder : {"sub", "sub2", "SUB", "sub/private", "sub/private2"})
    WriteFile(site_ / folder / "x.txt", std::string("in ") + folder);
  WriteConfig(ftProtect, true, {}, [&](TSiteSecure& s) {
    s.LockFolders.Clear();
    s.LockFolders.Add((site_ / "sub").string()).Enabled = true;
    s.LockFolders.Add((site_ / "sub" / "private").string()).Enabled = false;
  });
  Start();
  EXPECT_EQ(Exchange(port_, Get("/sub/x.txt")).body, "in sub");
  EXPECT_EQ(Exchange(port_, Get("/sub/private2/x.txt")).body, "in sub/private2");
  const char* outside[] = {"/sub2/x.txt", "/SUB/x.txt", "/sub/private/x.txt", "/index.htm"};
  for (const char* target : outside)
    EXPECT_EQ(RawExchange(port_, Get(target)), BlockPage()) << target;

  const std::vector<std::string> records = SegmentRecords();
  ASSERT_EQ(records.size(), std::size(outside));
  for (size_t i = 0; i < records.size(); ++i)
    ExpectRecord(records[i], "C02", Upper((site_.string() + outside[i])));
}

// "config.dat" damaged or missing when the host starts: the filter does not start, so its site
// answers 503 (attacks and clean requests alike), and the log names the file and what is wrong.
struct DamagedConfigCase {
  const char* name;
  // Damages the file of the given path (written whole with the site in protect mode) and gives
  // how the log goes on after the file's name.
  std::string (*damage)(const fs::path& config);
};

void PrintTo(const DamagedConfigCase& c, std::ostream* os) { *os << c.name; }

class DamagedConfigTest : public ProtectedHostTest,
                          public ::testing::WithParamInterface<DamagedConfigCase> {};

TEST_P(DamagedConfigTest, KeepsTheSiteAt503AndTellsWhy) {
  WriteConfig(ftProtect);
  const fs::path config = programDir_ / "config.dat";
  const std::string told = GetParam().damage(config);
  Start();
  EXPECT_EQ(Exchange(port_, Get("/a?x=cmd.exe")).status, 503);
  EXPECT_EQ(Exchange(port_, Get("/index.htm")).status, 503);
  const std::string log = ReadFile(dir_.path() / "host.log");
  const size_t at = log.find("CV_VORNEX: \"" + config.string() + "\" " + told);
  ASSERT_NE(at, std::string::npos) << log;
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_TRUE(line.ends_with(
      ": the filter does not start, so its sites answer 503 rather than go unprotected"))
      << line;
  EXPECT_EQ(log.find("the default rules apply"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedConfigTest,
    ::testing::Values(DamagedConfigCase{"CutInHalf",
                                        [](const fs::path& p) {
                                          const uintmax_t half = fs::file_size(p) / 2;
                                          fs::resize_file(p, half);
                                          return "is cut short or damaged: it ends at byte " +
                                                 std::to_string(half) + ", inside the ";
                                        }},
                      DamagedConfigCase{"Garbage",
                                        [](const fs::path& p) {
                                          WriteFile(p, std::string(512, '\x5A'));
                                          return std::string(
                                              "is cut short or damaged: it ends at byte 512");
                                        }},
                      DamagedConfigCase{"Deleted",
                                        [](const fs::path& p) {
                                          fs::remove(p);
                                          return std::string("does not exist");
                                        }},
                      DamagedConfigCase{
                          "FilterTypeNotANumber",
                          [](const fs::path& p) {
                            TKSTFile file;
                            file.LoadFromFile(p.string());
                            file.FindSection("SecureList")
                                ->Get(0)
                                ->Values()
                                .Find("FilterType")
                                ->SetAsString("abc");
                            file.SaveToFile(p.string());
                            return std::string(
                                "is damaged: the \"FilterType\" of its site \"1\" does not convert "
                                "('abc' is not a valid integer value)");
                          }}),
    ivl::testing::CaseName());

// A console stopped while it holds the configuration's semaphore: each worker's filter gives up
// after its bound, so the site answers 503 instead of every request hanging, and the log names
// the semaphore its holder kept.
TEST_F(ProtectedHostTest, AConfigSemaphoreKeptPastTheWaitKeepsTheSiteAt503) {
  WriteConfig(ftProtect);
  const ivl::testing::StoppedSemaphoreHolder console(kConfigFileSemaphore);
  ASSERT_TRUE(console.Holding());
  Start();
  EXPECT_EQ(Exchange(port_, Get("/a?x=cmd.exe")).status, 503);
  EXPECT_EQ(Exchange(port_, Get("/index.htm")).status, 503);
  const std::string log = ReadFile(dir_.path() / "host.log");
  EXPECT_NE(log.find("CV_VORNEX: \"" + (programDir_ / "config.dat").string() +
                     "\" is not read: its holder did not give the semaphore \"" +
                     kConfigFileSemaphore + "\" back within 10 s"),
            std::string::npos)
      << log;
}

// A link in an open folder does not make a locked folder's files reachable: the lock folders
// apply to the file the host really opens. Links that stay in open folders still work.
TEST_F(ProtectedHostTest, ALinkIntoALockedFolderIsBlockedAsTheFolderItself) {
  fs::create_directories(site_ / "locked");
  fs::create_directories(site_ / "open");
  WriteFile(site_ / "locked" / "l.htm", "locked away");
  WriteFile(site_ / "open" / "o.htm", "open page");
  fs::create_directory_symlink("../locked", site_ / "open" / "link");
  fs::create_symlink("../locked/l.htm", site_ / "open" / "file-link.htm");
  fs::create_directory_symlink(".", site_ / "open" / "here");
  fs::create_symlink("../index.htm", site_ / "open" / "home.htm");
  // Folders whose default document is a link: into the locked folder, and to an open page.
  fs::create_directories(site_ / "open" / "doc-locked");
  fs::create_symlink("../../locked/l.htm", site_ / "open" / "doc-locked" / "index.htm");
  fs::create_directories(site_ / "open" / "doc-open");
  fs::create_symlink("../o.htm", site_ / "open" / "doc-open" / "index.htm");
  WriteConfig(ftProtect, true, {site_ / "locked"});
  Start();

  EXPECT_EQ(RawExchange(port_, Get("/locked/l.htm")), BlockPage());
  EXPECT_EQ(RawExchange(port_, Get("/open/link/l.htm")), BlockPage());
  EXPECT_EQ(RawExchange(port_, Get("/open/file-link.htm")), BlockPage());
  EXPECT_EQ(RawExchange(port_, Get("/open/here/link/l.htm")), BlockPage());
  EXPECT_EQ(Exchange(port_, Get("/open/here/o.htm")).body, "open page");
  EXPECT_EQ(Exchange(port_, Get("/open/home.htm")).body, "<html>protected home</html>");
  EXPECT_EQ(Exchange(port_, Get("/open/link/missing.htm")).status, 404);
  EXPECT_EQ(RawExchange(port_, Get("/open/doc-locked/")), BlockPage());
  EXPECT_EQ(Exchange(port_, Get("/open/doc-open/")).body, "open page");
  EXPECT_EQ(Exchange(port_, Get("/open/")).status, 403);  // a folder without its document

  // The records name the locked file, the path that was really asked for.
  const std::vector<std::string> records = SegmentRecords();
  ASSERT_EQ(records.size(), 5u);
  for (const std::string& record : records)
    ExpectRecord(record, "C02", Upper((site_ / "locked" / "l.htm").string()));
}

// The file the filters judge is the file served: a folder on its path replaced by a link into the
// locked folder while the filters run (here by the test filter, as another process could) does
// not change what is sent.
TEST_F(ProtectedHostTest, AFolderSwappedForALinkWhileTheFiltersRunDoesNotChangeTheFileServed) {
  fs::create_directories(site_ / "locked");
  fs::create_directories(site_ / "open");
  WriteFile(site_ / "locked" / "swap.htm", "locked away");
  WriteFile(site_ / "open" / "swap.htm", "open page");
  WriteConfig(ftProtect, true, {site_ / "locked"});
  Start({{"IVL_TEST_FILTER_SWAP", (site_ / "open").string() + "=locked"}});

  EXPECT_EQ(Exchange(port_, Get("/open/swap.htm")).body, "open page");
  ASSERT_TRUE(fs::is_symlink(site_ / "open"));
  // Judged anew, the path now leads into the locked folder.
  EXPECT_EQ(RawExchange(port_, Get("/open/swap.htm")), BlockPage());
}

// A worker that the host starts again after a crash runs the rules the host started with, even
// when "config.dat" changed meanwhile or cannot be read any more; and one that cannot learn those
// rules keeps its sites at 503 instead of serving them unprotected.
// The workers keep where the site's folder lay when they opened it; once it has moved, a link
// into its locked folder is still judged as the locked file.
TEST_F(ProtectedHostTest, ALinkIntoALockedFolderIsStillBlockedOnceTheSiteFolderMoved) {
  fs::create_directories(site_ / "locked");
  fs::create_directories(site_ / "open");
  WriteFile(site_ / "locked" / "l.htm", "locked away");
  fs::create_directory_symlink("../locked", site_ / "open" / "link");
  WriteConfig(ftProtect, true, {site_ / "locked"});
  Start();
  EXPECT_EQ(RawExchange(port_, Get("/open/link/l.htm")), BlockPage());
  fs::rename(site_, dir_.path() / "site-moved");
  for (size_t i = 0; i < 2 * kWorkers; ++i)
    EXPECT_EQ(RawExchange(port_, Get("/open/link/l.htm")), BlockPage()) << i;
}

TEST_F(ProtectedHostTest, AWorkerStartedAgainRunsTheRulesItsHostStartedWith) {
  WriteConfig(ftProtect);
  mb_.Service().Put(mb::kMaxProcesses, "1");
  mb_.Save(dir_.path() / "MetaBase.xml");
  HostProcess host(IVL_W3SVC_PROGRAM, dir_.path() / "MetaBase.xml", runDir_,
                   dir_.path() / "host.log", {{"IVL_TEST_FILTER_LOG", FilterLog()}});
  ASSERT_TRUE(host.WaitWorkersReady(1)) << ReadFile(dir_.path() / "host.log");
  size_t workers = 1;
  // Kills the one worker and waits for the next to be ready.
  const auto replaceWorker = [&] {
    std::string pid;
    for (const std::string& line : LogLines(FilterLog()))
      if (line.find(" version") != std::string::npos) pid = line.substr(0, line.find(' '));
    ASSERT_FALSE(pid.empty());
    ::kill(std::stoi(pid), SIGKILL);
    ASSERT_TRUE(WaitGone(std::stoi(pid)));
    ASSERT_TRUE(host.WaitWorkersReady(++workers)) << ReadFile(dir_.path() / "host.log");
    ASSERT_EQ(CountFilterLogLines(" version", static_cast<int>(workers)),
              static_cast<int>(workers));
  };
  EXPECT_EQ(RawExchange(port_, Get("/a?x=cmd.exe")), BlockPage());

  // The rules change without a restart: the new worker still protects.
  WriteConfig(ftProtect, /*enabled=*/false);
  replaceWorker();
  EXPECT_EQ(RawExchange(port_, Get("/b?x=cmd.exe")), BlockPage());

  // "config.dat" cannot be read at all: still the host's rules.
  fs::remove(programDir_ / "config.dat");
  fs::create_directories(programDir_ / "config.dat");
  replaceWorker();
  EXPECT_EQ(RawExchange(port_, Get("/c?x=cmd.exe")), BlockPage());

  // The host's own copy gone bad: no start of the filter, so no unprotected answer.
  size_t copies = 0;
  for (const auto& entry : fs::recursive_directory_iterator(runDir_)) {
    if (entry.path().parent_path().filename().string().starts_with("w3svc-") &&
        entry.path().filename().string().starts_with("config-")) {
      fs::remove(entry.path());
      fs::create_directories(entry.path());
      ++copies;
      break;
    }
  }
  ASSERT_EQ(copies, 1u);
  replaceWorker();
  EXPECT_EQ(Exchange(port_, Get("/d?x=cmd.exe")).status, 503);
  EXPECT_EQ(Exchange(port_, Get("/index.htm")).status, 503);
  host.Stop();

  // A restart of the host takes the rules as they are now.
  fs::remove_all(programDir_ / "config.dat");
  WriteConfig(ftProtect, /*enabled=*/false);
  HostProcess again(IVL_W3SVC_PROGRAM, dir_.path() / "MetaBase.xml", runDir_,
                    dir_.path() / "host.log", {{"IVL_TEST_FILTER_LOG", FilterLog()}});
  ASSERT_TRUE(again.WaitWorkersReady(1)) << ReadFile(dir_.path() / "host.log");
  EXPECT_EQ(Exchange(port_, Get("/index.htm?x=cmd.exe")).status, 200);
  again.Stop();
  // Each host took its folder along.
  for (const auto& entry : fs::directory_iterator(runDir_))
    EXPECT_FALSE(entry.path().filename().string().starts_with("w3svc-")) << entry.path();
}

// The host's copy of the rules damaged or removed while the host runs: a worker started after
// that does not start the filter, so its sites answer 503 and the log names the copy, rather than
// running the changed "config.dat" (or none). Made whole again, the copy protects as before.
TEST_F(ProtectedHostTest, ADamagedOrMissingRulesCopyKeepsTheSitesAt503) {
  mb_.Service().Put(mb::kMaxProcesses, "1");
  mb_.Save(dir_.path() / "MetaBase.xml");
  const fs::path hostLog = dir_.path() / "host.log";
  const std::string config = (programDir_ / "config.dat").string();
  struct Damage {
    const char* name;
    void (*apply)(const fs::path& copy);
  };
  const Damage damages[] = {
      {"cut in half", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }},
      {"cut to its first line",
       [](const fs::path& p) { fs::resize_file(p, ReadFile(p).find('\n') + 1); }},
      {"deleted", [](const fs::path& p) { fs::remove(p); }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    WriteConfig(ftProtect);
    HostProcess host(IVL_W3SVC_PROGRAM, dir_.path() / "MetaBase.xml", runDir_, hostLog,
                     {{"IVL_TEST_FILTER_LOG", FilterLog()}});
    ASSERT_TRUE(host.WaitWorkersReady(1)) << ReadFile(hostLog);
    size_t ready = 1;
    // Kills the one worker and waits for the next to be ready (its filter started or not).
    const auto replaceWorker = [&] {
      pid_t worker = 0;
      const std::string mark = "]: worker ready:";
      for (const std::string& line : LogLines(hostLog))
        if (line.find(mark) != std::string::npos) worker = std::stoi(line.substr(6));
      ASSERT_GT(worker, 0);
      ASSERT_EQ(::kill(worker, SIGKILL), 0);
      ASSERT_TRUE(WaitGone(worker));
      ASSERT_TRUE(host.WaitWorkersReady(++ready)) << ReadFile(hostLog);
    };
    EXPECT_EQ(RawExchange(port_, Get("/a?x=cmd.exe")), BlockPage());
    fs::path copy;
    for (const auto& entry :
         fs::directory_iterator(runDir_ / ("w3svc-" + std::to_string(host.Pid()))))
      if (entry.path().filename().string().starts_with("config-")) copy = entry.path();
    ASSERT_FALSE(copy.empty());
    const std::string whole = ReadFile(copy);

    // A worker that read the file now would protect nothing.
    WriteConfig(ftProtect, /*enabled=*/false);
    damage.apply(copy);
    const size_t before = ReadFile(hostLog).size();
    replaceWorker();
    EXPECT_EQ(Exchange(port_, Get("/b?x=cmd.exe")).status, 503);
    EXPECT_EQ(Exchange(port_, Get("/index.htm")).status, 503);
    const std::string told = ReadFile(hostLog).substr(before);
    EXPECT_NE(told.find("CV_VORNEX: the web host's copy \"" + copy.string() + "\" of \"" + config +
                        "\" "),
              std::string::npos)
        << told;
    EXPECT_EQ(told.find("\"" + config + "\" cannot be read"), std::string::npos) << told;

    WriteFile(copy, whole);
    replaceWorker();
    EXPECT_EQ(RawExchange(port_, Get("/c?x=cmd.exe")), BlockPage());
    EXPECT_EQ(Exchange(port_, Get("/index.htm")).status, 200);
    host.Stop();
  }
}

// Host and filter together allocate nothing for a clean request once a connection is going:
// counted by a malloc that counts (not with the sanitizers, which own malloc).
TEST_F(ProtectedHostTest, ACleanRequestAllocatesNothingInTheWorker) {
#ifndef IVL_ALLOC_COUNT
  GTEST_SKIP() << "no counting malloc in this build";
#else
  WriteConfig(ftProtect);
  mb_.Get().Find("/LM/W3SVC/1/Filters").Put(mb::kFilterLoadOrder, "CV_VORNEX");  // the filter alone
  mb_.Save(dir_.path() / "MetaBase.xml");
  fs::path counts = dir_.path() / "allocations";
  fs::create_directories(counts);
  HostProcess host(IVL_W3SVC_PROGRAM, dir_.path() / "MetaBase.xml", runDir_,
                   dir_.path() / "host.log",
                   {{"LD_PRELOAD", IVL_ALLOC_COUNT}, {"IVL_ALLOC_COUNT_DIR", counts.string()}});
  ASSERT_TRUE(host.WaitListening(port_));
  ASSERT_TRUE(host.WaitWorkersReady(kWorkers)) << ReadFile(dir_.path() / "host.log");
  auto workerAllocations = [&] {
    uint64_t total = 0;
    for (const auto& entry : fs::directory_iterator(counts)) {
      if (entry.path().filename() == std::to_string(host.Pid())) continue;
      std::string bytes = ReadFile(entry.path());
      uint64_t n = 0;
      if (bytes.size() >= sizeof n) std::memcpy(&n, bytes.data(), sizeof n);
      total += n;
    }
    return total;
  };
  const std::string request =
      "GET /index.htm?id=48213&lang=en&page=2 HTTP/1.1\r\nHost: www.example.test\r\n"
      "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
      "Gecko) "
      "Chrome/124.0.0.0 Safari/537.36\r\nAccept: text/html,application/xhtml+xml,*/*;q=0.8\r\n"
      "Accept-Language: en-US,en;q=0.9\r\nReferer: https://www.example.test/shop/catalog/977/\r\n"
      "Cookie: ASP.NET_SessionId=5f1d2c3b4a59687766554433; _ga=GA1.2.1234567.1714000000\r\n\r\n";
  Client c(port_);
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(c.Send(request));
    ASSERT_EQ(c.Receive().status, 200);
  }
  // Also requests the worker has to wait for, as on a loaded machine: what a connection sets up
  // once for its first wait (its timer, its registration) is then in place.
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(c.Send(request));
    ASSERT_EQ(c.Receive().status, 200);
  }
  uint64_t before = workerAllocations();
  EXPECT_GT(before, 0u) << "the counting malloc counts";
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(c.Send(request));
    ASSERT_EQ(c.Receive().status, 200);
  }
  EXPECT_EQ(workerAllocations() - before, 0u);
#endif
}

// Requests on which PCRE2 cannot finish a rule's pattern (its match limit, its JIT stack) or that
// carry an invalid UTF-8 byte are blocked as the rule's matches, each with its record.
TEST_F(ProtectedHostTest, PatternsPcre2CannotFinishStillBlock) {
  WriteConfig(ftProtect, true, {}, [](TSiteSecure& s) {
    for (
        const char* pattern :
        {R"(\bunion\b(?:\s|/\*.*?\*/|\(|%20|\+)*(?:all\b|distinct\b)?(?:\s|/\*.*?\*/|\()*select\b)",
         R"((?:\w+\s*)+\()"}) {
      TPatternFilter& sql = s.SqlinjectionFilters.Add(pattern);
      sql.QueryString = sql.Enabled = true;
    }
    TPatternFilter& keyword = s.KeywordFilters.Add(R"((*UTF)javascript\s*:)");
    keyword.QueryString = keyword.Enabled = true;
  });
  mb_.Service().Put(mb::kMaxRequestBytes, std::to_string(1 << 20));
  Start();
  std::string comments;
  for (int i = 0; i < 17; ++i) comments += "/**/";
  const struct {
    std::string target;
    std::string code;
    std::string detailPart;
  } attacks[] = {
      {"/a?x=union" + comments + "x+union(select+1)", "C07", "Pattern could not be evaluated"},
      {"/a?x=" + std::string(23, 'a') + "!alert(1)", "C07", "Pattern could not be evaluated"},
      {"/a?x=javascript:alert%601%60%FF", "C04", "query string \"x=javascript:alert`1` \""},
      {"/a?x=union" + std::string(45'000, '+') + "select+1", "C07", "query string \"x=union   "},
  };
  for (const auto& attack : attacks) {
    EXPECT_EQ(RawExchange(port_, Get(attack.target)), BlockPage()) << attack.target.substr(0, 80);
  }
  EXPECT_EQ(Exchange(port_, Get("/index.htm?x=union+all")).status, 200);

  const std::vector<std::string> records = SegmentRecords();
  ASSERT_EQ(records.size(), std::size(attacks));
  for (size_t i = 0; i < records.size(); ++i) {
    ExpectRecord(records[i], attacks[i].code, attacks[i].detailPart);
  }
}

// A field line folded onto the next line would reach the rules twice over: the parsed value
// joins the lines, the raw header block keeps the break, so a rule on the raw block that stops
// at a line end never sees the folded part. Such a head is refused with 400 before any filter
// sees it, whether folded with a space or a tab, and in the first field line too.
TEST_F(ProtectedHostTest, AFoldedFieldLineIsRefusedBeforeTheRulesSeeIt) {
  WriteConfig(ftProtect, true, {}, [](TSiteSecure& s) {
    for (const char* pattern : {R"(User-Agent:[^\r\n]*sqlmap)", R"(X-Note:.*evil)"}) {
      TPatternFilter& rule = s.KeywordFilters.Add(pattern);
      rule.Headers = rule.Enabled = true;
    }
  });
  Start();
  EXPECT_EQ(RawExchange(port_, Get("/index.htm?n=1", "127.0.0.1", "User-Agent: sqlmap/1.0\r\n")),
            BlockPage());
  const struct {
    std::string target;
    std::string head;
  } folded[] = {
      {"/index.htm?n=2", "Host: 127.0.0.1\r\nUser-Agent: Mozilla\r\n sqlmap/1.0\r\n"},
      {"/index.htm?n=3", "Host: 127.0.0.1\r\nX-Note: fine\r\n\tevil\r\n"},
      {"/index.htm?n=4", "User-Agent: Mozilla\r\n \tsqlmap/1.0\r\nHost: 127.0.0.1\r\n"},
      {"/index.htm?n=5", "User-Agent: Mozilla\r\n harmless\r\nHost: 127.0.0.1\r\n"},
  };
  for (const auto& c : folded) {
    SCOPED_TRACE(c.target);
    bool closed = false;
    std::string out =
        RawExchange(port_, "GET " + c.target + " HTTP/1.1\r\n" + c.head + "\r\n", &closed);
    EXPECT_EQ(out.substr(0, out.find("\r\n")), "HTTP/1.1 400 Bad Request");
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(Exchange(port_, Get("/index.htm?n=6", "127.0.0.1", "User-Agent: Mozilla\r\n")).status,
            200);

  // Only the unfolded attack reached the rules.
  const std::vector<std::string> records = SegmentRecords();
  ASSERT_EQ(records.size(), 1u);
  ExpectRecord(records[0], "C04", "sqlmap");
  std::set<int> seen;
  for (const std::string& line : LogLines(FilterLog())) {
    if (line.find(" preproc ") != std::string::npos) seen.insert(RequestNumber(line));
  }
  EXPECT_EQ(seen, (std::set<int>{6}));
}

// An invalid byte is one character to a rule that asks for UTF: a class or "." that takes any
// character takes it, so the byte hides nothing after it, in the query or in the headers.
TEST_F(ProtectedHostTest, InvalidUtf8ByteDoesNotHideAttackFromUtfRule) {
  WriteConfig(ftProtect, true, {}, [](TSiteSecure& s) {
    TPatternFilter& script = s.KeywordFilters.Add("(*UTF)<script[^>]*>");
    script.QueryString = script.Headers = script.Enabled = true;
    TPatternFilter& sql = s.SqlinjectionFilters.Add("(*UTF)union.{1,8}select");
    sql.QueryString = sql.Enabled = true;
  });
  Start();
  const struct {
    std::string request;
    std::string code;
    std::string detailPart;
  } attacks[] = {
      {Get("/a?x=%3Cscript%20%FFsrc=//evil.example/x.js%3E"), "C04",
       "query string \"x=<script  src=//evil.example/x.js>\""},
      {Get("/a?x=1+union/*%FF*/select+password+from+users"), "C07",
       "query string \"x=1 union/* */select password from users\""},
      {Get("/index.htm", "127.0.0.1", "X-Probe: <script \xC0\xAFsrc=e>\r\n"), "C04",
       "headers \"(*UTF)<script[^>]*>\""},
  };
  for (const auto& attack : attacks) {
    EXPECT_EQ(RawExchange(port_, attack.request), BlockPage()) << attack.request;
  }
  // Valid UTF-8 and bytes that close no tag pass.
  EXPECT_EQ(Exchange(port_, Get("/index.htm?x=caf%C3%A9+%3Cscript%FF")).status, 200);

  const std::vector<std::string> records = SegmentRecords();
  ASSERT_EQ(records.size(), std::size(attacks));
  for (size_t i = 0; i < records.size(); ++i) {
    ExpectRecord(records[i], attacks[i].code, attacks[i].detailPart);
  }
}

TEST_F(ProtectedHostTest, MonitorModeServesTheFileAndStillReports) {
  WriteConfig(ftMonitor);
  Start();
  Response r = Exchange(port_, Get("/index.htm?x=cmd.exe"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<html>protected home</html>");
  EXPECT_EQ(Exchange(port_, Get("/outside/x.htm")).body, "outside the lock folders");
  std::vector<std::string> records = SegmentRecords();
  ASSERT_EQ(records.size(), 2u);
  ExpectRecord(records[0], "C04", "x=cmd.exe");
  ExpectRecord(records[1], "C02", "OUTSIDE");
}

TEST_F(ProtectedHostTest, BothWorkersReportIntoTheOneSegment) {
  WriteConfig(ftMonitor);
  Start();
  constexpr int kAttacks = 40;
  auto attack = [](int i) { return Get("/index.htm?n=" + std::to_string(i) + "&x=cmd.exe"); };
  auto busyRequests = [this] {
    int n = 0;
    for (const std::string& line : LogLines(FilterLog()))
      n += line.find("preproc GET /pid-busy") != std::string::npos;
    return n;
  };
  auto waitBusy = [&](int n) {
    for (int i = 0; i < 500 && busyRequests() < n; ++i) std::this_thread::sleep_for(10ms);
  };
  // An idle worker may take every connection in turn, so each worker is given an attack while the
  // other is held busy: the first on a kept connection, which is then held busy itself.
  Client busy(port_);
  ASSERT_TRUE(busy.Send(Get("/pid-busy")));
  waitBusy(1);
  Client kept(port_);
  ASSERT_TRUE(kept.Send(attack(0)));
  EXPECT_EQ(kept.Receive().status, 200);
  EXPECT_EQ(busy.Receive().status, 200);
  ASSERT_TRUE(kept.Send(Get("/pid-busy")));
  waitBusy(2);
  EXPECT_EQ(Exchange(port_, attack(1)).status, 200);
  EXPECT_EQ(kept.Receive().status, 200);
  for (int i = 2; i < kAttacks; ++i) EXPECT_EQ(Exchange(port_, attack(i)).status, 200);
  std::set<std::string> workers;
  for (const std::string& line : LogLines(FilterLog())) {
    if (line.find("preproc GET /index.htm?n=") != std::string::npos)
      workers.insert(line.substr(0, line.find(' ')));
  }
  EXPECT_EQ(workers.size(), 2u);
  std::vector<std::string> records = SegmentRecords();
  ASSERT_EQ(records.size(), static_cast<size_t>(kAttacks));
  std::set<int> seen;
  for (const std::string& record : records) {
    ExpectRecord(record, "C04", "x=cmd.exe");
    seen.insert(RequestNumber(record));
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kAttacks));
}

TEST_F(ProtectedHostTest, AnAlertReachesTheListeningPipeServer) {
  WriteConfig(ftProtect);
  std::mutex mutex;
  std::vector<std::string> messages;
  TPipeServer server(false, kPopupPipeName, [&](const std::string& msg) {
    std::lock_guard lock(mutex);
    messages.push_back(msg);
  });
  ASSERT_TRUE(server.WaitListening(5000));
  Start();
  EXPECT_EQ(RawExchange(port_, Get("/a?x=cmd.exe")), BlockPage());
  auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (!messages.empty() || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "MSNPOPUP C04 ");
}

#ifdef IVL_SERVICE_PROGRAM
TEST_F(ProtectedHostTest, TheServiceMovesTheRecordsIntoTheAttackLogByteForByte) {
  WriteConfig(ftProtect);
  Start();
  EXPECT_EQ(RawExchange(port_, Get("/a?x=cmd.exe")), BlockPage());
  EXPECT_EQ(RawExchange(port_, "DELETE / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), BlockPage());
  std::vector<std::string> before = SegmentRecords();
  ASSERT_EQ(before.size(), 2u);
  std::string expected = before[0] + before[1];

  fs::copy_file(IVL_SERVICE_PROGRAM, programDir_ / "IronveilService");
  HostProcess service(programDir_ / "IronveilService", {}, runDir_, dir_.path() / "service.log",
                      {{"IVL_DRAIN_INTERVAL_MS", "100"}});
  fs::path db = programDir_ / "IVLTransDBFile.db";
  // A drain appends to the file first and then cuts what it moved from the segment.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((ReadFile(db).size() < expected.size() || !SegmentRecords().empty()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(ReadFile(db), expected);
  EXPECT_TRUE(SegmentRecords().empty());
  // What comes later is appended after it.
  EXPECT_EQ(RawExchange(port_, Get("/b?x=cmd.exe")), BlockPage());
  deadline = std::chrono::steady_clock::now() + 10s;
  while (SplitRecords(ReadFile(db)).size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  std::vector<std::string> all = SplitRecords(ReadFile(db));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0] + all[1], expected);
  ExpectRecord(all[2], "C04", "x=cmd.exe");
}

// Restarting the web host to apply rules must not take the records not yet drained along, and a
// service stopped by signal moves what is left before it ends: every record lands once.
TEST_F(ProtectedHostTest, RecordsSurviveRestartsOfTheHostAndLandOnce) {
  WriteConfig(ftProtect);
  Start();
  EXPECT_EQ(RawExchange(port_, Get("/a?x=cmd.exe")), BlockPage());
  EXPECT_EQ(RawExchange(port_, "DELETE / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), BlockPage());
  host_->Stop();
  Start();
  EXPECT_EQ(RawExchange(port_, Get("/b?x=cmd.exe")), BlockPage());
  host_->Stop();
  host_.reset();  // no filter holds the segment any more

  fs::copy_file(IVL_SERVICE_PROGRAM, programDir_ / "IronveilService");
  HostProcess service(programDir_ / "IronveilService", {}, runDir_, dir_.path() / "service.log",
                      {{"IVL_DRAIN_INTERVAL_MS", "600000"}});
  // Only the stop's last drain can move them.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (ReadServiceLockState("IronveilAgency") != SERVICE_RUNNING &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(ReadServiceLockState("IronveilAgency"), SERVICE_RUNNING)
      << ReadFile(dir_.path() / "service.log");
  EXPECT_EQ(service.Stop(), 0) << "stopped by its signal, with a last drain";
  const std::vector<std::string> all = SplitRecords(ReadFile(programDir_ / "IVLTransDBFile.db"));
  ASSERT_EQ(all.size(), 3u) << ReadFile(dir_.path() / "service.log");
  ExpectRecord(all[0], "C04", "x=cmd.exe");
  ExpectRecord(all[1], "C05", "DELETE");
  ExpectRecord(all[2], "C04", "x=cmd.exe");
}
#endif

// The web host's master killed outright: its supervisor (the systemd unit's ivl-svc) logs it and
// starts the host again, which serves and protects as before.
TEST_F(ProtectedHostTest, AKilledHostIsLoggedAndStartedAgainByItsSupervisor) {
  ::setenv("IVL_SERVICE_DIR", (dir_.path() / "services").c_str(), 1);
  WriteConfig(ftProtect);
  mb_.Save(dir_.path() / "MetaBase.xml");
  TServiceConfig config{"W3SVC",
                        "World Wide Web Publishing Service",
                        "The web host",
                        {IVL_W3SVC_PROGRAM, "--metabase", (dir_.path() / "MetaBase.xml").string()}};
  const fs::path supervisorLog = dir_.path() / "supervisor.log";
  ::setenv("IVL_TEST_FILTER_LOG", FilterLog().c_str(), 1);
  ::setenv("IVL_USER", OwnAccount().c_str(), 1);  // recorded with the service
  ASSERT_TRUE(InstallService(config));
  ::unsetenv("IVL_TEST_FILTER_LOG");
  ::unsetenv("IVL_USER");
  HostProcess supervisor(fs::path(IVL_W3SVC_PROGRAM).parent_path() / "ivl-svc", {}, runDir_,
                         supervisorLog, {{"IVL_EVENT_LOG", "stderr"}}, {"supervise", "W3SVC"});
  struct Uninstall {
    HostProcess& supervisor;
    ~Uninstall() {
      supervisor.Stop();
      UninstallService("W3SVC");
      ::unsetenv("IVL_SERVICE_DIR");
    }
  } uninstall{supervisor};
  // Running once its workers have loaded the filters.
  ASSERT_TRUE(supervisor.WaitListening(port_)) << ReadFile(supervisorLog);
  ASSERT_TRUE(WaitServiceState("W3SVC", SERVICE_RUNNING, 10000)) << ReadFile(supervisorLog);
  ASSERT_EQ(CountFilterLogLines(" version", 2), 2);
  EXPECT_EQ(RawExchange(port_, Get("/a?x=cmd.exe")), BlockPage());

  std::ifstream lock(runDir_ / "svc-w3svc.lock");
  unsigned state = 0;
  long master = 0;
  lock >> state >> master;
  ASSERT_GT(master, 0);
  ASSERT_EQ(::kill(static_cast<pid_t>(master), SIGKILL), 0);
  // Its workers stop with it and free the port; the host comes back within seconds.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  bool back = false;
  while (!back && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    back = QueryServiceState("W3SVC") == SERVICE_RUNNING && Connect(port_).Valid() &&
           RawExchange(port_, Get("/b?x=cmd.exe")) == BlockPage();
  }
  EXPECT_TRUE(back) << ReadFile(supervisorLog);
  EXPECT_NE(
      ReadFile(supervisorLog)
          .find("the service W3SVC ended without being stopped (killed by signal 9 (SIGKILL))"),
      std::string::npos)
      << ReadFile(supervisorLog);
  EXPECT_EQ(Exchange(port_, Get("/index.htm")).status, 200);
  // A stop ends the host and its supervisor.
  uint32_t answered = 0;
  ASSERT_TRUE(ControlService("W3SVC", SERVICE_CONTROL_STOP, answered));
  EXPECT_EQ(supervisor.Stop(), 0);
}

TEST_F(ProtectedHostTest, ARestartThroughTheRegistryPicksUpAChangedConfig) {
  ::setenv("IVL_SERVICE_DIR", (dir_.path() / "services").c_str(), 1);
  WriteConfig(ftProtect);
  mb_.Save(dir_.path() / "MetaBase.xml");
  TServiceConfig config{"W3SVC",
                        "World Wide Web Publishing Service",
                        "The web host",
                        {IVL_W3SVC_PROGRAM, "--metabase", (dir_.path() / "MetaBase.xml").string()}};
  ::setenv("IVL_TEST_FILTER_LOG", FilterLog().c_str(), 1);
  ::setenv("IVL_USER", OwnAccount().c_str(), 1);  // recorded with the service
  ASSERT_TRUE(InstallService(config));
  ::unsetenv("IVL_USER");
  // Started, and started again, under the supervisor as the console's restart does it.
  ::setenv("IVL_SVC_PROGRAM", IVL_SVC_PROGRAM, 1);
  struct Uninstall {
    ~Uninstall() {
      UninstallService("W3SVC");
      ::unsetenv("IVL_SVC_PROGRAM");
      ::unsetenv("IVL_TEST_FILTER_LOG");
      ::unsetenv("IVL_SERVICE_DIR");
    }
  } uninstall;
  ASSERT_TRUE(StartService("W3SVC"));
  ASSERT_TRUE(WaitServiceState("W3SVC", SERVICE_RUNNING, 10000));
  EXPECT_EQ(RawExchange(port_, Get("/a?x=cmd.exe")), BlockPage());
  // The test filter loads after CV_VORNEX: once both workers logged it, both have read
  // "config.dat", and the change below must not reach either of them.
  EXPECT_EQ(CountFilterLogLines(" version", 2), 2);

  WriteConfig(ftProtect, /*enabled=*/false);
  EXPECT_EQ(RawExchange(port_, Get("/index.htm?x=cmd.exe")), BlockPage());  // read once at start
  const pid_t supervisor = ServiceSupervisorPid("W3SVC");
  EXPECT_GT(supervisor, 0);
  ASSERT_TRUE(RestartIISService());
  EXPECT_GT(ServiceSupervisorPid("W3SVC"), 0);
  Response r = Exchange(port_, Get("/index.htm?x=cmd.exe"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<html>protected home</html>");

  // Every filter of the first run was terminated, and loaded afresh afterwards (by both
  // new workers, the second perhaps a moment after the first answered).
  EXPECT_EQ(CountFilterLogLines(" version", 4), 4);
  EXPECT_EQ(CountFilterLogLines(" terminate", 0), 2);
}

// The account a host started as root gives its workers by default: "ironveil" when it exists,
// else "nobody"; its own group stands in for the objects' group. None when neither has a group
// of its own.
struct WorkerIds {
  uid_t uid = 0;
  gid_t gid = 0;
};

std::optional<WorkerIds> DefaultWorkerIds() {
  const passwd* user = ::getpwnam("ironveil");
  if (user == nullptr) user = ::getpwnam("nobody");
  if (user == nullptr || user->pw_uid == 0 || user->pw_gid == 0) return std::nullopt;
  return WorkerIds{user->pw_uid, user->pw_gid};
}

// Started as root, with IVL_USER unset, the host's workers run as the default account in the
// objects' group alone, and all a request needs still works for them: the filter, its language
// files and block page, config.dat and the host's copy of it, the databases root compiled, the
// segment, the alert pipe and the site's files. The program folder is laid out as an install
// leaves it: readable by everyone, config.dat by the group, the runtime folder the group's.
class UnprivilegedWorkerTest : public ProtectedHostTest {
 protected:
  UnprivilegedWorkerTest() { withTestFilter_ = false; }

  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "the workers change account only under a host started as root";
    ids_ = DefaultWorkerIds();
    if (!ids_) GTEST_SKIP() << "neither the user ironveil nor nobody has a group of its own";
    if (const char* group = std::getenv("IVL_GROUP")) savedGroup_ = group;
    // The test's own objects (the alert pipe it listens on) get the group too.
    ::setenv("IVL_GROUP", std::to_string(ids_->gid).c_str(), 1);
    groupSet_ = true;
    ProtectedHostTest::SetUp();
    WriteFile(site_ / "secret.htm", "root's alone");
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
      ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    ::chmod(dir_.path().c_str(), 0755);
    ::chmod((site_ / "secret.htm").c_str(), 0600);
    ShareWithGroup(runDir_, 0770);
  }
  void TearDown() override {
    if (!groupSet_) return;
    if (savedGroup_) {
      ::setenv("IVL_GROUP", savedGroup_->c_str(), 1);
    } else {
      ::unsetenv("IVL_GROUP");
    }
  }

  void ShareWithGroup(const fs::path& path, mode_t mode) {
    ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), ids_->gid), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }

  // The compiled databases in the runtime folder, with their owners.
  std::map<std::string, uid_t> Databases() const {
    std::map<std::string, uid_t> found;
    for (const auto& entry : fs::directory_iterator(runDir_)) {
      const std::string name = entry.path().filename().string();
      struct stat st {};
      if (name.starts_with("prefilter-") && name.ends_with(".db") &&
          ::stat(entry.path().c_str(), &st) == 0)
        found[name] = st.st_uid;
    }
    return found;
  }

  std::optional<WorkerIds> ids_;
  std::optional<std::string> savedGroup_;
  bool groupSet_ = false;
};

TEST_F(UnprivilegedWorkerTest, WorkersRunWithoutRootAndStillServeBlockReportAlertAndDrain) {
  // Patterns that need a compiled database, compiled by root as the console's save does.
  WriteConfig(ftProtect, true, {}, [](TSiteSecure& s) {
    for (const char* pattern : {R"([0-9]{6}[a-z]{3})", R"([a-z]{3}[0-9]{6})"}) {
      TPatternFilter& keyword = s.KeywordFilters.Add(pattern);
      keyword.QueryString = keyword.Enabled = true;
    }
  });
  ShareWithGroup(programDir_ / "config.dat", 0640);
  std::string error;
  ASSERT_TRUE(PrebuildPrefilters((programDir_ / "config.dat").string(), runDir_.string(), error))
      << error;
  const std::map<std::string, uid_t> databases = Databases();
  ASSERT_FALSE(databases.empty());

  std::mutex mutex;
  std::vector<std::string> alerts;
  TPipeServer server(false, kPopupPipeName, [&](const std::string& msg) {
    const std::lock_guard lock(mutex);
    alerts.push_back(msg);
  });
  ASSERT_TRUE(server.WaitListening(5000));
  // The host starts with the soft limit of open files low, as systemd leaves it.
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  const rlimit lowered{std::min<rlim_t>(files.rlim_cur, 512), files.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  Start({{"IVL_USER", ""}});
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);

  const std::vector<pid_t> workers = ChildrenOf(host_->Pid());
  ASSERT_EQ(workers.size(), kWorkers);
  const std::string uid = std::to_string(ids_->uid), gid = std::to_string(ids_->gid);
  for (const pid_t worker : workers) {
    EXPECT_EQ(ProcStatus(worker, "Uid"), uid + "\t" + uid + "\t" + uid + "\t" + uid);
    EXPECT_EQ(ProcStatus(worker, "Gid"), gid + "\t" + gid + "\t" + gid + "\t" + gid);
    EXPECT_EQ(ProcStatus(worker, "Groups"), "");
    EXPECT_EQ(ProcStatus(worker, "CapEff"), "0000000000000000");
    const auto [soft, hard] = OpenFileLimits(worker);
    EXPECT_EQ(soft, hard);
  }
  EXPECT_EQ(ProcStatus(host_->Pid(), "Uid"), "0\t0\t0\t0");

  const Response clean = Exchange(port_, Get("/index.htm"));
  EXPECT_EQ(clean.status, 200);
  EXPECT_EQ(clean.body, "<html>protected home</html>");
  EXPECT_EQ(Exchange(port_, Get("/secret.htm")).status, 403);
  EXPECT_EQ(RawExchange(port_, Get("/a?x=cmd.exe")), BlockPage());
  EXPECT_EQ(RawExchange(port_, Get("/a?x=123456abc")), BlockPage());
  // The workers read what root compiled: none compiled and wrote its own.
  EXPECT_EQ(Databases(), databases);

  const std::vector<std::string> records = SegmentRecords();
  ASSERT_EQ(records.size(), 2u);
  ExpectRecord(records[0], "C04", "x=cmd.exe");
  ExpectRecord(records[1], "C04", "x=123456abc");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    {
      const std::lock_guard lock(mutex);
      if (alerts.size() >= 2 || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  {
    const std::lock_guard lock(mutex);
    EXPECT_EQ(alerts, (std::vector<std::string>{"MSNPOPUP C04 ", "MSNPOPUP C04 "}));
  }

#ifdef IVL_SERVICE_PROGRAM
  const std::string expected = records[0] + records[1];
  fs::copy_file(IVL_SERVICE_PROGRAM, programDir_ / "IronveilService");
  HostProcess service(programDir_ / "IronveilService", {}, runDir_, dir_.path() / "service.log",
                      {{"IVL_DRAIN_INTERVAL_MS", "100"}});
  const fs::path db = programDir_ / "IVLTransDBFile.db";
  const auto drained = std::chrono::steady_clock::now() + 10s;
  while ((ReadFile(db).size() < expected.size() || !SegmentRecords().empty()) &&
         std::chrono::steady_clock::now() < drained) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(ReadFile(db), expected) << ReadFile(dir_.path() / "service.log");
  EXPECT_TRUE(SegmentRecords().empty());
#endif
}

}  // namespace
}  // namespace ivl::test

#endif  // IVL_CV_VORNEX
