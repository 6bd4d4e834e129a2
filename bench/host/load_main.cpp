// A small HTTP load generator for the host benchmark, on loopback only. Each connection sends one
// request at a time; a response that the server ends by closing its connection (a blocked request,
// "Connection: close") is complete at that close, and exactly one new connection replaces it.
// (wrk opens two for every such close and throws one away, so its figures for blocked requests
// and closed connections are not the server's.) Bounded in time and in requests.
//
// usage: host_bench_load --port PORT --paths FILE [--headers FILE] [--close] [--connections 64]
//                        [--threads 2] [--seconds 2] [--max-requests 50000000] [--address
//                        127.0.0.1] [--rate R] [--number]
// FILE of paths: one request target a line, taken in turn; FILE of headers: one "Name: value" a
// line, sent after Host. --close asks for one request per connection ("Connection: close").
// --rate paces the requests at R a second over all threads (request i of a thread is due i / its
// share of R after the start; a server that falls behind gets them as fast as it answers), and
// the requests under way at the end are answered before the program ends (at most 5 s more).
// --number makes every request's target unique: "n=<thread>x<sequence>" goes first in its query,
// so that what the server recorded can be matched to what was sent (also when a long query is
// recorded only in part).
// Prints one line: "requests N seconds S rps R non2xx B errors E connections C issued I".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kMaxSeconds = 600;
constexpr std::size_t kMaxHead = 64 * 1024;

struct Options {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;
  std::string pathsFile;
  std::string headersFile;
  bool close = false;
  int connections = 64;
  int threads = 2;
  double seconds = 2;
  std::uint64_t maxRequests = 50'000'000;
  double rate = 0;  // requests a second over all threads; 0: as fast as the server answers
  bool number = false;
};

struct Totals {
  std::uint64_t requests = 0;  // complete responses
  std::uint64_t non2xx = 0;
  std::uint64_t errors = 0;  // failed connects, resets, a close before the response was whole
  std::uint64_t connections = 0;
  std::uint64_t issued = 0;  // requests begun
};

// A request: its text, and where a number goes into its target (--number).
struct Request {
  std::string text;
  std::size_t numberAt = 0;  // where the number goes
  bool query = false;        // the target has a query: the number goes first in it
};

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Whether a comma-separated field value holds the token.
bool HasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    if (EqualsNoCase(Trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// What the load generator needs of a response head.
struct ResponseHead {
  int status = 0;
  std::optional<std::uint64_t> contentLength;
  bool keepAlive = false;
  bool chunked = false;
};

std::optional<ResponseHead> ParseHead(std::string_view head) {
  ResponseHead r;
  std::size_t lineEnd = head.find("\r\n");
  std::string_view line = head.substr(0, lineEnd);
  if (line.size() < 12 || line.substr(0, 7) != "HTTP/1.") return std::nullopt;
  const bool http10 = line[7] == '0';
  if (std::from_chars(line.data() + 9, line.data() + 12, r.status).ec != std::errc())
    return std::nullopt;
  bool close = false;
  bool keep = false;
  head.remove_prefix(lineEnd == std::string_view::npos ? head.size() : lineEnd + 2);
  while (!head.empty()) {
    std::size_t end = head.find("\r\n");
    std::string_view field = head.substr(0, end);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
    std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = Trim(field.substr(0, colon));
    std::string_view value = Trim(field.substr(colon + 1));
    if (EqualsNoCase(name, "content-length")) {
      std::uint64_t n = 0;
      if (std::from_chars(value.data(), value.data() + value.size(), n).ec != std::errc())
        return std::nullopt;
      r.contentLength = n;
    } else if (EqualsNoCase(name, "connection")) {
      close = close || HasToken(value, "close");
      keep = keep || HasToken(value, "keep-alive");
    } else if (EqualsNoCase(name, "transfer-encoding")) {
      r.chunked = true;
    }
  }
  r.keepAlive = !close && (!http10 || keep);
  return r;
}

// Idle: waiting for the next request's due time (--rate).
enum class State { Idle, Writing, ReadingHead, ReadingBody, AwaitingClose };

struct Connection {
  int fd = -1;
  State state = State::Writing;
  std::string_view request;
  std::string numbered;  // the request's own text under --number
  std::size_t written = 0;
  std::string head;
  ResponseHead response;
  std::uint64_t bodyLeft = 0;
  bool untilClose = false;  // a body without a length: it ends at the close
};

class Worker {
 public:
  Worker(const Options& options, const sockaddr_storage& address, socklen_t addressSize,
         const std::vector<Request>& requests, std::atomic<std::uint64_t>& issued, int index,
         double rate)
      : options_(options),
        address_(address),
        addressSize_(addressSize),
        requests_(requests),
        issued_(issued),
        index_(index),
        interval_(rate > 0 ? std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(1.0 / rate))
                           : Clock::duration::zero()) {}

  void Run(int connections, Clock::time_point start, Clock::time_point deadline) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) {
      std::perror("epoll_create1");
      return;
    }
    due_ = start;
    conns_.resize(static_cast<std::size_t>(connections));
    for (Connection& c : conns_) Open(c);
    // Paced, the requests under way at the end are answered first: each one the server took
    // is then counted as answered or failed.
    const Clock::time_point finish = Paced() ? deadline + std::chrono::seconds(5) : deadline;
    std::array<epoll_event, 256> events{};
    while (!stopping_) {
      auto now = Clock::now();
      if (now >= deadline) {
        ending_ = true;
        if (now >= finish || !UnderWay()) break;
      }
      ReleaseDue(now);
      Clock::time_point wake = ending_ ? finish : deadline;
      if (!idle_.empty() && !ending_) wake = std::min(wake, due_);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
      int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()),
                         static_cast<int>(std::clamp<long long>(left + 1, 0, 100)));
      if (n < 0 && errno != EINTR) {
        std::perror("epoll_wait");
        break;
      }
      for (int i = 0; i < n; ++i)
        Drive(*static_cast<Connection*>(events[static_cast<std::size_t>(i)].data.ptr));
    }
    for (Connection& c : conns_) {
      if (c.fd >= 0) ::close(c.fd);
    }
    ::close(epoll_);
  }

  const Totals& totals() const { return totals_; }

 private:
  void Open(Connection& c) {
    if (stopping_) return;
    c.fd = ::socket(address_.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) {
      std::perror("socket");
      stopping_ = true;
      return;
    }
    // No TCP_NODELAY: a request is sent whole once the answer to the one before has come, which
    // acknowledged it, so Nagle never holds it back; the call would only cost the client time.
    ++totals_.connections;
    if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&address_), addressSize_) < 0 &&
        errno != EINPROGRESS) {
      ::close(c.fd);
      c.fd = -1;
      ++totals_.errors;
      stopping_ = ++connectFailures_ > 1000;  // nothing listens: do not spin
      return;
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    event.data.ptr = &c;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &event) < 0) {
      std::perror("epoll_ctl");
      stopping_ = true;
      return;
    }
    if (!Start(c)) return;
    // On loopback the connection is mostly up already: the request goes out now, not after a
    // round through epoll_wait. A socket still connecting takes nothing (EAGAIN), and a failure
    // shows in its events; either way its events drive it on.
    ssize_t n = ::send(c.fd, c.request.data(), c.request.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c.written = static_cast<std::size_t>(n);
      if (c.written == c.request.size()) c.state = State::ReadingHead;
    }
  }

  bool Paced() const { return interval_ != Clock::duration::zero(); }

  bool UnderWay() const {
    return std::any_of(conns_.begin(), conns_.end(), [](const Connection& c) {
      return c.fd >= 0 && c.state != State::Idle && c.state != State::AwaitingClose;
    });
  }

  // Paced: the connections waiting for their turn get the requests that are due.
  void ReleaseDue(Clock::time_point now) {
    while (!idle_.empty() && !ending_ && !stopping_ && now >= due_) {
      Connection& c = *idle_.front();
      idle_.erase(idle_.begin());
      if (c.fd < 0) {
        Open(c);
      } else if (Start(c)) {
        Drive(c);
      }
    }
  }

  // The next request on this connection, while the budget lasts and when it is due; false
  // when none goes out now (the connection then waits in idle_, or the run stops).
  bool Start(Connection& c) {
    if (ending_) {
      c.state = State::Idle;
      return false;
    }
    if (Paced()) {
      if (Clock::now() < due_) {
        c.state = State::Idle;
        idle_.push_back(&c);
        return false;
      }
      due_ += interval_;
    }
    if (issued_.fetch_add(1, std::memory_order_relaxed) >= options_.maxRequests) {
      stopping_ = true;
      return false;
    }
    ++totals_.issued;
    c.state = State::Writing;
    const Request& r = requests_[next_++ % requests_.size()];
    if (options_.number) {
      c.numbered.assign(r.text, 0, r.numberAt);
      if (!r.query) c.numbered += '?';
      c.numbered += "n=" + std::to_string(index_) + "x" + std::to_string(totals_.issued);
      if (r.query) c.numbered += '&';
      c.numbered.append(r.text, r.numberAt);
      c.request = c.numbered;
    } else {
      c.request = r.text;
    }
    c.written = 0;
    c.head.clear();
    return true;
  }

  void Reopen(Connection& c, bool failed) {
    if (failed) ++totals_.errors;
    ::close(c.fd);
    c.fd = -1;
    // A connection waiting for its turn opens again when its request is due.
    if (c.state == State::Idle) return;
    Open(c);
  }

  void Complete(Connection& c) {
    ++totals_.requests;
    if (c.response.status < 200 || c.response.status > 299) ++totals_.non2xx;
  }

  // Moves a connection on as far as its socket allows (edge-triggered: until the socket would
  // block).
  void Drive(Connection& c) {
    if (c.fd < 0) return;
    for (;;) {
      if (c.state == State::Idle) {
        // The server may close a connection that waits; bytes on it are an error.
        ssize_t n = ::recv(c.fd, buffer_.data(), buffer_.size(), 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        return Reopen(c, n != 0);
      }
      if (c.state == State::Writing) {
        ssize_t n =
            ::send(c.fd, c.request.data() + c.written, c.request.size() - c.written, MSG_NOSIGNAL);
        if (n < 0) {
          if (errno == EAGAIN || errno == EWOULDBLOCK) return;
          return Reopen(c, true);
        }
        c.written += static_cast<std::size_t>(n);
        if (c.written == c.request.size()) c.state = State::ReadingHead;
        continue;
      }
      ssize_t n = ::recv(c.fd, buffer_.data(), buffer_.size(), 0);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        return Reopen(c, true);
      }
      if (n == 0) {
        // The server's close: it ends a body without a length, and the connection.
        if (c.state == State::ReadingBody && c.untilClose) {
          Complete(c);
          return Reopen(c, false);
        }
        return Reopen(c, c.state != State::AwaitingClose);
      }
      std::string_view got(buffer_.data(), static_cast<std::size_t>(n));
      if (c.state == State::AwaitingClose) return Reopen(c, true);  // bytes after the response
      if (c.state == State::ReadingHead) {
        std::size_t old = c.head.size();
        c.head.append(got);
        std::size_t end = c.head.find("\r\n\r\n", old < 3 ? 0 : old - 3);
        if (end == std::string::npos) {
          if (c.head.size() > kMaxHead) return Reopen(c, true);
          continue;
        }
        std::optional<ResponseHead> head = ParseHead(std::string_view(c.head).substr(0, end + 2));
        if (!head || head->chunked) return Reopen(c, true);
        c.response = *head;
        c.untilClose = !head->contentLength;
        c.bodyLeft = head->contentLength.value_or(0);
        got = std::string_view(c.head).substr(end + 4);
        c.state = State::ReadingBody;
      }
      if (c.untilClose) continue;
      if (got.size() > c.bodyLeft) return Reopen(c, true);  // more than the response
      c.bodyLeft -= got.size();
      if (c.bodyLeft > 0) continue;
      Complete(c);
      if (c.response.keepAlive && !options_.close) {
        if (!Start(c)) return;
      } else {
        c.state = State::AwaitingClose;  // the server ends the connection; then exactly one new one
      }
    }
  }

  const Options& options_;
  const sockaddr_storage& address_;
  socklen_t addressSize_;
  const std::vector<Request>& requests_;
  std::atomic<std::uint64_t>& issued_;
  int index_ = 0;
  Clock::duration interval_;  // between two requests of this thread when paced
  Clock::time_point due_;     // of the next request when paced
  std::vector<Connection*> idle_;
  bool ending_ = false;  // past the deadline: no new requests
  int epoll_ = -1;
  std::vector<Connection> conns_;
  std::array<char, 64 * 1024> buffer_{};
  std::size_t next_ = 0;
  bool stopping_ = false;
  int connectFailures_ = 0;
  Totals totals_;
};

std::vector<std::string> ReadLines(const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> std::string_view {
      return i + 1 < argc ? std::string_view(argv[++i]) : std::string_view();
    };
    auto number = [&](auto& out) {
      std::string_view v = value();
      return std::from_chars(v.data(), v.data() + v.size(), out).ec == std::errc();
    };
    bool ok = true;
    if (arg == "--address")
      o.address = value();
    else if (arg == "--port")
      ok = number(o.port);
    else if (arg == "--paths")
      o.pathsFile = value();
    else if (arg == "--headers")
      o.headersFile = value();
    else if (arg == "--close")
      o.close = true;
    else if (arg == "--connections")
      ok = number(o.connections);
    else if (arg == "--threads")
      ok = number(o.threads);
    else if (arg == "--seconds")
      o.seconds = std::atof(std::string(value()).c_str());
    else if (arg == "--max-requests")
      ok = number(o.maxRequests);
    else if (arg == "--rate")
      o.rate = std::atof(std::string(value()).c_str());
    else if (arg == "--number")
      o.number = true;
    else
      ok = false;
    if (!ok) {
      std::fprintf(stderr, "host_bench_load: bad argument %s\n", argv[i]);
      return false;
    }
  }
  return o.port != 0 && !o.pathsFile.empty() && o.connections > 0 && o.threads > 0 &&
         o.connections >= o.threads && o.seconds > 0 && o.seconds <= kMaxSeconds && o.rate >= 0;
}

// Only loopback: 127.0.0.0/8 or ::1.
bool LoopbackAddress(const Options& o, sockaddr_storage& address, socklen_t& size) {
  address = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (::inet_pton(AF_INET, o.address.c_str(), &v4->sin_addr) == 1) {
    if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127) return false;
    v4->sin_family = AF_INET;
    v4->sin_port = htons(o.port);
    size = sizeof *v4;
    return true;
  }
  if (::inet_pton(AF_INET6, o.address.c_str(), &v6->sin6_addr) == 1) {
    if (!IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return false;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(o.port);
    size = sizeof *v6;
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: host_bench_load --port PORT --paths FILE [--headers FILE] [--close] "
                 "[--connections N]\n"
                 "         [--threads N] [--seconds S (at most %.0f)] [--max-requests N] "
                 "[--address LOOPBACK]\n"
                 "         [--rate REQUESTS_PER_SECOND] [--number]\n",
                 kMaxSeconds);
    return 2;
  }
  sockaddr_storage address{};
  socklen_t addressSize = 0;
  if (!LoopbackAddress(o, address, addressSize)) {
    std::fprintf(stderr, "host_bench_load: %s is not a loopback address\n", o.address.c_str());
    return 2;
  }
  std::vector<std::string> paths = ReadLines(o.pathsFile);
  std::vector<std::string> headers =
      o.headersFile.empty() ? std::vector<std::string>() : ReadLines(o.headersFile);
  if (paths.empty()) {
    std::fprintf(stderr, "host_bench_load: no paths in %s\n", o.pathsFile.c_str());
    return 2;
  }
  std::string host = o.address.find(':') == std::string::npos ? o.address : "[" + o.address + "]";
  std::vector<Request> requests;
  for (const std::string& path : paths) {
    std::string r =
        "GET " + path + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(o.port) + "\r\n";
    const std::size_t mark = path.find('?');
    const bool query = mark != std::string::npos;
    const std::size_t numberAt = 4 + (query ? mark + 1 : path.size());
    for (const std::string& h : headers) {
      // The connection's fate is this program's to choose.
      if (h.size() >= 11 && EqualsNoCase(std::string_view(h).substr(0, 11), "connection:"))
        continue;
      r += h + "\r\n";
    }
    r += o.close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    requests.push_back({std::move(r), numberAt, query});
  }

  std::atomic<std::uint64_t> issued(0);
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  const auto deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  for (int t = 0; t < o.threads; ++t) {
    workers.push_back(
        std::make_unique<Worker>(o, address, addressSize, requests, issued, t, o.rate / o.threads));
    int share = o.connections / o.threads + (t < o.connections % o.threads ? 1 : 0);
    threads.emplace_back(
        [&w = *workers.back(), share, start, deadline] { w.Run(share, start, deadline); });
  }
  for (std::thread& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  Totals all;
  for (const auto& w : workers) {
    all.requests += w->totals().requests;
    all.non2xx += w->totals().non2xx;
    all.errors += w->totals().errors;
    all.connections += w->totals().connections;
    all.issued += w->totals().issued;
  }
  std::printf(
      "requests %llu seconds %.3f rps %.0f non2xx %llu errors %llu connections %llu issued %llu\n",
      static_cast<unsigned long long>(all.requests), elapsed,
      static_cast<double>(all.requests) / elapsed, static_cast<unsigned long long>(all.non2xx),
      static_cast<unsigned long long>(all.errors), static_cast<unsigned long long>(all.connections),
      static_cast<unsigned long long>(all.issued));
  return 0;
}
