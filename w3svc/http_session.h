// One client connection of a worker: reads request heads (request_head.h), hands each to the
// router (request_router.h), and queues and sends the answer it returns, within the
// connection's time limits.
#pragma once

#include <sys/socket.h>

#include <utility>  // before asio: its awaitable needs std::exchange

#include <boost/asio/awaitable.hpp>

#include "base/unique_fd.h"
#include "w3svc/beneath_open.h"
#include "w3svc/connection_tracker.h"
#include "w3svc/filter_set.h"
#include "w3svc/web_config.h"

namespace ivl {

struct WorkerContext {
  const WebConfig& config;
  const FilterSet& filters;
  ConnectionTracker& tracker;
  const SiteFolders& folders;
};

// A connection as accepted: its descriptor, already non-blocking, and the addresses of its ends.
struct AcceptedConnection {
  UniqueFd fd;
  sockaddr_storage local{};
  sockaddr_storage remote{};
};

// Run on an executor of the connection's own (a strand when the pool has several threads). The
// descriptor is handed to asio only should the connection have to wait for the client.
boost::asio::awaitable<void> ServeConnection(AcceptedConnection connection,
                                             const WorkerContext& context);

}  // namespace ivl
