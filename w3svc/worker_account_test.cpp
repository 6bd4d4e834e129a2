/*
 * Tests the worker account rules according to the effective uid. Run as another user, the workers
 * keep that user; run as root, they take the named user and the objects' group. The switch itself
 * runs in a forked child so the test process keeps its own ids. ScopedEnv sets IVL_USER and
 * IVL_GROUP for one block only.
 */
#include "w3svc/worker_account.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace ivl {
namespace {

using namespace std::chrono_literals;

// Sets an environment variable for the object's life.
class ScopedEnv {
 public:
  // Only the pointer to Name is kept, so the name must outlive the object. A null Value unsets the
  // variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

const passwd* Nobody() {
  const passwd* user = ::getpwnam("nobody");
  // A nobody with root's uid or gid could not show a drop of privileges, so it counts as absent
  // and the tests needing it skip.
  return user != nullptr && user->pw_uid != 0 && user->pw_gid != 0 ? user : nullptr;
}

// The exit status of Body run in a child process (bounded wait).
int InChild(int (*body)(uid_t, gid_t), uid_t uid, gid_t gid) {
  const pid_t pid = ::fork();
  // The child ends with Body's result as its exit status and never returns into the test
  // framework.
  if (pid == 0) ::_exit(body(uid, gid));
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Polls every 5 ms. After 10 seconds the child is killed and reaped and the result is -1, as for
  // any end other than a normal exit.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WorkerAccount, StartedByAnotherUserThanRootTheWorkersStayThatUser) {
  if (::geteuid() == 0) GTEST_SKIP() << "started as root, the workers change account";
  // A nonexistent user still gives no problem, because a host not started as root never looks the
  // user up.
  const ScopedEnv user("IVL_USER", "no-such-user-here");
  const WorkerAccount account = ResolveWorkerAccount();
  EXPECT_FALSE(account.drop);
  EXPECT_EQ(account.problem, "");
  EXPECT_EQ(BecomeWorkerAccount(account), "");
}

TEST(WorkerAccount, StartedAsRootTheWorkersTakeTheUserAndTheObjectsGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a host started as root changes its workers' account";
  const passwd* nobody = Nobody();
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody with a group of its own";
  // IVL_GROUP is set to nobody's own group, so the objects' group is not root's.
  const ScopedEnv group("IVL_GROUP", std::to_string(nobody->pw_gid).c_str());
  {
    const ScopedEnv user("IVL_USER", "nobody");
    const WorkerAccount account = ResolveWorkerAccount();
    EXPECT_TRUE(account.drop);
    EXPECT_EQ(account.problem, "");
    EXPECT_EQ(account.uid, nobody->pw_uid);
    EXPECT_EQ(account.gid, nobody->pw_gid);
  }
  {
    const ScopedEnv user("IVL_USER", "root");
    const WorkerAccount account = ResolveWorkerAccount();
    EXPECT_FALSE(account.drop);
    EXPECT_EQ(account.problem, "");
  }
}

// Root becomes the account with nothing of root left; anyone else cannot, and is told why (the
// worker then does not serve).
TEST(WorkerAccount, BecomesTheAccountWhollyOrSaysWhyNot) {
  const passwd* nobody = Nobody();
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody with a group of its own";
  const int status = InChild(
      [](uid_t uid, gid_t gid) {
        WorkerAccount account;
        account.drop = true;
        account.uid = uid;
        account.gid = gid;
        account.user = "nobody";
        account.group = std::to_string(gid);
        const bool root = ::geteuid() == 0;
        const std::string problem = BecomeWorkerAccount(account);
        // Without root the switch must fail: an empty problem gives 1, a reported failure gives 0.
        if (!root) return problem.empty() ? 1 : 0;
        if (!problem.empty()) return 2;
        uid_t r = 0, e = 0, s = 0;
        gid_t rg = 0, eg = 0, sg = 0;
        ::getresuid(&r, &e, &s);
        ::getresgid(&rg, &eg, &sg);
        const bool all = r == uid && e == uid && s == uid && rg == gid && eg == gid && sg == gid;
        // Exit 3 means an id differs, a supplementary group remains, or uid 0 can be taken again;
        // exit 2 above means the switch itself failed.
        return all && ::getgroups(0, nullptr) == 0 && ::setuid(0) != 0 ? 0 : 3;
      },
      nobody->pw_uid, nobody->pw_gid);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace ivl
