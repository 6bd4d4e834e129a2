#include "w3svc/http_session.h"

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
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "w3svc/request_head.h"
#include "w3svc/request_router.h"

namespace ivl {

namespace asio = boost::asio;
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
constexpr std::size_t kLingerBytes = RequestHeadParser::kMaxBodyBytes;

// The bytes read from the client and not yet used by a request. The socket reads straight into
// it, and the request's texts point into it until the request ends: it moves only between
// requests, when it grows or gives up the bytes of the request that ended.
class ReadBuffer {
 public:
  std::string_view Bytes() const { return {data_.get(), size_}; }
  bool Empty() const { return size_ == 0; }
  // Room for at least `least` bytes after the bytes held.
  std::span<char> Room(std::size_t least) {
    if (capacity_ - size_ < least) {
      const std::size_t capacity = std::max(capacity_ * 2, size_ + least);
      auto data = std::make_unique_for_overwrite<char[]>(capacity);
      if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
      data_ = std::move(data);
      capacity_ = capacity;
    }
    return {data_.get() + size_, capacity_ - size_};
  }
  // `bytes` were read into the room.
  void Grow(std::size_t bytes) { size_ += bytes; }
  // The first `bytes` are used: what follows them (a pipelined request) moves to the front.
  void Consume(std::size_t bytes) {
    bytes = std::min(bytes, size_);
    if (bytes < size_) std::memmove(data_.get(), data_.get() + bytes, size_ - bytes);
    size_ -= bytes;
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

enum class HeadResult {
  Ok,
  NeedMore,
  Closed,
  TimedOut,
  TooLarge,
  LineTooLong,
  Malformed,
  VersionNotSupported,
  BodyTooLarge
};

// The host's answer to a head it refuses.
unsigned RefusalStatus(HeadResult head) {
  switch (head) {
    case HeadResult::TimedOut: return 408;
    case HeadResult::TooLarge: return 431;
    case HeadResult::LineTooLong: return 414;
    case HeadResult::VersionNotSupported: return 505;
    case HeadResult::BodyTooLarge: return 413;
    default: return 400;
  }
}
enum class Progress { Done, Blocked, Failed };

std::chrono::seconds WriteTimeout(const HostSettings& s, std::uint64_t bytes) {
  return kWriteBase + std::chrono::seconds(bytes / std::max<std::size_t>(1, s.minFileBytesPerSec));
}

// The state of one connection, worked by plain calls from the one coroutine of the connection
// (ServeConnection): reading a head, routing it, sending the answer, closing. Each step goes as far
// as the socket allows at once and says when the coroutine has to wait for the client.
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
  asio::mutable_buffer ReadRoom() {
    std::span<char> room = buffer_.Room(kReadChunk);
    return asio::buffer(room.data(), room.size());
  }

  // Queues the answer to a head (an error page for a bad one); false when the connection ends
  // after it.
  bool Answer(HeadResult head);
  // Sends what is queued, as far as the socket takes it now.
  Progress Send();
  // While blocked before the file: the bytes still to send, and how many went out after a wait.
  std::array<asio::const_buffer, 3> Unsent() const;
  void Sent(std::size_t bytes);
  bool SendingFile() const { return exchange_.piece == exchange_.reply.pieces.size(); }
  void EndRequest();

  // After the last answer: true when the client's unsent or unread bytes must be waited out
  // before the close (the sending side is ended then); Drain reads them away.
  bool BeginLinger();
  Progress Drain();
  void Drained(std::size_t bytes) { lingerBytes_ += bytes; }
  asio::mutable_buffer DrainRoom() { return asio::buffer(chunk_); }

  // The socket for waiting: handed to asio on first use (it then watches the descriptor).
  tcp::socket& Socket();
  // Before a wait: arms the timer should the deadline need it. After it: whether the deadline
  // passed while waiting.
  void BeforeWait();
  bool TimedOut() const { return timedOut_; }
  void SetSendDeadline();
  void Close();

 private:
  // One request on the connection, from its head to its last byte sent: replaced whole by the
  // next one, so nothing of it is carried over by mistake.
  struct Exchange {
    Reply reply;
    std::size_t piece = 0;  // the first of the reply's pieces not wholly sent
    off_t fileOffset = 0;
    bool unread = false;        // the request left bytes of the client unread
    bool clientCloses = false;  // the client said it sends no further request
    // While the answer waits for the client: its deadlines, and what was left at the last wait.
    Clock::time_point answerDeadline = Clock::time_point::max();
    Clock::time_point progressDeadline = Clock::time_point::max();
    std::uint64_t leftAtWait = UINT64_MAX;
  };

  HeadResult Parse();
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
  ReadBuffer buffer_;
  std::array<char, kReadChunk> chunk_;  // what is read away before the close
  RequestHeadParser parser_;
  bool headLimitSet_ = false;
  RequestRouter router_;
  Exchange exchange_;
  bool noDelay_ = false;
  bool held_ = false;  // the last answer's bytes were held back (MSG_MORE) to leave with the FIN
  std::size_t lingerBytes_ = 0;
};

Session::Session(AcceptedConnection connection, const WorkerContext& context,
                 asio::any_io_executor executor)
    : fd_(std::move(connection.fd)),
      family_(connection.local.ss_family),
      executor_(std::move(executor)),
      context_(context),
      settings_(context.config.settings),
      parser_(settings_.maxRequestBytes),
      router_(context.config, context.filters, context.folders, connection.local,
              connection.remote) {
  tracked_.emplace(context.tracker, fd_.Get());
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
  if (!buffer_.Empty()) {
    switch (parser_.Parse(buffer_.Bytes())) {
      case RequestHeadParser::Status::Complete: return HeadResult::Ok;
      case RequestHeadParser::Status::TooLarge: return HeadResult::TooLarge;
      case RequestHeadParser::Status::LineTooLong: return HeadResult::LineTooLong;
      case RequestHeadParser::Status::Malformed: return HeadResult::Malformed;
      case RequestHeadParser::Status::VersionNotSupported: return HeadResult::VersionNotSupported;
      case RequestHeadParser::Status::BodyTooLarge: return HeadResult::BodyTooLarge;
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
    std::span<char> room = buffer_.Room(kReadChunk);
    ssize_t n = ::recv(Fd(), room.data(), room.size(), 0);
    if (n > 0) return Received(static_cast<std::size_t>(n));
    if (n == 0) return HeadResult::Closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return HeadResult::NeedMore;
    return HeadResult::Closed;
  }
}

HeadResult Session::AfterWait(const boost::system::error_code& ec, std::size_t bytes) {
  if (timedOut_) return buffer_.Empty() ? HeadResult::Closed : HeadResult::TimedOut;
  if (ec) return HeadResult::Closed;
  return Received(bytes);
}

HeadResult Session::Received(std::size_t bytes) {
  if (bytes == 0) return HeadResult::Closed;
  buffer_.Grow(bytes);
  return Parse();
}

bool Session::Answer(HeadResult head) {
  if (head != HeadResult::Ok) {
    // The client may still be sending what was refused.
    exchange_ = Exchange{.reply = router_.Refuse(RefusalStatus(head)), .unread = true};
    return false;
  }
  const RequestHead& req = parser_.Head();
  // A body is never read: the connection ends after the answer instead.
  const bool unread = parser_.HasBody();
  exchange_ = Exchange{.reply = router_.Route(req, parser_.RawHead(buffer_.Bytes()),
                                              req.keep_alive() && !unread && !Stopping()),
                       .unread = unread,
                       .clientCloses = !req.keep_alive()};
  const bool keepAlive = exchange_.reply.keepAlive;
  if (keepAlive && !noDelay_) {
    // Answers on a kept connection must not wait for the client's acknowledgement of the last
    // one; a closing connection pushes its last bytes out with its close.
    int on = 1;
    ::setsockopt(Fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    noDelay_ = true;
  }
  return keepAlive;
}

void Session::EndRequest() {
  router_.EndRequest();  // its views into the head go first
  const std::size_t used = parser_.HeadBytes();
  parser_.Reset();
  buffer_.Consume(used);
  exchange_.reply.file.Reset();  // not held open while the connection waits for the next request
}

std::array<asio::const_buffer, 3> Session::Unsent() const {
  const auto& pieces = exchange_.reply.pieces;
  std::array<asio::const_buffer, 3> buffers;
  for (std::size_t i = exchange_.piece; i < pieces.size(); ++i)
    buffers[i] = asio::buffer(pieces[i].data(), pieces[i].size());
  return buffers;
}

void Session::Sent(std::size_t bytes) {
  auto& pieces = exchange_.reply.pieces;
  for (std::size_t& at = exchange_.piece; at < pieces.size(); ++at) {
    std::string_view& piece = pieces[at];
    if (bytes < piece.size()) {
      piece.remove_prefix(bytes);
      return;
    }
    bytes -= piece.size();
    piece = {};
  }
}

Progress Session::Send() {
  Exchange& x = exchange_;
  auto& pieces = x.reply.pieces;
  const UniqueFd& file = x.reply.file;
  // Most answers fit the socket's buffer and go out at once, in one call, without a timer.
  while (x.piece < pieces.size()) {
    std::array<iovec, 3> parts;
    std::size_t count = 0;
    for (std::size_t i = x.piece; i < pieces.size(); ++i) {
      if (pieces[i].empty()) continue;
      parts[count++] = {const_cast<char*>(pieces[i].data()), pieces[i].size()};
    }
    if (count == 0) {
      x.piece = pieces.size();
      break;
    }
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = count;
    int flags = MSG_NOSIGNAL;
    // The connection ends after this answer: its last bytes are held back and leave with the
    // FIN, one segment less per connection.
    if (!x.reply.keepAlive && !file.Valid()) {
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
  const std::uint64_t size = x.reply.fileSize;
  while (file.Valid() && static_cast<std::uint64_t>(x.fileOffset) < size) {
    ssize_t n = ::sendfile(Fd(), file.Get(), &x.fileOffset,
                           size - static_cast<std::uint64_t>(x.fileOffset));
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::Blocked;
    return Progress::Failed;  // an error, or the file shrank: the promised length cannot be kept
  }
  return Progress::Done;
}

void Session::SetSendDeadline() {
  // Before each wait of an answer: the whole of it has the time its size asks for at the
  // slowest rate allowed, counted from its first wait, and every wait the send timeout from the
  // last bytes that went out.
  Exchange& x = exchange_;
  std::uint64_t left = x.reply.fileSize - static_cast<std::uint64_t>(x.fileOffset);
  for (std::size_t i = x.piece; i < x.reply.pieces.size(); ++i) left += x.reply.pieces[i].size();
  const Clock::time_point now = Clock::now();
  if (x.answerDeadline == Clock::time_point::max())
    x.answerDeadline = now + WriteTimeout(settings_, left);
  if (left != x.leftAtWait) {
    x.leftAtWait = left;
    x.progressDeadline = now + settings_.sendTimeout;
  }
  deadline_ = std::min(x.answerDeadline, x.progressDeadline);
}

bool Session::BeginLinger() {
  if (!exchange_.unread && buffer_.Empty()) {
    // A close with bytes of the client unread resets the connection and drops what was held
    // back: unless the client said it sends nothing more, the answer leaves with the FIN now.
    if (held_ && !exchange_.clientCloses) ::shutdown(Fd(), SHUT_WR);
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
          s.DrainRoom(), asio::redirect_error(asio::use_awaitable, ec));
      if (ec || n == 0 || s.TimedOut()) break;
      s.Drained(n);
    }
  }
}

}  // namespace ivl
