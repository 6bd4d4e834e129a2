#include "w3svc/worker.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "w3svc/connection_tracker.h"
#include "w3svc/filter_set.h"
#include "w3svc/host_log.h"
#include "w3svc/http_session.h"

namespace ivl {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kStopGrace = std::chrono::seconds(5);
constexpr auto kStopPoll = std::chrono::milliseconds(20);

// Runs on the acceptors' strand; every connection gets a coroutine of its own on the pool.
asio::awaitable<void> AcceptLoop(tcp::acceptor& acceptor, asio::io_context::executor_type pool,
                                 const WorkerContext& context) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    boost::system::error_code ec;
    // Each connection runs on a strand of its own, so its timers and its reads take turns.
    auto connectionStrand = asio::make_strand(pool);
    tcp::socket socket =
        co_await acceptor.async_accept(connectionStrand, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted || !acceptor.is_open() || context.tracker.Stopping()) co_return;
    if (ec) {
      // Out of descriptors and the like: breathe instead of spinning.
      asio::steady_timer pause(executor, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    asio::co_spawn(connectionStrand, ServeConnection(std::move(socket), context), asio::detached);
  }
}

// The pool runs out of work by itself once the last connection ends; a client that keeps a
// response from finishing is cut off after the grace time.
asio::awaitable<void> StopWhenIdle(asio::io_context& io, const ConnectionTracker& tracker) {
  auto executor = co_await asio::this_coro::executor;
  auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  asio::steady_timer timer(executor);
  while (tracker.Count() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      HostLog(HostLogLevel::Warning, "connections still busy; stopping anyway");
      io.stop();
      co_return;
    }
    timer.expires_after(kStopPoll);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace

int RunWorker(const WebConfig& config, const std::vector<int>& listenFds) {
  // A stop asked for while the filters load is held back until the signal set below takes it,
  // so TerminateFilter is never skipped (the host starts workers with these already blocked).
  sigset_t stopSignals;
  ::sigemptyset(&stopSignals);
  ::sigaddset(&stopSignals, SIGTERM);
  ::sigaddset(&stopSignals, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // Everything a connection refers to outlives the pool (a forced stop destroys suspended
  // connections together with the pool).
  FilterSet filters;
  filters.Load(config);
  ConnectionTracker tracker;
  WorkerContext context{config, filters, tracker};
  const int threads = std::max(1, config.settings.threadsPerWorker);
  asio::io_context io(threads);
  auto strand = asio::make_strand(io);

  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  for (int fd : listenFds) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      HostLog(HostLogLevel::Error, "listening descriptor " + std::to_string(fd) + " is not a socket");
      continue;
    }
    auto acceptor = std::make_unique<tcp::acceptor>(strand);
    boost::system::error_code ec;
    acceptor->assign(addr.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) {
      HostLog(HostLogLevel::Error, "cannot use listening descriptor " + std::to_string(fd) + ": " + ec.message());
      continue;
    }
    acceptors.push_back(std::move(acceptor));
  }
  for (auto& acceptor : acceptors) {
    asio::co_spawn(strand, AcceptLoop(*acceptor, io.get_executor(), context), asio::detached);
  }

  asio::signal_set signals(strand, SIGTERM, SIGINT);
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (ec) return;
    tracker.BeginStop();
    for (auto& acceptor : acceptors) {
      boost::system::error_code ignored;
      acceptor->close(ignored);
    }
    asio::co_spawn(io, StopWhenIdle(io, tracker), asio::detached);
  });

  ::pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);

  HostLog(HostLogLevel::Info, "worker ready: " + std::to_string(config.sites.size()) + " site(s), " +
                                  std::to_string(filters.LibraryCount()) + " filter librar" +
                                  (filters.LibraryCount() == 1 ? "y" : "ies") + ", " + std::to_string(threads) +
                                  " thread(s)");
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
  io.run();
  for (std::thread& t : pool) t.join();

  // No request is under way any more: the filters may go.
  filters.TerminateAll();
  HostLog(HostLogLevel::Info, "worker stopped");
  return 0;
}

}  // namespace ivl
