#include "w3svc/w3svc_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/errno_text.h"
#include "base/exceptions.h"
#include "base/last_error.h"
#include "base/program_path.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/metabase/metabase.h"
#include "platform/services/process_spawn.h"
#include "platform/services/restart_backoff.h"
#include "w3svc/host_log.h"
#include "w3svc/web_config.h"
#include "w3svc/worker_account.h"

extern char** environ;

namespace ivl {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(50);

std::string OwnProgram() {
  std::string path = ProgramPath();
  if (path.empty()) throw Exception("Cannot find the w3svc program");
  return path;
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
  // Refused before anything is bound: workers that cannot take their account would never serve.
  const WorkerAccount account = ResolveWorkerAccount();
  if (!account.problem.empty()) throw Exception(account.problem);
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
  if (EnsureRuntimeDir().empty())
    throw Exception("Cannot make the runtime folder " + RuntimeDir() + ": " + LastErrorMessage());
  for (const std::string& gone : RemoveFoldersOfEndedHosts(RuntimeDir()))
    HostLog(HostLogLevel::Info, "removed " + gone + ", left by a host that no longer runs");
  folder_ = std::make_unique<HostFolder>(RuntimeDir());
  if (account.drop) folder_->GiveTo(account.uid, account.gid);
  workerEnv_.clear();
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("IVL_HOST_INSTANCE_DIR=") ||
        entry.starts_with("IVL_HOST_INSTANCE_FILES="))
      continue;
    workerEnv_.emplace_back(entry);
  }
  responder_ = std::make_unique<UnavailableResponder>(sockets_->Descriptors());

  stopping_ = false;
  pids_.assign(static_cast<size_t>(workerCount_), -1);
  // The workers are children of the supervising thread for its whole life (their parent-death
  // signal follows the thread that forked them).
  supervisor_ = std::thread([this] { Supervise(); });
  wake_.wait(lock, [this] { return started_; });
  std::string where;
  for (const ListenEndpoint& e : endpoints) where += (where.empty() ? "" : ", ") + EndpointText(e);
  const rlimit files = RaiseOpenFileLimit();
  std::string as;
  if (account.drop) {
    as = " as " + account.user + " (uid " + std::to_string(account.uid) + "), group " +
         account.group + " (gid " + std::to_string(account.gid) + ")";
  } else if (::geteuid() == 0) {
    as = " as root (IVL_USER)";
  }
  HostLog(HostLogLevel::Info, "started " + std::to_string(workerCount_) + " worker(s)" + as +
                                  " on " + (where.empty() ? std::string("no endpoint") : where) +
                                  "; open files: " + std::to_string(files.rlim_cur));
}

pid_t W3svcHost::Spawn(int index) {
  std::vector<int> fds = sockets_->Descriptors();
  std::vector<std::string> args = workerArgs_;
  args.push_back("--index");
  args.push_back(std::to_string(index));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The host's folder, and what its workers kept there so far: a worker finds a kept file
  // missing only when it was damaged.
  std::vector<std::string> env = workerEnv_;
  env.push_back("IVL_HOST_INSTANCE_DIR=" + folder_->Path());
  env.push_back("IVL_HOST_INSTANCE_FILES=" + folder_->Kept());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) ExecWorker(fds, argv.data(), envp.data(), parent);
  if (pid < 0)
    HostLog(HostLogLevel::Error, std::string("cannot start a worker: ") + ErrnoText(errno));
  return pid;
}

void W3svcHost::Supervise() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(mutex_);
  const size_t slots = pids_.size();
  std::vector<Clock::time_point> spawned(slots), due(slots);
  std::vector<TRestartBackoff> backoff(slots);
  for (size_t i = 0; i < slots; ++i) {
    pids_[i] = Spawn(static_cast<int>(i));
    spawned[i] = Clock::now();
  }
  started_ = true;
  wake_.notify_all();

  const auto running = [this] {
    return std::any_of(pids_.begin(), pids_.end(), [](pid_t pid) { return pid > 0; });
  };
  while (!stopping_) {
    // Each slot: running (its pid), waiting out its pause (0), or just failed to start (-1),
    // which counts as a worker that died at once.
    for (size_t i = 0; i < slots; ++i) {
      int status = 0;
      if (pids_[i] == 0 || (pids_[i] > 0 && ::waitpid(pids_[i], &status, WNOHANG) != pids_[i]))
        continue;
      const pid_t pid = std::exchange(pids_[i], 0);
      const auto now = Clock::now();
      const std::chrono::milliseconds pause = backoff[i].Next(now - spawned[i]);
      due[i] = now + pause;
      if (pid <= 0) continue;
      folder_->Forget(pid);
      HostLog(HostLogLevel::Error,
              "worker " + std::to_string(pid) + " ended unexpectedly (" + ProcessEndText(status) +
                  "); starting another in " + std::to_string(pause.count()) + " ms" +
                  (running() ? std::string()
                             : "; no worker runs until then, so new connections get 503"));
    }
    for (size_t i = 0; i < slots; ++i) {
      if (pids_[i] > 0 || Clock::now() < due[i]) continue;
      pids_[i] = Spawn(static_cast<int>(i));
      spawned[i] = Clock::now();
    }
    responder_->SetAnswering(!running());
    wake_.wait_for(lock, kPoll, [this] { return stopping_; });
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
  responder_.reset();
  sockets_.reset();
  folder_.reset();
  HostLog(HostLogLevel::Info, "stopped");
}

}  // namespace ivl
