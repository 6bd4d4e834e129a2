// A worker process: loads the filters of every site, then serves the listening sockets it was
// handed on a pool of threads until SIGTERM or SIGINT; stops accepting, lets the requests under
// way finish, and calls TerminateFilter before it ends.
#pragma once

#include <string>
#include <vector>

#include "w3svc/web_config.h"

namespace ivl {

// Serves until stopped; the exit code of the worker process. Once its filters are loaded, a
// worker of a host (IVL_HOST_INSTANCE_DIR set) leaves its report of them there, naming
// MetabaseFile (platform/metabase/host_filter_report.h).
int RunWorker(const WebConfig& config, const std::vector<int>& listenFds,
              const std::string& metabaseFile = {});

}  // namespace ivl
