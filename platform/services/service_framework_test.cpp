/*
 * Runs TService by hand inside the test process. Each test installs "InProc" through the registry,
 * starts Run on a thread and waits for the running state. TearDown then requests a stop and joins,
 * which is harmless after a stop or when no thread was started. The tests cover the lock's
 * exclusivity, control replies and handler calls, a throwing OnStart, and clients that must not
 * stall the control loop.
 */
#include "platform/services/service_framework.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "base/last_error.h"
#include "platform/services/service_lock.h"
#include "platform/services/service_registry.h"
#include "platform/services/service_test_env.h"

namespace ivl {
namespace {

using testing::TServiceTestEnv;

// A service run by hand in this process, on a thread of its own.
class ServiceFrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The installation lets QueryServiceState and ControlService find the name; these tests never
    // launch /bin/true.
    ASSERT_TRUE(InstallService({"InProc", "In process", "", {"/bin/true"}}));
  }
  void TearDown() override {
    service_.RequestStop();
    if (runner_.joinable()) runner_.join();
  }
  void StartRunning() {
    runner_ = std::thread([this] { result_ = service_.Run(); });
    ASSERT_TRUE(TServiceTestEnv::WaitFor([this] { return service_.State() == SERVICE_RUNNING; }));
  }

  // Members are constructed in declaration order, so env_ exists before service_ and outlives it.
  TServiceTestEnv env_;
  TService service_{"InProc"};
  std::thread runner_;
  std::atomic<int> result_{-1};
};

TEST_F(ServiceFrameworkTest, RunByHandHoldsTheLockAndRefusesASecondInstance) {
  std::atomic<int> starts{0}, stops{0};
  service_.OnStart = [&] { return ++starts, true; };
  service_.OnStop = [&] { return ++stops, true; };
  StartRunning();
  EXPECT_EQ(QueryServiceState("InProc"), SERVICE_RUNNING);

  // The running instance holds the lock, so this Run fails before OnStart, which ADD_FAILURE
  // guards.
  TService second("InProc");
  second.OnStart = [] { return ADD_FAILURE() << "second instance started", true; };
  EXPECT_EQ(second.Run(), 1);

  service_.RequestStop();
  runner_.join();
  EXPECT_EQ(result_, 0);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(QueryServiceState("InProc"), SERVICE_STOPPED);
}

TEST_F(ServiceFrameworkTest, ControlsRunTheHandlersAndAnswerWithThePendingState) {
  std::atomic<int> pauses{0}, continues{0};
  service_.OnPause = [&] { return ++pauses, true; };
  service_.OnContinue = [&] { return ++continues, true; };
  StartRunning();
  uint32_t state = 0;
  // ControlService returns the pending state recorded before the handler runs, and
  // WaitServiceSettled then polls until the final state.
  ASSERT_TRUE(ControlService("InProc", SERVICE_CONTROL_PAUSE, state));
  EXPECT_EQ(state, SERVICE_PAUSE_PENDING);
  EXPECT_EQ(WaitServiceSettled("InProc", 5000), SERVICE_PAUSED);
  ASSERT_TRUE(ControlService("InProc", SERVICE_CONTROL_CONTINUE, state));
  EXPECT_EQ(state, SERVICE_CONTINUE_PENDING);
  EXPECT_EQ(WaitServiceSettled("InProc", 5000), SERVICE_RUNNING);
  ASSERT_TRUE(ControlService("InProc", SERVICE_CONTROL_STOP, state));
  EXPECT_EQ(state, SERVICE_STOP_PENDING);
  // The stop control ends Run's loop, so the join returns without TearDown's request.
  runner_.join();
  EXPECT_EQ(result_, 0);
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(continues, 1);
  EXPECT_EQ(QueryServiceState("InProc"), SERVICE_STOPPED);
}

TEST_F(ServiceFrameworkTest, StartHandlerThatThrowsEndsRunWithoutRunning) {
  service_.OnStart = []() -> bool { throw std::runtime_error("no"); };
  // Run executes on the test thread, so runner_ is never joinable and TearDown only writes the
  // eventfd.
  EXPECT_EQ(service_.Run(), 1);
  EXPECT_EQ(service_.State(), SERVICE_STOPPED);
  EXPECT_EQ(QueryServiceState("InProc"), SERVICE_STOPPED);
}

TEST_F(ServiceFrameworkTest, SilentOrGarbledClientDoesNotHoldTheServiceUp) {
  StartRunning();
  sockaddr_un address{};
  ASSERT_TRUE(ServiceControlAddress("InProc", address));
  // ServeControl takes both connections in turn and drops them, after the 1 s timeout and after
  // the size or magic check, before it answers the interrogate.
  const int silent = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const int garbled = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(garbled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const char junk[] = "stop now please";
  ASSERT_GT(::send(garbled, junk, sizeof junk, 0), 0);

  uint32_t state = 0;
  EXPECT_TRUE(ControlService("InProc", SERVICE_CONTROL_INTERROGATE, state));
  EXPECT_EQ(state, SERVICE_RUNNING);
  ::close(silent);
  ::close(garbled);
}

}  // namespace
}  // namespace ivl
