/*
 * Tests WaitServiceState and RestartIISService against a test service registry. TServiceTestEnv
 * installs a test program under the web service's name, and options make it delay its start, fail
 * to start or refuse to stop. The program logs "start <pid>" and "stop" lines, and
 * IVL_SERVICE_WAIT_MS caps the waits so failing cases end quickly.
 */
#include "core/svc/service_utils.h"

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/services/service_registry.h"
#include "platform/services/service_test_env.h"

namespace ivl {
namespace {

using testing::TServiceTestEnv;

class ServiceUtilsTest : public ::testing::Test {
 protected:
  // Extra options go after the log path on the test program's command line.
  void InstallWeb(std::vector<std::string> extra = {}) {
    TServiceConfig config{std::string(kWebServiceName),
                          "Web host",
                          "",
                          {IVL_TEST_SERVICE_PROGRAM, "--log", LogPath()}};
    config.CommandLine.insert(config.CommandLine.end(), extra.begin(), extra.end());
    ASSERT_TRUE(InstallService(config));
  }
  void StartWeb() {
    ASSERT_TRUE(StartService(kWebServiceName));
    // Waits up to 10,000 ms for the start to settle and requires it to end up running.
    ASSERT_EQ(WaitServiceSettled(kWebServiceName, 10000), SERVICE_RUNNING);
  }
  std::string LogPath() const { return env_.Path("web.log"); }
  std::string Log() const { return TServiceTestEnv::ReadFile(LogPath()); }

  TServiceTestEnv env_;
};

TEST_F(ServiceUtilsTest, WaitReturnsAtOnceWhenTheStateIsThereOrCanNoLongerCome) {
  // An uninstalled service reports state 0, so the wait returns false at once.
  EXPECT_FALSE(WaitServiceState(kWebServiceName, SERVICE_STOPPED, -1));  // not installed
  InstallWeb();
  // The state is checked before any sleep, so a zero time-out still succeeds when the state is
  // already there.
  EXPECT_TRUE(WaitServiceState(kWebServiceName, SERVICE_STOPPED, 0));
  // Stopped and nobody starting it: waiting for running cannot succeed.
  ::setenv("IVL_SERVICE_WAIT_MS", "600000", 1);
  // Despite the long limit this returns at once: stopped is a settled state.
  EXPECT_FALSE(WaitServiceState(kWebServiceName, SERVICE_RUNNING, -1));
}

TEST_F(ServiceUtilsTest, WaitGivesUpAfterTheTimeOutWhileTheServiceStaysPending) {
  // A 5000 ms start delay keeps the service pending longer than any wait below.
  InstallWeb({"--start-delay-ms", "5000"});
  ASSERT_TRUE(StartService(kWebServiceName));
  EXPECT_FALSE(WaitServiceState(kWebServiceName, SERVICE_RUNNING, 300));
  // Giving up does not change the service: it is still starting.
  EXPECT_EQ(QueryServiceState(kWebServiceName), SERVICE_START_PENDING);
  // "No limit" is bounded by the setting.
  ::setenv("IVL_SERVICE_WAIT_MS", "200", 1);
  // With the 200 ms cap, both no limit and 600,000 ms end after about 200 ms.
  EXPECT_FALSE(WaitServiceState(kWebServiceName, SERVICE_RUNNING, -1));
  EXPECT_FALSE(WaitServiceState(kWebServiceName, SERVICE_RUNNING, 600000));
  EXPECT_EQ(QueryServiceState(kWebServiceName), SERVICE_START_PENDING);
}

TEST_F(ServiceUtilsTest, WaitSeesAServiceThatFailsToStartAsFalse) {
  InstallWeb({"--fail-start"});
  ASSERT_TRUE(StartService(kWebServiceName));
  // The failed start settles in stopped, so the wait ends without using up its limit.
  EXPECT_FALSE(WaitServiceState(kWebServiceName, SERVICE_RUNNING, -1));
  EXPECT_EQ(QueryServiceState(kWebServiceName), SERVICE_STOPPED);
}

TEST_F(ServiceUtilsTest, RestartStopsAndStartsTheRunningWebService) {
  InstallWeb();
  StartWeb();
  const pid_t first = TServiceTestEnv::ServicePid(std::string(kWebServiceName));
  ASSERT_TRUE(RestartIISService());
  EXPECT_EQ(QueryServiceState(kWebServiceName), SERVICE_RUNNING);
  const pid_t second = TServiceTestEnv::ServicePid(std::string(kWebServiceName));
  // A different process ID shows the service really stopped and started again.
  EXPECT_NE(first, second);
  // The log must show exactly one stop between the two starts.
  EXPECT_EQ(Log(),
            "start " + std::to_string(first) + "\nstop\nstart " + std::to_string(second) + "\n");
}

TEST_F(ServiceUtilsTest, RestartStartsAStoppedWebService) {
  InstallWeb();
  // The stop is refused with the state stopped, so the restart only needs to start the service.
  ASSERT_TRUE(RestartIISService());
  EXPECT_EQ(QueryServiceState(kWebServiceName), SERVICE_RUNNING);
}

TEST_F(ServiceUtilsTest, RestartReportsFalseInsteadOfHanging) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    bool startFirst;
    uint32_t after;
  };
  const std::vector<Case> cases = {
      {"not installed", {}, false, 0},
      {"refuses the stop", {"--refuse-stop"}, true, SERVICE_RUNNING},
      {"fails to start", {"--fail-start"}, false, SERVICE_STOPPED},
      {"never finishes starting", {"--start-delay-ms", "3000"}, false, SERVICE_START_PENDING},
  };
  ::setenv("IVL_SERVICE_WAIT_MS", "400", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the not-installed case has no options and an expected state of 0, so only it skips the
    // install.
    if (!c.options.empty() || c.after != 0) InstallWeb(c.options);
    if (c.startFirst) StartWeb();
    EXPECT_FALSE(RestartIISService());
    EXPECT_EQ(QueryServiceState(kWebServiceName), c.after);
    // The marker is written before the service is ended and removed after the uninstall, so the
    // next case starts without it.
    std::ofstream(LogPath() + ".allow-stop").put('y');
    TServiceTestEnv::EndService(std::string(kWebServiceName));
    UninstallService(kWebServiceName);
    std::remove((LogPath() + ".allow-stop").c_str());
  }
}

}  // namespace
}  // namespace ivl
