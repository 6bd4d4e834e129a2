// w3svc: the web host. Run as the service "W3SVC" of the service registry (or by hand, which
// takes the same service lock):
//   w3svc [--metabase FILE] [--workers N] [--threads N]
// The host starts its worker processes as
//   w3svc --worker --metabase FILE --workers N --listen-fds 3,4 --index I
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ipc/runtime_dir.h"
#include "platform/metabase/metabase.h"
#include "platform/services/service_framework.h"
#include "w3svc/host_log.h"
#include "w3svc/w3svc_host.h"
#include "w3svc/web_config.h"
#include "w3svc/worker.h"
#include "w3svc/worker_account.h"

namespace {

struct Arguments {
  bool worker = false;
  std::string metabase;
  int workers = 0;
  int threads = 0;
  std::vector<int> listenFds;
  bool ok = true;
};

bool ParseInt(std::string_view text, int& out) {
  try {
    size_t used = 0;
    int value = std::stoi(std::string(text), &used);
    if (used != text.size()) return false;
    out = value;
    return true;
  } catch (...) {
    return false;
  }
}

Arguments Parse(int argc, char** argv) {
  Arguments a;
  for (int i = 1; i < argc && a.ok; ++i) {
    std::string_view arg = argv[i];
    bool hasValue = i + 1 < argc;
    if (arg == "--worker") {
      a.worker = true;
    } else if (arg == "--metabase" && hasValue) {
      a.metabase = argv[++i];
    } else if (arg == "--workers" && hasValue) {
      a.ok = ParseInt(argv[++i], a.workers) && a.workers >= 1 && a.workers <= 64;
    } else if (arg == "--threads" && hasValue) {
      a.ok = ParseInt(argv[++i], a.threads) && a.threads >= 1 && a.threads <= 256;
    } else if (arg == "--index" && hasValue) {
      ++i;
    } else if (arg == "--listen-fds" && hasValue) {
      std::string_view list = argv[++i];
      while (!list.empty() && a.ok) {
        size_t comma = list.find(',');
        int fd = -1;
        a.ok = ParseInt(list.substr(0, comma), fd) && fd >= 3;
        a.listenFds.push_back(fd);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      }
    } else {
      a.ok = false;
    }
  }
  return a;
}

// Started as root, the worker reads its settings and then becomes its account before anything
// else: the filters load, and the sites' folders open, as that account.
int RunWorkerProcess(const Arguments& args) {
  try {
    const pid_t parent = ::getppid();
    int parentDeathSignal = 0;
    ::prctl(PR_GET_PDEATHSIG, &parentDeathSignal);
    ivl::WebConfig config = ivl::LoadHostConfig(args.metabase);
    if (args.workers > 0) config.settings.workers = args.workers;
    if (args.threads > 0) config.settings.threadsPerWorker = args.threads;
    const ivl::WorkerAccount account = ivl::ResolveWorkerAccount();
    std::string problem = account.problem;
    if (problem.empty()) problem = ivl::BecomeWorkerAccount(account);
    if (!problem.empty()) {
      ivl::HostLog(ivl::HostLogLevel::Error, "worker cannot start: " + problem);
      return 1;
    }
    // A change of ids clears the parent-death signal: armed again, and the parent looked at again
    // in case it ended meanwhile.
    if (account.drop && parentDeathSignal != 0) {
      ::prctl(PR_SET_PDEATHSIG, parentDeathSignal);
      if (::getppid() != parent) return 1;
    }
    return ivl::RunWorker(config, args.listenFds, args.metabase);
  } catch (const std::exception& e) {
    ivl::HostLog(ivl::HostLogLevel::Error, std::string("worker cannot start: ") + e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Every connection holds a descriptor: the soft limit (1024 under systemd) would bound them.
  ivl::RaiseOpenFileLimit();
  Arguments args = Parse(argc, argv);
  if (!args.ok) {
    ivl::HostLog(ivl::HostLogLevel::Error,
                 "usage: w3svc [--metabase FILE] [--workers N] [--threads N]");
    return 2;
  }
  if (args.metabase.empty()) args.metabase = ivl::DefaultMetabasePath().string();
  if (const std::string problem = ivl::ObjectGroupError(); !problem.empty()) {
    ivl::HostLog(ivl::HostLogLevel::Error, "cannot start: " + problem);
    return 1;
  }
  if (args.worker) return RunWorkerProcess(args);

  ivl::W3svcHost host(ivl::HostOptions{args.metabase, args.workers, args.threads, {}});
  ivl::TService service("W3SVC");
  service.AllowPause = false;
  service.OnStart = [&] {
    try {
      host.Start();
      return true;
    } catch (const std::exception& e) {
      ivl::HostLog(ivl::HostLogLevel::Error, std::string("cannot start: ") + e.what());
      return false;
    }
  };
  service.OnStop = [&] {
    host.Stop();
    return true;
  };
  return service.Run();
}
