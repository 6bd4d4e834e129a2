// A worker process: loads the filters of every site, then serves the listening sockets it was
// handed on a pool of threads until SIGTERM or SIGINT; stops accepting, lets the requests under
// way finish, and calls TerminateFilter before it ends.
#pragma once

#include <vector>

#include "w3svc/web_config.h"

namespace ivl {

// Serves until stopped; the exit code of the worker process.
int RunWorker(const WebConfig& config, const std::vector<int>& listenFds);

}  // namespace ivl
