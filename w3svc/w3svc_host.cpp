#include "w3svc/w3svc_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "base/exceptions.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/metabase/metabase.h"
#include "w3svc/host_log.h"
#include "w3svc/web_config.h"

extern char** environ;

namespace ivl {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(50);
constexpr auto kRespawnPause = std::chrono::seconds(1);

std::string OwnProgram() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) throw Exception("Cannot find the w3svc program");
  return std::string(path, static_cast<size_t>(n));
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void ExecWorker(const std::vector<int>& fds, char* const* argv, char* const* envp,
                             pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(127);
  // The worker takes a stop only once it can terminate its filters: until then SIGTERM and
  // SIGINT stay pending (the mask survives exec).
  sigset_t held;
  ::sigemptyset(&held);
  ::sigaddset(&held, SIGTERM);
  ::sigaddset(&held, SIGINT);
  ::sigprocmask(SIG_SETMASK, &held, nullptr);
  const int first = 3;
  const int count = static_cast<int>(fds.size());
  // Copy above the target range first, so no source is overwritten before it moves.
  int high[64];
  for (int i = 0; i < count && i < 64; ++i)
    high[i] = ::fcntl(fds[static_cast<size_t>(i)], F_DUPFD_CLOEXEC, first + count);
  for (int i = 0; i < count && i < 64; ++i) {
    if (high[i] < 0 || ::dup2(high[i], first + i) < 0) ::_exit(127);
  }
  ::close_range(static_cast<unsigned>(first + count), UINT_MAX, 0);
  ::execve(argv[0], argv, envp);
  ::_exit(127);
}

}  // namespace

W3svcHost::W3svcHost(HostOptions options) : options_(std::move(options)) {}

W3svcHost::~W3svcHost() { Stop(); }

void W3svcHost::Start() {
  std::unique_lock lock(mutex_);
  if (started_) return;
  WebConfig config = LoadHostConfig(options_.metabase);
  for (const std::string& problem : config.problems)
    HostLog(HostLogLevel::Warning, "metabase: " + problem);
  workerCount_ = options_.workers > 0 ? options_.workers : config.settings.workers;
  std::vector<ListenEndpoint> endpoints = ListenEndpoints(config);
  if (endpoints.empty()) HostLog(HostLogLevel::Warning, "no site has a binding; nothing to serve");
  sockets_ = std::make_unique<ListenSockets>(endpoints);
  if (options_.program.empty()) options_.program = OwnProgram();

  std::string fdList;
  for (size_t i = 0; i < endpoints.size(); ++i) {
    if (i > 0) fdList += ',';
    fdList += std::to_string(3 + i);
  }
  workerArgs_ = {options_.program, "--worker",
                 "--metabase",     options_.metabase.string(),
                 "--workers",      std::to_string(workerCount_),
                 "--listen-fds",   fdList};
  if (options_.threads > 0) {
    workerArgs_.push_back("--threads");
    workerArgs_.push_back(std::to_string(options_.threads));
  }

  // What the workers of this host share for its life (the filter keeps the rules it loaded
  // first there, so a worker started again after a crash runs the same ones as its siblings).
  instanceDir_ = RuntimeDir() + "/w3svc-" + std::to_string(::getpid());
  std::error_code ec;
  std::filesystem::remove_all(instanceDir_, ec);  // a dead host's of the same pid
  if (EnsureRuntimeDir().empty() || !std::filesystem::create_directory(instanceDir_, ec)) {
    HostLog(HostLogLevel::Warning, "cannot make the host's folder " + instanceDir_ +
                                       "; a worker started again reads the rules anew");
    instanceDir_.clear();
  } else {
    ::chmod(instanceDir_.c_str(), 0700);
  }
  workerEnv_.clear();
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("IVL_HOST_INSTANCE_DIR=")) continue;
    workerEnv_.emplace_back(*e);
  }
  if (!instanceDir_.empty()) workerEnv_.push_back("IVL_HOST_INSTANCE_DIR=" + instanceDir_);

  stopping_ = false;
  pids_.assign(static_cast<size_t>(workerCount_), -1);
  // The workers are children of the supervising thread for its whole life (their parent-death
  // signal follows the thread that forked them).
  supervisor_ = std::thread([this] { Supervise(); });
  wake_.wait(lock, [this] { return started_; });
  std::string where;
  for (const ListenEndpoint& e : endpoints) where += (where.empty() ? "" : ", ") + EndpointText(e);
  HostLog(HostLogLevel::Info, "started " + std::to_string(workerCount_) + " worker(s) on " +
                                  (where.empty() ? std::string("no endpoint") : where));
}

pid_t W3svcHost::Spawn(int index) {
  std::vector<int> fds = sockets_->Descriptors();
  std::vector<std::string> args = workerArgs_;
  args.push_back("--index");
  args.push_back(std::to_string(index));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : workerEnv_) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) ExecWorker(fds, argv.data(), envp.data(), parent);
  if (pid < 0)
    HostLog(HostLogLevel::Error, std::string("cannot start a worker: ") + std::strerror(errno));
  return pid;
}

void W3svcHost::Supervise() {
  std::unique_lock lock(mutex_);
  std::vector<std::chrono::steady_clock::time_point> spawned(pids_.size());
  for (size_t i = 0; i < pids_.size(); ++i) {
    pids_[i] = Spawn(static_cast<int>(i));
    spawned[i] = std::chrono::steady_clock::now();
  }
  started_ = true;
  wake_.notify_all();

  while (!stopping_) {
    wake_.wait_for(lock, kPoll, [this] { return stopping_; });
    if (stopping_) break;
    for (size_t i = 0; i < pids_.size(); ++i) {
      int status = 0;
      if (pids_[i] > 0 && ::waitpid(pids_[i], &status, WNOHANG) != pids_[i]) continue;
      if (pids_[i] > 0) {
        HostLog(HostLogLevel::Error, "worker " + std::to_string(pids_[i]) +
                                         " ended unexpectedly (status " + std::to_string(status) +
                                         "); starting another");
        pids_[i] = -1;
      }
      if (std::chrono::steady_clock::now() - spawned[i] < kRespawnPause) continue;
      pids_[i] = Spawn(static_cast<int>(i));
      spawned[i] = std::chrono::steady_clock::now();
    }
  }

  // Stop: every worker finishes its requests and terminates its filters.
  for (pid_t pid : pids_) {
    if (pid > 0) ::kill(pid, SIGTERM);
  }
  auto deadline = std::chrono::steady_clock::now() + grace_;
  for (pid_t& pid : pids_) {
    while (pid > 0) {
      int status = 0;
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid || (r < 0 && errno == ECHILD)) {
        pid = -1;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        HostLog(HostLogLevel::Warning,
                "worker " + std::to_string(pid) + " did not stop; killing it");
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        pid = -1;
        break;
      }
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lock.lock();
    }
  }
}

void W3svcHost::Stop(std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(mutex_);
    if (!started_) return;
    stopping_ = true;
    grace_ = grace;
  }
  wake_.notify_all();
  if (supervisor_.joinable()) supervisor_.join();
  std::lock_guard lock(mutex_);
  started_ = false;
  sockets_.reset();
  if (!instanceDir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(instanceDir_, ec);
    instanceDir_.clear();
  }
  HostLog(HostLogLevel::Info, "stopped");
}

std::vector<pid_t> W3svcHost::WorkerPids() const {
  std::lock_guard lock(mutex_);
  return pids_;
}

}  // namespace ivl
