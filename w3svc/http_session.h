// One client connection of a worker: reads request heads with Beast (keeping the raw bytes for
// ALL_RAW), runs the site's filters on the road of the request, and serves static files.
#pragma once

#include <utility>  // before asio: its awaitable needs std::exchange

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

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

// Run on the socket's executor: a strand of the connection's own when the pool has several threads.
boost::asio::awaitable<void> ServeConnection(boost::asio::ip::tcp::socket socket, const WorkerContext& context);

}  // namespace ivl
