// One client connection of a worker: reads request heads (request_head.h), runs the site's
// filters on the road of each request, and sends the answer: an error page or a site's file
// (file_response.h), within the connection's time limits.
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
