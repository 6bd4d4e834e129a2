// The parent process of the web host: reads the metabase, opens the listening sockets, starts the
// worker processes (each re-reads the metabase and loads the filters itself), starts a worker
// again when one dies (after a pause that grows while it keeps dying, as a service's supervisor
// does; meanwhile, when no worker runs, new connections are answered 503 by the host), and stops
// them all. Workers are this same program run with "--worker".
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "w3svc/host_folder.h"
#include "w3svc/listen_sockets.h"
#include "w3svc/unavailable_responder.h"

namespace ivl {

struct HostOptions {
  std::filesystem::path metabase;
  int workers = 0;      // 0: "MaxProcesses" of the metabase (default: one per processor)
  int threads = 0;      // 0: "ThreadsPerProcess" of the metabase (default 1)
  std::string program;  // the w3svc program; empty: this process's own
};

class W3svcHost {
 public:
  explicit W3svcHost(HostOptions options);
  ~W3svcHost();
  W3svcHost(const W3svcHost&) = delete;
  W3svcHost& operator=(const W3svcHost&) = delete;

  // Throws ivl::Exception (EMetabaseError for the metabase) when the host cannot start.
  void Start();
  // Asks every worker to stop (SIGTERM), waits for them (at most `grace`, then SIGKILL).
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

 private:
  void Supervise();
  pid_t Spawn(int index);

  HostOptions options_;
  int workerCount_ = 0;
  std::unique_ptr<ListenSockets> sockets_;
  std::vector<std::string> workerArgs_;  // common arguments after the program
  std::vector<std::string> workerEnv_;   // ours, without the host's own settings for workers
  std::unique_ptr<HostFolder> folder_;   // shared by this host's workers for its life
  std::unique_ptr<UnavailableResponder> responder_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool started_ = false;
  bool stopping_ = false;
  std::chrono::milliseconds grace_{10000};
  std::vector<pid_t> pids_;
  std::thread supervisor_;
};

}  // namespace ivl
