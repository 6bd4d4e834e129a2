// The host's care of its workers and of its folder in the runtime directory: a worker that keeps
// dying is started again after a growing pause while the host answers 503 itself, a worker's end
// is logged with its signal, and folders left by hosts that no longer run are removed.
#include <grp.h>
#include <sys/file.h>

#include "base/unique_fd.h"
#include "w3svc/host_test_support.h"

namespace ivl::test {
namespace {

class HostSupervisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    WriteFile(dir_.path() / "site" / "index.htm", "<html>home</html>");
    fs::create_directories(RunDir());
    mb_.AddSite("1", {"127.0.0.1:" + std::to_string(port_) + ":"}, dir_.path() / "site");
    mb_.Service().Put(mb::kMaxProcesses, "2");
    mb_.Save(dir_.path() / "MetaBase.xml");
  }

  std::unique_ptr<HostProcess> StartHost(std::map<std::string, std::string> env = {}) {
    auto host = std::make_unique<HostProcess>(IVL_W3SVC_PROGRAM, dir_.path() / "MetaBase.xml",
                                              RunDir(), dir_.path() / "host.log", std::move(env));
    EXPECT_TRUE(host->WaitAllWorkersReady()) << HostLog();
    return host;
  }

  // The pids of the workers that said they are ready, in the order they did.
  std::vector<pid_t> ReadyWorkers() const {
    std::vector<pid_t> pids;
    const std::string prefix = "w3svc[";
    for (const std::string& line : LogLines(dir_.path() / "host.log")) {
      if (line.starts_with(prefix) && line.find("]: worker ready:") != std::string::npos)
        pids.push_back(std::stoi(line.substr(prefix.size())));
    }
    return pids;
  }

  // Waits (at most 30 s) until the host's log holds Text.
  bool WaitLogged(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (HostLog().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  fs::path RunDir() const { return dir_.path() / "run"; }
  std::string HostLog() const { return ReadFile(dir_.path() / "host.log"); }
  size_t Count(const std::string& text) const {
    size_t n = 0;
    const std::string log = HostLog();
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  TempDir dir_;
  uint16_t port_ = 0;
  MetabaseBuilder mb_;
};

TEST_F(HostSupervisionTest, AWorkersEndIsLoggedWithItsSignalAndTheFirstPause) {
  auto host = StartHost();
  const std::vector<pid_t> workers = ReadyWorkers();
  ASSERT_EQ(workers.size(), 2u) << HostLog();
  ASSERT_EQ(::kill(workers[0], SIGKILL), 0);
  EXPECT_TRUE(WaitLogged("worker " + std::to_string(workers[0]) +
                         " ended unexpectedly (killed by signal 9 (SIGKILL)); starting another in "
                         "1000 ms\n"))
      << HostLog();
  ASSERT_EQ(::kill(workers[1], SIGTERM), 0);  // not the host's stop: unexpected too
  EXPECT_TRUE(WaitLogged("worker " + std::to_string(workers[1]) +
                         " ended unexpectedly (exit status 0); starting another in 1000 ms"))
      << HostLog();
  EXPECT_TRUE(host->WaitWorkersReady(4)) << HostLog();
  EXPECT_EQ(Exchange(port_, Get("/index.htm")).status, 200);
  EXPECT_EQ(HostLog().find("(status "), std::string::npos) << HostLog();
  // What a dead worker kept for itself alone goes with it: the host's folder, and the list of
  // kept files it gives the next workers, hold only the living workers' own.
  const fs::path folder = RunDir() / ("w3svc-" + std::to_string(host->Pid()));
  const std::string environment =
      ReadFile("/proc/" + std::to_string(ReadyWorkers().back()) + "/environ");
  for (const pid_t dead : workers) {
    EXPECT_EQ(environment.find("-" + std::to_string(dead) + ","), std::string::npos);
    EXPECT_EQ(environment.find("-" + std::to_string(dead) + '\0'), std::string::npos);
    for (const auto& entry : fs::directory_iterator(folder))
      EXPECT_FALSE(entry.path().filename().string().ends_with("-" + std::to_string(dead)))
          << entry.path();
  }
  EXPECT_NE(environment.find("IVL_HOST_INSTANCE_FILES="), std::string::npos);
}

// The group of the runtime folder (IVL_GROUP) is deleted while the host runs: every worker
// started from then on ends at once. They are started again after a pause that doubles, not
// every second, and while none runs the host answers new connections with 503 instead of leaving
// them waiting. Once the group is back, the next worker serves again.
TEST_F(HostSupervisionTest, WorkersThatCannotStartAreStartedAgainAfterAGrowingPause) {
  if (::geteuid() != 0) GTEST_SKIP() << "making and deleting a group needs root";
  const std::string group = "ivl-test-" + std::to_string(::getpid());
  const auto run = [](const std::string& command) { return std::system(command.c_str()) == 0; };
  ASSERT_TRUE(run("groupadd " + group)) << group;
  struct DeleteGroup {
    std::string name;
    ~DeleteGroup() {
      if (::getgrnam(name.c_str()) != nullptr) [[maybe_unused]]
        const int r = std::system(("groupdel " + name).c_str());
    }
  } deleteGroup{group};

  auto host = StartHost({{"IVL_GROUP", group}});
  ASSERT_EQ(Exchange(port_, Get("/index.htm")).status, 200);
  ASSERT_TRUE(run("groupdel " + group));
  const std::vector<pid_t> workers = ReadyWorkers();
  ASSERT_EQ(workers.size(), 2u) << HostLog();
  for (const pid_t pid : workers) ::kill(pid, SIGKILL);
  for (const pid_t pid : workers) ASSERT_TRUE(WaitGone(pid));

  // Their replacements end at once, and the pause grows for each.
  const std::string cannot = "cannot start: IVL_GROUP names the group \"" + group + "\"";
  ASSERT_TRUE(WaitLogged(cannot)) << HostLog();
  ASSERT_TRUE(WaitLogged("(exit status 1); starting another in 2000 ms")) << HostLog();
  Response r = Exchange(port_, Get("/index.htm"));
  EXPECT_EQ(r.status, 503) << r.raw;
  EXPECT_EQ(r.headers["connection"], "close") << r.raw;
  ASSERT_TRUE(WaitLogged("(exit status 1); starting another in 4000 ms")) << HostLog();
  // Two slots, each dead once by the kill and at most twice since: never once a second.
  EXPECT_LE(Count(" ended unexpectedly ("), 6u) << HostLog();
  EXPECT_LE(Count(cannot), 4u) << HostLog();
  EXPECT_NE(HostLog().find("no worker runs until then, so new connections get 503"),
            std::string::npos)
      << HostLog();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Exchange(port_, Get("/index.htm")).status, 503) << i;

  ASSERT_TRUE(run("groupadd " + group));
  EXPECT_TRUE(host->WaitWorkersReady(3)) << HostLog();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  int status = 0;
  while (status != 200 && std::chrono::steady_clock::now() < deadline) {
    status = Exchange(port_, Get("/index.htm")).status;
    if (status != 200) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(status, 200) << HostLog();
}

// A host's folder "w3svc-<pid>" goes with the host; one killed outright leaves it behind, and the
// next host to start removes it, and every other folder whose host no longer runs, but none of a
// host that still may: a process has its pid, or holds its lock.
TEST_F(HostSupervisionTest, FoldersOfHostsThatNoLongerRunAreRemovedAtTheNextStart) {
  // A pid no process has: a child that has ended and been waited for.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  struct Folder {
    std::string name;
    bool locked;
    bool kept;
  };
  const Folder folders[] = {
      {"w3svc-" + std::to_string(dead), false, false},
      {"w3svc-" + std::to_string(::getpid()), false, true},  // its pid runs
      {"w3svc-" + std::to_string(dead) + "0", true, true},   // its lock is held
      {"w3svc-abc", false, true},                            // no host's
  };
  std::vector<UniqueFd> locks;
  for (const Folder& f : folders) {
    WriteFile(RunDir() / f.name / "config-0.dat", "kept");
    if (!f.locked) continue;
    locks.emplace_back(::open((RunDir() / f.name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(locks.back().Get(), LOCK_EX | LOCK_NB), 0);
  }

  // A host killed outright leaves its folder; its workers end with it.
  auto killed = StartHost();
  const pid_t master = killed->Pid();
  const fs::path left = RunDir() / ("w3svc-" + std::to_string(master));
  ASSERT_TRUE(fs::exists(left));
  const std::vector<pid_t> workers = ReadyWorkers();
  ::kill(master, SIGKILL);
  EXPECT_NE(killed->Stop(), 0);
  for (const pid_t pid : workers) ASSERT_TRUE(WaitGone(pid));
  ASSERT_TRUE(fs::exists(left));
  EXPECT_NE(HostLog().find("removed " + (RunDir() / folders[0].name).string() +
                           ", left by a host that no longer runs"),
            std::string::npos)
      << HostLog();

  auto next = StartHost();
  const fs::path own = RunDir() / ("w3svc-" + std::to_string(next->Pid()));
  EXPECT_FALSE(fs::exists(left)) << HostLog();
  EXPECT_NE(HostLog().find("removed " + left.string() + ", left by a host that no longer runs"),
            std::string::npos)
      << HostLog();
  EXPECT_TRUE(fs::exists(own));
  for (const Folder& f : folders) EXPECT_EQ(fs::exists(RunDir() / f.name), f.kept) << f.name;
  next->Stop();
  EXPECT_FALSE(fs::exists(own));
}

}  // namespace
}  // namespace ivl::test
