#include "w3svc/http_session.h"

#include <sys/sendfile.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <coroutine>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "core/diag/debug_trace.h"
#include "w3svc/file_response.h"
#include "w3svc/host_responses.h"
#include "w3svc/request_filters.h"
#include "w3svc/request_head.h"
#include "w3svc/request_info.h"
#include "w3svc/url_map.h"

namespace ivl {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kReadChunk = 8192;
constexpr auto kWriteBase = std::chrono::seconds(30);

enum class HeadResult { Ok, Closed, TimedOut, TooLarge, Malformed };

std::chrono::seconds WriteTimeout(const HostSettings& s, std::uint64_t bytes) {
  return kWriteBase + std::chrono::seconds(bytes / std::max<std::size_t>(1, s.minFileBytesPerSec));
}

class Session {
 public:
  Session(tcp::socket socket, const WorkerContext& context)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        context_(context),
        settings_(context.config.settings),
        parser_(settings_.maxRequestBytes) {}
  ~Session() {
    *alive_ = false;
    boost::system::error_code ignored;
    timer_.cancel(ignored);
  }

  asio::awaitable<void> Run();

 private:
  asio::awaitable<HeadResult> ReadHead();
  asio::awaitable<bool> Handle(const RequestHead& req, std::string_view rawHead, bool& keepAlive);
  asio::awaitable<bool> SendError(unsigned status, unsigned version, bool close);
  asio::awaitable<bool> SendPage(http::response<http::string_body>& res);
  asio::awaitable<bool> Write(std::string_view first, std::string_view second = {});
  asio::awaitable<bool> SendFileBody(int fd, std::uint64_t size);
  asio::awaitable<std::optional<bool>> AfterFilters(FilterOutcome outcome, unsigned version, bool& keepAlive);
  void Close();

  // One timer per connection for every limit: the limits only move the deadline, and the timer
  // is set again only when it fires early or the deadline moves before it.
  void SetDeadline(Clock::time_point when);
  void ArmTimer();

  tcp::socket socket_;
  asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point armed_ = Clock::time_point::max();
  bool timedOut_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  const WorkerContext& context_;
  const HostSettings& settings_;
  std::string buffer_;        // bytes read and not yet used by a request
  std::array<char, kReadChunk> chunk_;
  RequestHeadParser parser_;
  FileResponder files_;
  RequestInfo info_;          // kept, so its texts keep their room from request to request
  MappedUrl map_;
  std::string physical_;
  bool headRequest_ = false;  // the answer to HEAD keeps its Content-Length but has no body
  tcp::endpoint local_;
  tcp::endpoint remote_;
};

}  // namespace
}  // namespace ivl

// The coroutine frames of a session come from a small cache per thread, so that a request,
// which goes through several of them, allocates nothing (asio keeps one small frame per thread).
namespace ivl {
namespace {

class FrameCache {
 public:
  static void* Allocate(std::size_t size) {
    for (Block*& block : Local().blocks) {
      if (block && block->capacity >= size) return std::exchange(block, nullptr) + 1;
    }
    auto* block = static_cast<Block*>(::operator new(sizeof(Block) + size));
    block->capacity = size;
    return block + 1;
  }
  static void Free(void* pointer) noexcept {
    Block* block = static_cast<Block*>(pointer) - 1;
    for (Block*& slot : Local().blocks) {
      if (!slot) {
        slot = block;
        return;
      }
    }
    ::operator delete(block);
  }

 private:
  struct alignas(std::max_align_t) Block {
    std::size_t capacity;
  };
  struct Slots {
    std::array<Block*, 8> blocks{};
    ~Slots() {
      for (Block* block : blocks) ::operator delete(block);
    }
  };
  static Slots& Local() {
    thread_local Slots slots;
    return slots;
  }
};

// asio's frame with our allocation. Awaiting another awaitable hands asio a handle of asio's
// own frame type: the same frame (the promise is the base, at the same place).
template <typename T>
struct SessionFrame : asio::detail::awaitable_frame<T, asio::any_io_executor> {
  static void* operator new(std::size_t size) { return FrameCache::Allocate(size); }
  static void operator delete(void* pointer, std::size_t) noexcept { FrameCache::Free(pointer); }

  template <typename U>
  struct Awaiting {
    asio::awaitable<U, asio::any_io_executor> inner;
    bool await_ready() const noexcept { return inner.await_ready(); }
    template <typename P>
    void await_suspend(std::coroutine_handle<SessionFrame<P>> h) {
      using Base = asio::detail::awaitable_frame<P, asio::any_io_executor>;
      inner.await_suspend(std::coroutine_handle<Base>::from_promise(static_cast<Base&>(h.promise())));
    }
    U await_resume() { return inner.await_resume(); }
  };

  using asio::detail::awaitable_frame<T, asio::any_io_executor>::await_transform;
  template <typename U>
  auto await_transform(asio::awaitable<U, asio::any_io_executor> a) const {
    return Awaiting<U>{std::move(a)};
  }
};

}  // namespace
}  // namespace ivl

template <typename T, typename... Args>
struct std::coroutine_traits<boost::asio::awaitable<T, boost::asio::any_io_executor>, ivl::Session&, Args...> {
  using promise_type = ivl::SessionFrame<T>;
};

namespace ivl {
namespace {

void Session::ArmTimer() {
  armed_ = deadline_;
  timer_.expires_at(deadline_);
  timer_.async_wait([this, alive = alive_](const boost::system::error_code& ec) {
    if (ec || !*alive) return;
    if (Clock::now() < deadline_) {
      ArmTimer();
      return;
    }
    timedOut_ = true;
    armed_ = Clock::time_point::max();
    boost::system::error_code ignored;
    socket_.cancel(ignored);
  });
}

void Session::SetDeadline(Clock::time_point when) {
  deadline_ = when;
  if (when < armed_) ArmTimer();
}

asio::awaitable<void> Session::Run() {
  boost::system::error_code ec;
  local_ = socket_.local_endpoint(ec);
  if (!ec) remote_ = socket_.remote_endpoint(ec);
  if (ec) co_return;
  TrackedConnection tracked(context_.tracker, socket_.native_handle());
  socket_.set_option(tcp::no_delay(true), ec);
  socket_.non_blocking(true, ec);
  info_.localIp = local_.address().to_string();
  info_.localPort = local_.port();
  info_.remoteIp = remote_.address().to_string();
  info_.remotePort = remote_.port();

  for (;;) {
    if (context_.tracker.Stopping()) break;
    bool goOn = false;
    bool keepAlive = false;
    HeadResult head = co_await ReadHead();
    headRequest_ = false;
    if (head == HeadResult::Closed) break;
    if (head == HeadResult::TimedOut) {
      co_await SendError(408, 11, true);
      break;
    }
    if (head == HeadResult::TooLarge) {
      co_await SendError(431, 11, true);
      break;
    }
    if (head == HeadResult::Malformed) {
      co_await SendError(400, 11, true);
      break;
    }
    const RequestHead& req = parser_.Head();
    const std::size_t headBytes = parser_.HeadBytes();
    headRequest_ = req.method() == http::verb::head;
    // A body is never read: the connection ends after the answer instead.
    keepAlive = req.keep_alive() && !parser_.HasBody() && !context_.tracker.Stopping();
    goOn = co_await Handle(req, std::string_view(buffer_.data(), headBytes), keepAlive);
    parser_.Reset();
    buffer_.erase(0, headBytes);
    if (!goOn || !keepAlive) break;
  }
  Close();
}

void Session::Close() {
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  socket_.close(ec);
}

asio::awaitable<HeadResult> Session::ReadHead() {
  // The idle limit runs until the first byte of a request, the head limit from then on: set only
  // when a head does not come whole with its first bytes.
  SetDeadline(Clock::now() + settings_.connectionTimeout);
  timedOut_ = false;
  bool headLimitSet = false;
  for (;;) {
    if (!buffer_.empty()) {
      switch (parser_.Parse(buffer_)) {
        case RequestHeadParser::Status::Complete:
          co_return HeadResult::Ok;
        case RequestHeadParser::Status::TooLarge:
          co_return HeadResult::TooLarge;
        case RequestHeadParser::Status::Malformed:
          co_return HeadResult::Malformed;
        case RequestHeadParser::Status::NeedMore:
          break;
      }
      if (!headLimitSet) {
        SetDeadline(Clock::now() + settings_.headerWaitTimeout);
        headLimitSet = true;
      }
    }
    boost::system::error_code ec;
    std::size_t n =
        co_await socket_.async_read_some(asio::buffer(chunk_), asio::redirect_error(asio::use_awaitable, ec));
    if (timedOut_) co_return buffer_.empty() ? HeadResult::Closed : HeadResult::TimedOut;
    if (ec || n == 0) co_return HeadResult::Closed;
    buffer_.append(chunk_.data(), n);
  }
}

asio::awaitable<bool> Session::Write(std::string_view first, std::string_view second) {
  // Most answers fit the socket's buffer and go out at once, without a timer or a wait.
  std::array<asio::const_buffer, 2> buffers{asio::buffer(first.data(), first.size()),
                                            asio::buffer(second.data(), second.size())};
  boost::system::error_code ec;
  std::size_t n = first.size() + second.size() == 0 ? 0 : socket_.write_some(buffers, ec);
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return false;
  if (n >= first.size()) {
    second.remove_prefix(n - first.size());
    first = {};
  } else {
    first.remove_prefix(n);
  }
  if (first.empty() && second.empty()) co_return true;
  SetDeadline(Clock::now() + WriteTimeout(settings_, first.size() + second.size()));
  timedOut_ = false;
  buffers = {asio::buffer(first.data(), first.size()), asio::buffer(second.data(), second.size())};
  co_await asio::async_write(socket_, buffers, asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec && !timedOut_;
}

asio::awaitable<bool> Session::SendFileBody(int fd, std::uint64_t size) {
  SetDeadline(Clock::now() + WriteTimeout(settings_, size));
  timedOut_ = false;
  off_t offset = 0;
  while (static_cast<std::uint64_t>(offset) < size) {
    ssize_t n = ::sendfile(socket_.native_handle(), fd, &offset, size - static_cast<std::uint64_t>(offset));
    if (n > 0) continue;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      boost::system::error_code ec;
      co_await socket_.async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || timedOut_) co_return false;
      continue;
    }
    co_return false;  // an error, or the file shrank: the promised length cannot be kept
  }
  co_return true;
}

asio::awaitable<bool> Session::SendError(unsigned status, unsigned version, bool close) {
  auto res = ErrorResponse(status, version, close);
  co_return co_await SendPage(res);
}

asio::awaitable<bool> Session::SendPage(http::response<http::string_body>& res) {
  if (headRequest_) res.body().clear();
  SetDeadline(Clock::now() + WriteTimeout(settings_, res.body().size()));
  timedOut_ = false;
  boost::system::error_code ec;
  co_await http::async_write(socket_, res, asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec && !timedOut_;
}

// What a filter wrote goes out first; nothing when it finished the request. Empty when the
// request goes on.
asio::awaitable<std::optional<bool>> Session::AfterFilters(FilterOutcome outcome, unsigned version,
                                                           bool& keepAlive) {
  std::string out = std::move(info_.output);
  info_.output.clear();
  bool sent = out.empty() || co_await Write(out);
  if (outcome == FilterOutcome::Continue) {
    if (!sent) co_return false;
    co_return std::nullopt;
  }
  keepAlive = false;
  if (outcome == FilterOutcome::Failed && out.empty() && sent) co_await SendError(500, version, true);
  co_return false;  // after a filter finished the request nothing more is sent
}

// The road of one request: site, preproc-headers notification, URL map and its notification,
// then the file. The request's texts go into info_ and map_, whose room is kept from request to
// request: a clean request allocates nothing.
asio::awaitable<bool> Session::Handle(const RequestHead& req, std::string_view rawHead, bool& keepAlive) {
  const unsigned version = req.version();
  RequestInfo& info = info_;
  std::optional<std::string_view> host = DescribeRequest(req, rawHead, info);
  if (!host) {
    keepAlive = false;
    co_return co_await SendError(400, version, true);
  }
  info.physicalPath.clear();
  info.output.clear();

  info.site = MatchSite(context_.config, info.localIp, info.localPort, *host);
  if (!info.site) {
    keepAlive = false;
    co_return co_await SendError(400, version, true);
  }
  const SiteFilterChain& chain = context_.filters.ForSite(info.site->id);
  if (chain.unavailable) {
    keepAlive = false;
    co_return co_await SendError(503, version, true);
  }

  const bool decoded = DecodeUrlPath(TargetPath(info.target), info.scriptName);
  if (!decoded) info.scriptName.assign(TargetPath(info.target));

  RequestFilters filters(chain, info);
  if (!chain.filters.empty()) {
    FilterOutcome outcome = filters.PreprocHeaders();
    if (outcome != FilterOutcome::Continue || !info.output.empty()) {
      if (auto stop = co_await AfterFilters(outcome, version, keepAlive)) co_return *stop;
    }
  }

  if (!decoded) {
    DebugOut("w3svc: refused URL {}", info.target);
    keepAlive = false;
    co_return co_await SendError(400, version, true);
  }
  if (!MapUrl(*info.site, info.scriptName, map_)) co_return co_await SendError(404, version, !keepAlive);
  info.physicalPath.assign(map_.physical);
  if (!chain.filters.empty()) {
    physical_.assign(map_.physical);
    FilterOutcome outcome = filters.UrlMap(info.scriptName, physical_);
    if (outcome != FilterOutcome::Continue || !info.output.empty()) {
      if (auto stop = co_await AfterFilters(outcome, version, keepAlive)) co_return *stop;
    }
    if (physical_ != map_.physical) {
      std::optional<MappedUrl> remapped = RemapPhysical(*info.site, physical_);
      if (!remapped) co_return co_await SendError(403, version, !keepAlive);
      map_ = std::move(*remapped);
      info.physicalPath.assign(physical_);
    }
  }

  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    auto res = ErrorResponse(405, version, !keepAlive);
    res.set(http::field::allow, "GET, HEAD");
    co_return co_await SendPage(res);
  }
  FileResponder::Answer answer = files_.Prepare(map_, info, context_.folders, version, keepAlive, headRequest_);
  if (answer.status == 301) {
    auto res = ErrorResponse(301, version, !keepAlive);
    res.set(http::field::location, answer.location);
    co_return co_await SendPage(res);
  }
  if (answer.status != 0) co_return co_await SendError(answer.status, version, answer.status == 500 || !keepAlive);
  if (headRequest_ || !answer.fd.Valid()) {
    co_return co_await Write(files_.Head(), files_.Body(headRequest_ ? 0 : answer.size));
  }
  if (!co_await Write(files_.Head())) co_return false;
  co_return co_await SendFileBody(answer.fd.Get(), answer.size);
}

}  // namespace

asio::awaitable<void> ServeConnection(tcp::socket socket, const WorkerContext& context) {
  Session session(std::move(socket), context);
  co_await session.Run();
}

}  // namespace ivl
