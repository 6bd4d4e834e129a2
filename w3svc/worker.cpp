#include "w3svc/worker.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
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

void WakeAcceptor(int) {}

// Accepts on one listening socket that every worker shares. A thread waits in a blocking accept:
// the kernel wakes one waiting thread per connection, the longest waiting first, so connections
// spread evenly over the workers and no worker is woken for a connection another one takes.
// Every connection gets a coroutine of its own on the pool.
class Acceptor {
 public:
  Acceptor(int listenFd, tcp protocol, asio::io_context& io, const WorkerContext& context)
      : listenFd_(listenFd), protocol_(protocol), io_(io), context_(context) {
    // The thread takes no signal but the wake-up (the pool's threads take the stop signals).
    sigset_t all;
    ::sigfillset(&all);
    ::sigdelset(&all, SIGUSR1);
    sigset_t previous;
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    thread_ = std::thread([this] { Run(); });
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  ~Acceptor() { Stop(); }
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  // No connection is taken any more once this returns.
  void Stop() {
    if (!thread_.joinable()) return;
    stopping_.store(true);
    // The signal ends a blocking accept with EINTR; sent again until the thread is out, since
    // the first may come just before the thread enters accept.
    while (!done_.load()) {
      ::pthread_kill(thread_.native_handle(), SIGUSR1);
      std::unique_lock lock(mutex_);
      doneChanged_.wait_for(lock, std::chrono::milliseconds(10), [this] { return done_.load(); });
    }
    thread_.join();
  }

 private:
  void Run() {
    while (!stopping_.load()) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          // Someone made the shared socket non-blocking: wait for a connection instead.
          pollfd p{listenFd_, POLLIN, 0};
          ::poll(&p, 1, 100);
        } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors and the like: breathe instead of spinning.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        continue;
      }
      if (stopping_.load()) {
        ::close(fd);
        break;
      }
      Hand(fd);
    }
    std::lock_guard lock(mutex_);
    done_.store(true);
    doneChanged_.notify_all();
  }

  void Hand(int fd) {
    try {
      // With one thread the pool is a strand already; with more, each connection gets one.
      asio::any_io_executor executor = io_.get_executor();
      if (context_.config.settings.threadsPerWorker > 1) executor = asio::make_strand(io_);
      tcp::socket socket(executor);
      boost::system::error_code ec;
      socket.assign(protocol_, fd, ec);
      if (ec) {
        ::close(fd);
        HostLog(HostLogLevel::Error, "cannot serve a connection: " + ec.message());
        return;
      }
      asio::co_spawn(executor, ServeConnection(std::move(socket), context_), asio::detached);
    } catch (const std::exception& e) {
      HostLog(HostLogLevel::Error, std::string("cannot serve a connection: ") + e.what());
    }
  }

  int listenFd_;
  tcp protocol_;
  asio::io_context& io_;
  const WorkerContext& context_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::condition_variable doneChanged_;
  std::thread thread_;
};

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
  SiteFolders folders(config);
  WorkerContext context{config, filters, tracker, folders};
  const int threads = std::max(1, config.settings.threadsPerWorker);
  asio::io_context io(threads);
  // The pool waits for connections that the accepting threads hand it.
  auto work = asio::make_work_guard(io);

  struct sigaction wake {};
  wake.sa_handler = &WakeAcceptor;  // no SA_RESTART: a blocking accept ends with EINTR
  ::sigemptyset(&wake.sa_mask);
  ::sigaction(SIGUSR1, &wake, nullptr);

  std::vector<std::unique_ptr<Acceptor>> acceptors;
  for (int fd : listenFds) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      HostLog(HostLogLevel::Error, "listening descriptor " + std::to_string(fd) + " is not a socket");
      continue;
    }
    acceptors.push_back(
        std::make_unique<Acceptor>(fd, addr.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), io, context));
  }

  asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (ec) return;
    tracker.BeginStop();
    for (auto& acceptor : acceptors) acceptor->Stop();
    work.reset();
    asio::co_spawn(io, StopWhenIdle(io, tracker), asio::detached);
  });

  ::pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);

  std::string libraries = std::to_string(filters.ReadyCount()) + " filter librar" +
                          (filters.ReadyCount() == 1 ? "y" : "ies") + " ready";
  if (filters.FailedCount() > 0) libraries += ", " + std::to_string(filters.FailedCount()) + " failed";
  HostLog(HostLogLevel::Info, "worker ready: " + std::to_string(config.sites.size()) + " site(s), " + libraries +
                                  ", " + std::to_string(threads) + " thread(s)");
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
