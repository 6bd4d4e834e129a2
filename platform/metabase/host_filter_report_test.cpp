#include "platform/metabase/host_filter_report.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace ivl {
namespace {

namespace fs = std::filesystem;

// A pid that no process has: a child that has ended and been waited for.
pid_t EndedPid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

class HostFilterReportTest : public ::testing::Test {
 protected:
  // A host folder "w3svc-<host>" with one report "filters-<worker>".
  void Report(pid_t host, pid_t worker, const WorkerFilterReport& report) {
    const fs::path folder = dir_.path() / ("w3svc-" + std::to_string(host));
    fs::create_directories(folder);
    std::ofstream(folder / ("filters-" + std::to_string(worker)))
        << FormatWorkerFilterReport(report);
  }
  WorkerFilterReport Sample() const {
    WorkerFilterReport report;
    report.metabase = metabase_;
    report.workers = 1;
    report.sites = {{"1", false, "", {"CV_VORNEX", "other"}},
                    {"2", true, "filter CV_VORNEX (/p/CV_VORNEX.so): cannot load: gone\nnext", {}},
                    {"3", false, "", {}}};
    return report;
  }

  testing::TempDir dir_;
  std::string metabase_ = dir_.File("MetaBase.xml");
};

TEST_F(HostFilterReportTest, AReportReadsBackAsWritten) {
  WorkerFilterReport back;
  ASSERT_TRUE(ParseWorkerFilterReport(FormatWorkerFilterReport(Sample()), back));
  EXPECT_EQ(back.metabase, metabase_);
  EXPECT_EQ(back.workers, 1);
  ASSERT_EQ(back.sites.size(), 3u);
  EXPECT_EQ(back.sites[0].filters, (std::vector<std::string>{"CV_VORNEX", "other"}));
  EXPECT_TRUE(back.sites[1].unavailable);
  EXPECT_EQ(back.sites[1].problem, "filter CV_VORNEX (/p/CV_VORNEX.so): cannot load: gone next");
  EXPECT_TRUE(back.sites[2].filters.empty());
  EXPECT_FALSE(ParseWorkerFilterReport("not a report\n", back));
}

TEST_F(HostFilterReportTest, TheLivingHostOfTheMetabaseIsFoundWithItsLivingWorkers) {
  EXPECT_FALSE(ReadHostFilterReport(dir_.path(), metabase_).Found());  // no host at all
  const pid_t dead = EndedPid();
  Report(dead, ::getpid(), Sample());  // a host that died without removing its folder
  WorkerFilterReport other = Sample();
  other.metabase = dir_.File("Other.xml");
  Report(::getppid(), ::getppid(), other);  // a host of another metabase
  EXPECT_FALSE(ReadHostFilterReport(dir_.path(), metabase_).Found());

  WorkerFilterReport two = Sample();
  two.workers = 2;
  Report(::getpid(), ::getpid(), two);
  HostFilterReport found = ReadHostFilterReport(dir_.path(), metabase_);
  ASSERT_TRUE(found.Found());
  EXPECT_EQ(found.hostPid, ::getpid());
  EXPECT_EQ(found.workersReported, 1);
  EXPECT_FALSE(found.Complete());  // one of two workers
  EXPECT_EQ(found.unavailable.count("2"), 1u);
  EXPECT_EQ(found.ready.at("1"), (std::vector<std::string>{"CV_VORNEX", "other"}));
  EXPECT_EQ(found.ready.count("2"), 0u);

  // A second worker's report, and one of a worker that has ended: only the living count; a site
  // that answers 503 in any worker is unavailable.
  WorkerFilterReport second = two;
  second.sites[0] = {"1", true, "GetFilterVersion returned FALSE", {}};
  Report(::getpid(), ::getppid(), second);
  Report(::getpid(), dead, Sample());
  found = ReadHostFilterReport(dir_.path(), metabase_);
  EXPECT_TRUE(found.Complete());
  EXPECT_EQ(found.workersReported, 2);
  EXPECT_EQ(found.unavailable.count("1"), 1u);
  EXPECT_EQ(found.ready.count("1"), 0u);
  EXPECT_EQ(found.ready.count("3"), 1u);
}

}  // namespace
}  // namespace ivl
