#include "w3svc/worker.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/errno_text.h"
#include "platform/metabase/host_filter_report.h"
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
constexpr auto kShortageLogEvery = std::chrono::minutes(1);

// A worker out of descriptors (or kernel memory) leaves new connections in the queue: said at
// once, then at most once a minute with how often it happened meanwhile, so that neither a
// flood of connections floods the log nor the shortage goes unseen.
class ShortageLog {
 public:
  void Note(int error) {
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard hold(mutex_);
    ++count_;
    if (said_ && now - last_ < kShortageLogEvery) return;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    HostLog(HostLogLevel::Warning, "cannot accept connections (" + ErrnoText(error) +
                                       "; open-file limit " + std::to_string(files.rlim_cur) +
                                       "): they wait in the queue; " + std::to_string(count_) +
                                       " time(s) since " +
                                       (said_ ? "the last message" : "the worker started"));
    said_ = true;
    last_ = now;
    count_ = 0;
  }

 private:
  std::mutex mutex_;
  bool said_ = false;
  std::chrono::steady_clock::time_point last_;
  unsigned long long count_ = 0;
};

// Space for one handler of a kind at a time, so that an accepting worker, and one woken for a
// connection that another one took, allocate nothing (asio takes it as the handler's allocator).
class HandlerRoom {
 public:
  void* Allocate(std::size_t size) {
    if (size <= sizeof bytes_ && !used_.exchange(true)) return bytes_;
    return ::operator new(size);
  }
  void Free(void* pointer) noexcept {
    if (pointer == bytes_) {
      used_.store(false);
    } else {
      ::operator delete(pointer);
    }
  }

 private:
  alignas(std::max_align_t) unsigned char bytes_[256];
  std::atomic<bool> used_{false};
};

template <typename T>
struct RoomAllocator {
  using value_type = T;
  explicit RoomAllocator(HandlerRoom& r) noexcept : room(&r) {}
  template <typename U>
  RoomAllocator(const RoomAllocator<U>& other) noexcept : room(other.room) {}
  T* allocate(std::size_t n) { return static_cast<T*>(room->Allocate(sizeof(T) * n)); }
  void deallocate(T* pointer, std::size_t) noexcept { room->Free(pointer); }
  template <typename U>
  bool operator==(const RoomAllocator<U>& other) const noexcept {
    return room == other.room;
  }
  template <typename U>
  bool operator!=(const RoomAllocator<U>& other) const noexcept {
    return room != other.room;
  }
  HandlerRoom* room;
};

template <typename Function>
struct InRoom {
  using allocator_type = RoomAllocator<char>;
  allocator_type get_allocator() const noexcept { return allocator_type(*room); }
  template <typename... Args>
  void operator()(Args&&... args) {
    function(std::forward<Args>(args)...);
  }
  HandlerRoom* room;
  Function function;
};

template <typename Function>
InRoom<Function> Roomed(HandlerRoom& room, Function function) {
  return {&room, std::move(function)};
}

// Accepts on one listening socket that every worker shares, on the pool's own thread: waits until
// the socket is readable, then takes every connection waiting there and gives each a coroutine
// of its own. No thread of its own: handing each connection from an accepting thread to the pool
// cost two switches of thread per connection, more than the rare accept that finds another
// worker was quicker.
// Every idle worker wakes for a new connection (asio's reactor cannot register the listener with
// EPOLLEXCLUSIVE). An epoll of the worker's own holding the listener exclusively, watched by asio,
// does not help: the kernel stops at an exclusive waiter only when a thread waits on that very
// epoll, so through the nesting every worker is still woken (4 idle workers, 100 connections:
// 400 wake-ups plain or nested, 104 with a thread in epoll_wait on it directly).
class Acceptor {
 public:
  // `address` is the listening socket's own: a connection's local address unless it is a
  // wildcard one.
  Acceptor(int listenFd, const sockaddr_storage& address, asio::io_context& io,
           const WorkerContext& context, ShortageLog& shortage)
      : listenFd_(listenFd),
        address_(address),
        wildcard_(IsWildcard(address)),
        io_(io),
        context_(context),
        shortage_(shortage),
        acceptor_(io) {
    // asio watches a copy of the descriptor, which it may close; the accepting is ours.
    boost::system::error_code ec;
    acceptor_.assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(),
                     ::fcntl(listenFd, F_DUPFD_CLOEXEC, 0), ec);
    if (ec) throw boost::system::system_error(ec);
    if (int flags = ::fcntl(listenFd, F_GETFL); (flags & O_NONBLOCK) == 0) {
      ::fcntl(listenFd, F_SETFL, flags | O_NONBLOCK);
    }
    Wait();
    AcceptOne();
  }
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  // On the pool: no connection is taken any more.
  void Stop() {
    stopping_.store(true);
    boost::system::error_code ec;
    acceptor_.close(ec);
  }

 private:
  static bool IsWildcard(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET6) {
      return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
    }
    return reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr == htonl(INADDR_ANY);
  }
  // asio reports the edge only: every connection waiting must be taken, and the wait for the
  // next edge is set before the first accept, so that none can pass unseen in between. One
  // connection is taken at a time, and the next only after the pool has served what was ready
  // (a new connection usually whole): a worker does not take the whole queue while the others,
  // woken by the same edge, look on.
  void Wait() {
    acceptor_.async_wait(tcp::acceptor::wait_read,
                         Roomed(waitRoom_, [this](const boost::system::error_code& ec) {
                           if (ec || stopping_.load()) return;
                           Wait();
                           AcceptOne();
                         }));
  }

  void AcceptOne() {
    while (!stopping_.load()) {
      AcceptedConnection connection;
      socklen_t length = sizeof connection.remote;
      int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&connection.remote), &length,
                         SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          shortage_.Note(errno);
          Breathe();
        }
        return;  // EAGAIN: none left
      }
      connection.fd.Reset(fd);
      Hand(std::move(connection));
      asio::post(io_, Roomed(nextRoom_, [this] { AcceptOne(); }));
      return;
    }
  }

  void Hand(AcceptedConnection connection) {
    try {
      connection.local = address_;
      if (wildcard_) {
        socklen_t length = sizeof connection.local;
        if (::getsockname(connection.fd.Get(), reinterpret_cast<sockaddr*>(&connection.local),
                          &length) != 0)
          return;
      }
      // With one thread the pool is a strand already; with more, each connection gets one.
      asio::any_io_executor executor = io_.get_executor();
      if (context_.config.settings.threadsPerWorker > 1) executor = asio::make_strand(io_);
      asio::co_spawn(executor, ServeConnection(std::move(connection), context_), asio::detached);
    } catch (const std::exception& e) {
      HostLog(HostLogLevel::Error, std::string("cannot serve a connection: ") + e.what());
    }
  }

  // Out of descriptors and the like: the connections wait in the queue a while instead of the
  // worker spinning on them (the wait would end at once, the queue being not empty).
  void Breathe() {
    if (!pause_) pause_.emplace(io_);
    pause_->expires_after(std::chrono::milliseconds(50));
    pause_->async_wait([this](const boost::system::error_code& ec) {
      if (!ec && !stopping_.load()) AcceptOne();
    });
  }

  int listenFd_;
  sockaddr_storage address_;
  bool wildcard_;
  asio::io_context& io_;
  const WorkerContext& context_;
  ShortageLog& shortage_;
  tcp::acceptor acceptor_;
  HandlerRoom waitRoom_;
  HandlerRoom nextRoom_;
  std::optional<asio::steady_timer> pause_;
  std::atomic<bool> stopping_{false};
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

// What this worker made of its sites' filters, for the console (nothing outside a host).
void ReportFilters(const WebConfig& config, const FilterSet& filters,
                   const std::string& metabaseFile) {
  const char* instanceDir = std::getenv("IVL_HOST_INSTANCE_DIR");
  if (instanceDir == nullptr || *instanceDir == '\0') return;
  WorkerFilterReport report;
  report.metabase = metabaseFile;
  report.workers = config.settings.workers;
  for (const SiteConfig& site : config.sites) {
    const SiteFilterChain& chain = filters.ForSite(site.id);
    SiteFilterState state{site.id, chain.unavailable, chain.problem, {}};
    if (!chain.unavailable)
      for (const FilterEntry& entry : site.filters) state.filters.push_back(entry.name);
    report.sites.push_back(std::move(state));
  }
  if (!WriteWorkerFilterReport(instanceDir, report))
    HostLog(HostLogLevel::Warning,
            std::string("cannot leave the report of the filters in ") + instanceDir);
}

}  // namespace

int RunWorker(const WebConfig& config, const std::vector<int>& listenFds,
              const std::string& metabaseFile) {
  // A stop asked for while the filters load is held back until the signal set below takes it,
  // so TerminateFilter is never skipped (the host starts workers with these already blocked).
  sigset_t stopSignals;
  ::sigemptyset(&stopSignals);
  ::sigaddset(&stopSignals, SIGTERM);
  ::sigaddset(&stopSignals, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A client that goes away while its answer is sent is an error of that send, not the end of
  // the worker.
  ::signal(SIGPIPE, SIG_IGN);

  // Everything a connection refers to outlives the pool (a forced stop destroys suspended
  // connections together with the pool).
  FilterSet filters;
  filters.Load(config);
  ReportFilters(config, filters, metabaseFile);
  ConnectionTracker tracker;
  SiteFolders folders(config);
  WorkerContext context{config, filters, tracker, folders};
  const int threads = std::max(1, config.settings.threadsPerWorker);
  asio::io_context io(threads);
  // The pool waits for connections that the accepting threads hand it.
  auto work = asio::make_work_guard(io);

  ShortageLog shortage;
  std::vector<std::unique_ptr<Acceptor>> acceptors;
  for (int fd : listenFds) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      HostLog(HostLogLevel::Error,
              "listening descriptor " + std::to_string(fd) + " is not a socket");
      continue;
    }
    acceptors.push_back(std::make_unique<Acceptor>(fd, addr, io, context, shortage));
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
  if (filters.FailedCount() > 0)
    libraries += ", " + std::to_string(filters.FailedCount()) + " failed";
  // Said from the pool, after the connections that waited for the worker have been taken.
  asio::post(io, [message = "worker ready: " + std::to_string(config.sites.size()) + " site(s), " +
                            libraries + ", " + std::to_string(threads) +
                            " thread(s)"] { HostLog(HostLogLevel::Info, message); });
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
