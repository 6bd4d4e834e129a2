#include "w3svc/http_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>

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
// An answer that leaves bytes of the client unread (a body, a refused head) is followed by the end
// of our sending side, and the connection is closed once the client has stopped sending, or after
// this long or this much: a close with unread bytes resets the connection, and the reset can
// destroy the answer at the client before it was read.
constexpr auto kLingerTime = std::chrono::seconds(5);
constexpr std::size_t kLingerBytes = 1 << 20;

enum class HeadResult { Ok, NeedMore, Closed, TimedOut, TooLarge, Malformed };
enum class Progress { Done, Blocked, Failed };

std::chrono::seconds WriteTimeout(const HostSettings& s, std::uint64_t bytes) {
  return kWriteBase + std::chrono::seconds(bytes / std::max<std::size_t>(1, s.minFileBytesPerSec));
}

// The text and port of an address, into `ip`, whose room is kept.
std::uint16_t AddressText(const sockaddr_storage& address, std::string& ip) {
  char text[INET6_ADDRSTRLEN] = "";
  std::uint16_t port = 0;
  if (address.ss_family == AF_INET6) {
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (IN6_IS_ADDR_V4MAPPED(&a6.sin6_addr)) {
      ::inet_ntop(AF_INET, &a6.sin6_addr.s6_addr[12], text, sizeof text);
    } else {
      ::inet_ntop(AF_INET6, &a6.sin6_addr, text, sizeof text);
    }
    port = ntohs(a6.sin6_port);
  } else if (address.ss_family == AF_INET) {
    const auto& a4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &a4.sin_addr, text, sizeof text);
    port = ntohs(a4.sin_port);
  }
  ip.assign(text);
  return port;
}

// A page of the host, head and body, as text.
void AppendResponse(http::response<http::string_body>& res, std::string& out) {
  http::response_serializer<http::string_body> serializer(res);
  boost::system::error_code ec;
  do {
    serializer.next(ec, [&](boost::system::error_code& error, const auto& buffers) {
      error = {};
      std::size_t bytes = 0;
      for (const auto buffer : beast::buffers_range_ref(buffers)) {
        out.append(static_cast<const char*>(buffer.data()), buffer.size());
        bytes += buffer.size();
      }
      serializer.consume(bytes);
    });
  } while (!ec && !serializer.is_done());
}

// The state of one connection, worked by plain calls from the one coroutine of the connection
// (ServeConnection): reading a head, answering it, sending, closing. Each step goes as far as the
// socket allows at once and says when the coroutine has to wait for the client.
class Session {
 public:
  Session(AcceptedConnection connection, const WorkerContext& context,
          asio::any_io_executor executor);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Stopping() const { return context_.tracker.Stopping(); }

  // Reading a head: BeginHead, then Read until it is not NeedMore; Received after a wait.
  void BeginHead();
  HeadResult Read();
  HeadResult Received(std::size_t bytes);
  // After a wait for the head's bytes.
  HeadResult AfterWait(const boost::system::error_code& ec, std::size_t bytes);
  asio::mutable_buffer ReadRoom() { return asio::buffer(chunk_); }

  // Queues the answer to a head (an error page for a bad one); false when the connection ends
  // after it.
  bool Answer(HeadResult head);
  // Sends what is queued, as far as the socket takes it now.
  Progress Send();
  // While blocked before the file: the bytes still to send, and how many went out after a wait.
  std::array<asio::const_buffer, 3> Unsent() const;
  void Sent(std::size_t bytes);
  bool SendingFile() const { return piece_ == pieces_.size(); }
  void EndRequest();

  // After the last answer: true when the client's unsent or unread bytes must be waited out
  // before the close (the sending side is ended then); Drain reads them away.
  bool BeginLinger();
  Progress Drain();
  void Drained(std::size_t bytes) { lingerBytes_ += bytes; }

  // The socket for waiting: handed to asio on first use (it then watches the descriptor).
  tcp::socket& Socket();
  // Before a wait: arms the timer should the deadline need it. After it: whether the deadline
  // passed while waiting.
  void BeforeWait();
  bool TimedOut() const { return timedOut_; }
  void SetDeadline(Clock::time_point when) { deadline_ = when; }
  void SetSendDeadline();
  void Close();

 private:
  HeadResult Parse();
  void Handle(const RequestHead& req, std::string_view rawHead, bool& keepAlive);
  void QueueError(unsigned status, unsigned version, bool close);
  void QueuePage(http::response<http::string_body>& res);
  bool AfterFilters(FilterOutcome outcome, unsigned version, bool& keepAlive);
  bool CheckLinkedDefaultDoc(RequestFilters& filters, FileResponder::Answer& answer,
                             unsigned version, bool& keepAlive);
  void ArmTimer();
  int Fd() { return socket_ && socket_->is_open() ? socket_->native_handle() : fd_.Get(); }

  UniqueFd fd_;  // until the socket is handed to asio
  std::optional<tcp::socket> socket_;
  int family_;
  asio::any_io_executor executor_;
  std::optional<TrackedConnection> tracked_;

  // One timer per connection for every limit: the limits only move the deadline, and the timer
  // is armed only when the connection waits and the deadline lies before the armed time.
  std::optional<asio::steady_timer> timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point armed_ = Clock::time_point::max();
  bool timedOut_ = false;
  std::shared_ptr<bool> alive_;  // for the timer's handler, once armed

  const WorkerContext& context_;
  const HostSettings& settings_;
  std::string buffer_;  // bytes read and not yet used by a request
  std::array<char, kReadChunk> chunk_;
  RequestHeadParser parser_;
  bool headLimitSet_ = false;
  FileResponder files_;
  RequestInfo info_;  // kept, so its texts keep their room from request to request
  MappedUrl map_;
  std::string physical_;
  MappedUrl docMap_;  // a folder's default document, when the filters judge it
  std::string docUrl_;
  bool headRequest_ = false;  // the answer to HEAD keeps its Content-Length but has no body
  bool unread_ = false;       // the last request left bytes of the client unread
  bool noDelay_ = false;
  // The connection ends after the queued answer: its last bytes are held back (MSG_MORE) and
  // leave with the FIN, one segment less per connection.
  bool lastAnswer_ = false;
  bool held_ = false;          // bytes were held back so
  bool clientCloses_ = false;  // the client said it sends no further request

  // What is queued to send: the filters' output and the host's pages, a file's head and small
  // body, then a large file.
  std::string pages_;
  std::array<std::string_view, 3> pieces_;
  std::size_t piece_ = pieces_.size();
  UniqueFd file_;
  off_t fileOffset_ = 0;
  std::uint64_t fileSize_ = 0;
  bool sendDeadlineSet_ = false;
  std::size_t lingerBytes_ = 0;
};

Session::Session(AcceptedConnection connection, const WorkerContext& context,
                 asio::any_io_executor executor)
    : fd_(std::move(connection.fd)),
      family_(connection.local.ss_family),
      executor_(std::move(executor)),
      context_(context),
      settings_(context.config.settings),
      parser_(settings_.maxRequestBytes) {
  tracked_.emplace(context.tracker, fd_.Get());
  info_.localPort = AddressText(connection.local, info_.localIp);
  info_.remotePort = AddressText(connection.remote, info_.remoteIp);
}

Session::~Session() {
  if (alive_) *alive_ = false;
  Close();
}

tcp::socket& Session::Socket() {
  if (!socket_) {
    tcp::socket socket(executor_);
    boost::system::error_code ec;
    socket.assign(family_ == AF_INET6 ? tcp::v6() : tcp::v4(), fd_.Get(), ec);
    if (!ec) fd_.Release();
    socket_.emplace(std::move(socket));
  }
  return *socket_;
}

void Session::Close() {
  tracked_.reset();  // before the number can be another connection's
  boost::system::error_code ec;
  if (socket_) socket_->close(ec);
  fd_.Reset();
}

void Session::ArmTimer() {
  if (!timer_) timer_.emplace(executor_);
  if (!alive_) alive_ = std::make_shared<bool>(true);
  armed_ = deadline_;
  timer_->expires_at(deadline_);
  timer_->async_wait([this, alive = alive_](const boost::system::error_code& ec) {
    if (ec || !*alive) return;
    if (Clock::now() < deadline_) {
      ArmTimer();
      return;
    }
    timedOut_ = true;
    armed_ = Clock::time_point::max();
    boost::system::error_code ignored;
    if (socket_) socket_->cancel(ignored);
  });
}

void Session::BeforeWait() {
  timedOut_ = false;
  if (deadline_ < armed_) ArmTimer();
}

void Session::BeginHead() {
  // The idle limit runs until the first byte of a request, the head limit from then on: set only
  // when a head does not come whole with its first bytes.
  deadline_ = Clock::now() + settings_.connectionTimeout;
  headLimitSet_ = false;
}

HeadResult Session::Parse() {
  if (!buffer_.empty()) {
    switch (parser_.Parse(buffer_)) {
      case RequestHeadParser::Status::Complete: return HeadResult::Ok;
      case RequestHeadParser::Status::TooLarge: return HeadResult::TooLarge;
      case RequestHeadParser::Status::Malformed: return HeadResult::Malformed;
      case RequestHeadParser::Status::NeedMore: break;
    }
    if (!headLimitSet_) {
      deadline_ = Clock::now() + settings_.headerWaitTimeout;
      headLimitSet_ = true;
    }
  }
  return HeadResult::NeedMore;
}

HeadResult Session::Read() {
  // What the last request left over first (a pipelined request), then the socket.
  HeadResult result = Parse();
  if (result != HeadResult::NeedMore) return result;
  for (;;) {
    ssize_t n = ::recv(Fd(), chunk_.data(), chunk_.size(), 0);
    if (n > 0) return Received(static_cast<std::size_t>(n));
    if (n == 0) return HeadResult::Closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return HeadResult::NeedMore;
    return HeadResult::Closed;
  }
}

HeadResult Session::AfterWait(const boost::system::error_code& ec, std::size_t bytes) {
  if (timedOut_) return buffer_.empty() ? HeadResult::Closed : HeadResult::TimedOut;
  if (ec) return HeadResult::Closed;
  return Received(bytes);
}

HeadResult Session::Received(std::size_t bytes) {
  if (bytes == 0) return HeadResult::Closed;
  buffer_.append(chunk_.data(), bytes);
  return Parse();
}

bool Session::Answer(HeadResult head) {
  headRequest_ = false;
  unread_ = false;
  pages_.clear();
  pieces_ = {};
  piece_ = 0;
  file_.Reset();
  fileOffset_ = 0;
  fileSize_ = 0;
  sendDeadlineSet_ = false;
  lastAnswer_ = true;
  clientCloses_ = false;
  if (head != HeadResult::Ok) {
    // The client may still be sending what was refused.
    unread_ = true;
    QueueError(head == HeadResult::TimedOut   ? 408
               : head == HeadResult::TooLarge ? 431
                                              : 400,
               11, true);
    return false;
  }
  const RequestHead& req = parser_.Head();
  headRequest_ = req.method() == http::verb::head;
  clientCloses_ = !req.keep_alive();
  // A body is never read: the connection ends after the answer instead.
  unread_ = parser_.HasBody();
  bool keepAlive = req.keep_alive() && !unread_ && !Stopping();
  Handle(req, std::string_view(buffer_.data(), parser_.HeadBytes()), keepAlive);
  if (keepAlive && !noDelay_) {
    // Answers on a kept connection must not wait for the client's acknowledgement of the last
    // one; a closing connection pushes its last bytes out with its close.
    int on = 1;
    ::setsockopt(Fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    noDelay_ = true;
  }
  lastAnswer_ = !keepAlive;
  return keepAlive;
}

void Session::EndRequest() {
  const std::size_t used = parser_.HeadBytes();
  parser_.Reset();
  buffer_.erase(0, std::min(used, buffer_.size()));
  file_.Reset();
}

void Session::QueueError(unsigned status, unsigned version, bool close) {
  auto res = ErrorResponse(status, version, close);
  QueuePage(res);
}

void Session::QueuePage(http::response<http::string_body>& res) {
  if (headRequest_) res.body().clear();
  AppendResponse(res, pages_);
  pieces_[0] = pages_;
}

// What a filter wrote goes out first, before anything else of the answer. False when the
// request goes on; true when the filter finished it (nothing more is sent then).
bool Session::AfterFilters(FilterOutcome outcome, unsigned version, bool& keepAlive) {
  const bool wrote = !info_.output.empty();
  pages_.append(info_.output);
  pieces_[0] = pages_;
  info_.output.clear();
  if (outcome == FilterOutcome::Continue) return false;
  keepAlive = false;
  if (outcome == FilterOutcome::Failed && !wrote) QueueError(500, version, true);
  return true;
}

// A folder's default document that is a link is judged as the file it leads to, as a link in
// the request's own path is: the URL-map notification runs again, for the document's URL and the
// file really served. False when the filters or a failed remap finished the request.
bool Session::CheckLinkedDefaultDoc(RequestFilters& filters, FileResponder::Answer& answer,
                                    unsigned version, bool& keepAlive) {
  const std::string& root = map_.vdir->physical;
  docMap_.vdir = map_.vdir;
  docMap_.relative.assign(map_.relative);
  if (!docMap_.relative.empty() && docMap_.relative.back() != '/') docMap_.relative += '/';
  docMap_.relative.append(answer.defaultDoc);
  docMap_.physical.assign(root);
  if (root != "/") docMap_.physical.push_back('/');
  docMap_.physical.append(docMap_.relative);
  docUrl_.assign(docMap_.physical);
  FollowLinks(context_.folders, docMap_, physical_);
  if (docMap_.physical == docUrl_) return true;  // not a link: the folder's own check stands

  docUrl_.assign(info_.scriptName);
  if (docUrl_.empty() || docUrl_.back() != '/') docUrl_.push_back('/');
  docUrl_.append(answer.defaultDoc);
  physical_.assign(docMap_.physical);
  FilterOutcome outcome = filters.UrlMap(docUrl_, physical_);
  if (outcome != FilterOutcome::Continue || !info_.output.empty()) {
    if (AfterFilters(outcome, version, keepAlive)) return false;
  }
  if (physical_ == docMap_.physical) return true;
  std::optional<MappedUrl> remapped = RemapPhysical(*info_.site, physical_);
  if (!remapped) {
    QueueError(403, version, !keepAlive);
    return false;
  }
  map_ = std::move(*remapped);
  info_.physicalPath.assign(physical_);
  answer = files_.Prepare(map_, info_, context_.folders, version, keepAlive, headRequest_);
  return true;
}

// The road of one request: site, preproc-headers notification, URL map and its notification,
// then the file. The request's texts go into info_ and map_, whose room is kept from request to
// request: a clean request allocates nothing. keepAlive turns false when the connection ends
// after the answer.
void Session::Handle(const RequestHead& req, std::string_view rawHead, bool& keepAlive) {
  const unsigned version = req.version();
  RequestInfo& info = info_;
  std::optional<std::string_view> host = DescribeRequest(req, rawHead, info);
  if (!host) {
    keepAlive = false;
    return QueueError(400, version, true);
  }
  info.physicalPath.clear();
  info.output.clear();

  info.site = MatchSite(context_.config, info.localIp, info.localPort, *host);
  if (!info.site) {
    keepAlive = false;
    return QueueError(400, version, true);
  }
  const SiteFilterChain& chain = context_.filters.ForSite(info.site->id);
  if (chain.unavailable) {
    keepAlive = false;
    return QueueError(503, version, true);
  }

  const bool decoded = DecodeUrlPath(TargetPath(info.target), info.scriptName);
  if (!decoded) info.scriptName.assign(TargetPath(info.target));

  RequestFilters filters(chain, info);
  if (!chain.filters.empty()) {
    FilterOutcome outcome = filters.PreprocHeaders();
    if (outcome != FilterOutcome::Continue || !info.output.empty()) {
      if (AfterFilters(outcome, version, keepAlive)) return;
    }
  }

  if (!decoded) {
    DebugOut("w3svc: refused URL {}", info.target);
    keepAlive = false;
    return QueueError(400, version, true);
  }
  if (!MapUrl(*info.site, info.scriptName, map_)) return QueueError(404, version, !keepAlive);
  if (!chain.filters.empty()) FollowLinks(context_.folders, map_, physical_);
  info.physicalPath.assign(map_.physical);
  if (!chain.filters.empty()) {
    physical_.assign(map_.physical);
    FilterOutcome outcome = filters.UrlMap(info.scriptName, physical_);
    if (outcome != FilterOutcome::Continue || !info.output.empty()) {
      if (AfterFilters(outcome, version, keepAlive)) return;
    }
    if (physical_ != map_.physical) {
      std::optional<MappedUrl> remapped = RemapPhysical(*info.site, physical_);
      if (!remapped) return QueueError(403, version, !keepAlive);
      map_ = std::move(*remapped);
      info.physicalPath.assign(physical_);
    }
  }

  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    auto res = ErrorResponse(405, version, !keepAlive);
    res.set(http::field::allow, "GET, HEAD");
    return QueuePage(res);
  }
  FileResponder::Answer answer =
      files_.Prepare(map_, info, context_.folders, version, keepAlive, headRequest_);
  if (!chain.filters.empty() && !answer.defaultDoc.empty() &&
      !CheckLinkedDefaultDoc(filters, answer, version, keepAlive))
    return;
  if (answer.status == 301) {
    auto res = ErrorResponse(301, version, !keepAlive);
    res.set(http::field::location, answer.location);
    return QueuePage(res);
  }
  if (answer.status != 0) {
    if (answer.status == 500) keepAlive = false;  // its page says so
    return QueueError(answer.status, version, !keepAlive);
  }
  pieces_[1] = files_.Head();
  if (headRequest_) return;
  if (!answer.fd.Valid()) {
    pieces_[2] = files_.Body(answer.size);
    return;
  }
  file_ = std::move(answer.fd);
  fileSize_ = answer.size;
}

std::array<asio::const_buffer, 3> Session::Unsent() const {
  std::array<asio::const_buffer, 3> buffers;
  for (std::size_t i = piece_; i < pieces_.size(); ++i)
    buffers[i] = asio::buffer(pieces_[i].data(), pieces_[i].size());
  return buffers;
}

void Session::Sent(std::size_t bytes) {
  for (; piece_ < pieces_.size(); ++piece_) {
    std::string_view& piece = pieces_[piece_];
    if (bytes < piece.size()) {
      piece.remove_prefix(bytes);
      return;
    }
    bytes -= piece.size();
    piece = {};
  }
}

Progress Session::Send() {
  // Most answers fit the socket's buffer and go out at once, in one call, without a timer.
  while (piece_ < pieces_.size()) {
    std::array<iovec, 3> parts;
    std::size_t count = 0;
    for (std::size_t i = piece_; i < pieces_.size(); ++i) {
      if (pieces_[i].empty()) continue;
      parts[count++] = {const_cast<char*>(pieces_[i].data()), pieces_[i].size()};
    }
    if (count == 0) {
      piece_ = pieces_.size();
      break;
    }
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = count;
    int flags = MSG_NOSIGNAL;
    if (lastAnswer_ && !file_.Valid()) {
      flags |= MSG_MORE;
      held_ = true;
    }
    ssize_t n = ::sendmsg(Fd(), &message, flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::Blocked : Progress::Failed;
    }
    Sent(static_cast<std::size_t>(n));
  }
  while (file_.Valid() && static_cast<std::uint64_t>(fileOffset_) < fileSize_) {
    ssize_t n = ::sendfile(Fd(), file_.Get(), &fileOffset_,
                           fileSize_ - static_cast<std::uint64_t>(fileOffset_));
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::Blocked;
    return Progress::Failed;  // an error, or the file shrank: the promised length cannot be kept
  }
  return Progress::Done;
}

void Session::SetSendDeadline() {
  // Set when an answer first has to wait, for what is left of it.
  if (sendDeadlineSet_) return;
  std::uint64_t left = fileSize_ - static_cast<std::uint64_t>(fileOffset_);
  for (std::size_t i = piece_; i < pieces_.size(); ++i) left += pieces_[i].size();
  deadline_ = Clock::now() + WriteTimeout(settings_, left);
  sendDeadlineSet_ = true;
}

bool Session::BeginLinger() {
  if (!unread_ && buffer_.empty()) {
    // A close with bytes of the client unread resets the connection and drops what was held
    // back: unless the client said it sends nothing more, the answer leaves with the FIN now.
    if (held_ && !clientCloses_) ::shutdown(Fd(), SHUT_WR);
    return false;
  }
  ::shutdown(Fd(), SHUT_WR);
  deadline_ = Clock::now() + kLingerTime;
  lingerBytes_ = 0;
  return true;
}

Progress Session::Drain() {
  while (lingerBytes_ < kLingerBytes) {
    ssize_t n = ::recv(Fd(), chunk_.data(), chunk_.size(), 0);
    if (n > 0) {
      lingerBytes_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::Blocked;
    return Progress::Done;
  }
  return Progress::Done;
}

}  // namespace

// The one coroutine of a connection: every step is a plain call of the session, and the
// coroutine only waits where the socket has to.
asio::awaitable<void> ServeConnection(AcceptedConnection connection, const WorkerContext& context) {
  Session s(std::move(connection), context, co_await asio::this_coro::executor);
  boost::system::error_code ec;
  bool lingerAllowed = true;
  for (;;) {
    if (s.Stopping()) break;
    s.BeginHead();
    HeadResult head = s.Read();
    while (head == HeadResult::NeedMore) {
      tcp::socket& socket = s.Socket();
      s.BeforeWait();
      std::size_t n = co_await socket.async_read_some(
          s.ReadRoom(), asio::redirect_error(asio::use_awaitable, ec));
      head = s.AfterWait(ec, n);
    }
    if (head == HeadResult::Closed) {
      lingerAllowed = false;
      break;
    }
    const bool goOn = s.Answer(head);
    Progress sent = s.Send();
    while (sent == Progress::Blocked) {
      tcp::socket& socket = s.Socket();
      s.SetSendDeadline();
      s.BeforeWait();
      if (s.SendingFile()) {
        co_await socket.async_wait(tcp::socket::wait_write,
                                   asio::redirect_error(asio::use_awaitable, ec));
        sent = ec || s.TimedOut() ? Progress::Failed : s.Send();
      } else {
        std::size_t n = co_await socket.async_write_some(
            s.Unsent(), asio::redirect_error(asio::use_awaitable, ec));
        if (ec || s.TimedOut()) {
          sent = Progress::Failed;
        } else {
          s.Sent(n);
          sent = s.Send();
        }
      }
    }
    if (sent == Progress::Failed) lingerAllowed = false;
    s.EndRequest();
    if (sent != Progress::Done || !goOn) break;
  }
  if (lingerAllowed && s.BeginLinger()) {
    while (s.Drain() == Progress::Blocked) {
      tcp::socket& socket = s.Socket();
      s.BeforeWait();
      std::size_t n = co_await socket.async_read_some(
          s.ReadRoom(), asio::redirect_error(asio::use_awaitable, ec));
      if (ec || n == 0 || s.TimedOut()) break;
      s.Drained(n);
    }
  }
}

}  // namespace ivl
