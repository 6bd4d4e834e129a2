#include "w3svc/http_session.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/file_posix.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>

#include "core/diag/debug_trace.h"
#include "w3svc/beneath_open.h"
#include "w3svc/host_responses.h"
#include "w3svc/mime_types.h"
#include "w3svc/request_filters.h"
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

// A path under a site folder for a physical path that a filter rewrote; nothing when the new
// path lies under none of the site's folders.
std::optional<MappedUrl> RemapPhysical(const SiteConfig& site, const std::string& physical) {
  for (const VirtualDir& v : site.vdirs) {
    const std::string& root = v.physical;
    if (root == "/" || physical == root ||
        (physical.size() > root.size() && physical.compare(0, root.size(), root) == 0 && physical[root.size()] == '/')) {
      MappedUrl m;
      m.vdir = &v;
      std::string_view rest(physical);
      rest.remove_prefix(std::min(physical.size(), root == "/" ? std::size_t{1} : root.size() + 1));
      m.relative = std::string(rest);
      m.physical = physical;
      return m;
    }
  }
  return std::nullopt;
}

class Session {
 public:
  Session(tcp::socket socket, const WorkerContext& context)
      : stream_(std::move(socket)), context_(context), settings_(context.config.settings) {}

  asio::awaitable<void> Run();

 private:
  asio::awaitable<HeadResult> ReadHead(http::request_parser<http::empty_body>& parser, std::size_t& headBytes);
  asio::awaitable<bool> Handle(const http::request<http::empty_body>& req, std::string_view rawHead, bool& keepAlive);
  asio::awaitable<bool> SendError(unsigned status, unsigned version, bool close);
  asio::awaitable<bool> SendPage(http::response<http::string_body>& res);
  asio::awaitable<bool> SendRaw(const std::string& bytes);
  asio::awaitable<bool> SendFile(const http::request<http::empty_body>& req, RequestInfo& info, const MappedUrl& map,
                                 bool keepAlive);
  template <typename Message>
  asio::awaitable<bool> Send(Message& message, std::uint64_t bytes);
  void Close();

  beast::tcp_stream stream_;
  const WorkerContext& context_;
  const HostSettings& settings_;
  std::string buffer_;  // bytes read and not yet used by a request
  bool headRequest_ = false;  // the answer to HEAD keeps its Content-Length but has no body
  tcp::endpoint local_;
  tcp::endpoint remote_;
};

asio::awaitable<void> Session::Run() {
  boost::system::error_code ec;
  local_ = stream_.socket().local_endpoint(ec);
  if (!ec) remote_ = stream_.socket().remote_endpoint(ec);
  if (ec) co_return;
  TrackedConnection tracked(context_.tracker, stream_.socket().native_handle());
  stream_.socket().set_option(tcp::no_delay(true), ec);

  for (;;) {
    if (context_.tracker.Stopping()) break;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(settings_.maxRequestBytes));
    std::size_t headBytes = 0;
    HeadResult head = co_await ReadHead(parser, headBytes);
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
    const http::request<http::empty_body>& req = parser.get();
    headRequest_ = req.method() == http::verb::head;
    // A body is never read: the connection ends after the answer instead.
    bool hasBody = parser.chunked() || (parser.content_length() && *parser.content_length() > 0);
    bool keepAlive = req.keep_alive() && !hasBody && !context_.tracker.Stopping();
    std::string rawHead = buffer_.substr(0, headBytes);
    buffer_.erase(0, headBytes);
    bool goOn = co_await Handle(req, rawHead, keepAlive);
    if (!goOn || !keepAlive) break;
  }
  Close();
}

void Session::Close() {
  boost::system::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.socket().close(ec);
}

asio::awaitable<HeadResult> Session::ReadHead(http::request_parser<http::empty_body>& parser, std::size_t& headBytes) {
  // The idle limit runs until the first byte of a request, the head limit from then on.
  std::optional<Clock::time_point> headDeadline;
  if (!buffer_.empty()) headDeadline = Clock::now() + settings_.headerWaitTimeout;
  std::size_t used = 0;
  char chunk[kReadChunk];
  asio::steady_timer readTimer(co_await asio::this_coro::executor);
  for (;;) {
    if (used < buffer_.size()) {
      boost::system::error_code ec;
      used += parser.put(asio::buffer(buffer_.data() + used, buffer_.size() - used), ec);
      if (parser.is_header_done()) {
        headBytes = used;
        co_return HeadResult::Ok;
      }
      if (ec == http::error::header_limit) co_return HeadResult::TooLarge;
      if (ec && ec != http::error::need_more) co_return HeadResult::Malformed;
    }
    if (buffer_.size() > settings_.maxRequestBytes) co_return HeadResult::TooLarge;
    // Our own timer rather than the stream's: the stream's would close the socket, and a
    // client that is too slow still gets its 408.
    bool timedOut = false;
    readTimer.expires_at(headDeadline ? *headDeadline : Clock::now() + settings_.connectionTimeout);
    readTimer.async_wait([&timedOut, &socket = stream_.socket()](const boost::system::error_code& ec) {
      if (ec) return;
      timedOut = true;
      boost::system::error_code ignored;
      socket.cancel(ignored);
    });
    boost::system::error_code ec;
    std::size_t n =
        co_await stream_.socket().async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    readTimer.cancel();
    if (timedOut) co_return buffer_.empty() ? HeadResult::Closed : HeadResult::TimedOut;
    if (ec || n == 0) co_return HeadResult::Closed;
    if (!headDeadline) headDeadline = Clock::now() + settings_.headerWaitTimeout;
    buffer_.append(chunk, n);
  }
}

template <typename Message>
asio::awaitable<bool> Session::Send(Message& message, std::uint64_t bytes) {
  stream_.expires_after(WriteTimeout(settings_, bytes));
  boost::system::error_code ec;
  co_await http::async_write(stream_, message, asio::redirect_error(asio::use_awaitable, ec));
  stream_.expires_never();
  co_return !ec;
}

asio::awaitable<bool> Session::SendError(unsigned status, unsigned version, bool close) {
  auto res = ErrorResponse(status, version, close);
  co_return co_await SendPage(res);
}

asio::awaitable<bool> Session::SendPage(http::response<http::string_body>& res) {
  if (headRequest_) res.body().clear();
  co_return co_await Send(res, res.body().size());
}

asio::awaitable<bool> Session::SendRaw(const std::string& bytes) {
  if (bytes.empty()) co_return true;
  stream_.expires_after(WriteTimeout(settings_, bytes.size()));
  boost::system::error_code ec;
  co_await asio::async_write(stream_, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
  stream_.expires_never();
  co_return !ec;
}

// The road of one request: site, preproc-headers notification, URL map and its notification,
// then the file.
asio::awaitable<bool> Session::Handle(const http::request<http::empty_body>& req, std::string_view rawHead,
                                      bool& keepAlive) {
  const unsigned version = req.version();
  // RFC 9112: at most one Host field, and one in every HTTP/1.1 request unless the target is
  // in absolute form, whose authority then names the host (a Host field is ignored).
  RequestTarget target = ParseRequestTarget(std::string_view(req.target().data(), req.target().size()));
  const std::size_t hostFields = req.count(http::field::host);
  std::string_view hostField;
  if (auto it = req.find(http::field::host); it != req.end()) hostField = {it->value().data(), it->value().size()};
  if (!target.valid || hostFields > 1 || (hostFields == 0 && version >= 11 && !target.authority) ||
      !ValidHostField(hostField)) {
    keepAlive = false;
    co_return co_await SendError(400, version, true);
  }
  RequestInfo info;
  info.method = std::string(req.method_string());
  info.target = std::move(target.originForm);
  info.version = version == 10 ? "HTTP/1.0" : "HTTP/1.1";
  if (std::size_t lineEnd = rawHead.find("\r\n"); lineEnd != std::string_view::npos && rawHead.size() >= lineEnd + 4) {
    info.allRaw = std::string(rawHead.substr(lineEnd + 2, rawHead.size() - lineEnd - 4));
  }
  for (const auto& field : req) info.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  info.localIp = local_.address().to_string();
  info.localPort = local_.port();
  info.remoteIp = remote_.address().to_string();
  info.remotePort = remote_.port();
  std::string host = HostWithoutPort(target.authority ? *target.authority : hostField);
  info.serverName = host.empty() ? info.localIp : host;

  info.site = MatchSite(context_.config, info.localIp, info.localPort, host);
  if (!info.site) {
    keepAlive = false;
    co_return co_await SendError(400, version, true);
  }
  const SiteFilterChain& chain = context_.filters.ForSite(info.site->id);
  if (chain.unavailable) {
    keepAlive = false;
    co_return co_await SendError(503, version, true);
  }

  std::optional<std::string> decoded = DecodeUrlPath(TargetPath(info.target));
  info.scriptName = decoded ? *decoded : std::string(TargetPath(info.target));

  RequestFilters filters(chain, info);
  auto afterFilters = [&](FilterOutcome outcome) -> asio::awaitable<std::optional<bool>> {
    std::string out = std::move(info.output);
    info.output.clear();
    bool sent = co_await SendRaw(out);
    if (outcome == FilterOutcome::Continue) {
      if (!sent) co_return false;
      co_return std::nullopt;
    }
    keepAlive = false;
    if (outcome == FilterOutcome::Failed && out.empty() && sent) co_await SendError(500, version, true);
    co_return false;  // after a filter finished the request nothing more is sent
  };

  if (auto stop = co_await afterFilters(filters.PreprocHeaders())) co_return *stop;

  if (!decoded) {
    DebugOut("w3svc: refused URL {}", info.target);
    keepAlive = false;
    co_return co_await SendError(400, version, true);
  }
  std::optional<MappedUrl> map = MapUrl(*info.site, *decoded);
  if (!map) co_return co_await SendError(404, version, !keepAlive);
  info.physicalPath = map->physical;
  std::string physical = map->physical;
  if (auto stop = co_await afterFilters(filters.UrlMap(*decoded, physical))) co_return *stop;
  if (physical != map->physical) {
    std::optional<MappedUrl> remapped = RemapPhysical(*info.site, physical);
    if (!remapped) co_return co_await SendError(403, version, !keepAlive);
    map = std::move(remapped);
    info.physicalPath = physical;
  }

  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    auto res = ErrorResponse(405, version, !keepAlive);
    res.set(http::field::allow, "GET, HEAD");
    co_return co_await SendPage(res);
  }
  co_return co_await SendFile(req, info, *map, keepAlive);
}

asio::awaitable<bool> Session::SendFile(const http::request<http::empty_body>& req, RequestInfo& info,
                                        const MappedUrl& map, bool keepAlive) {
  const unsigned version = req.version();
  const std::string& root = map.vdir->physical;
  std::string relative = map.relative;
  UniqueFd fd = OpenBeneath(root, relative);
  int error = errno;
  struct stat st {};
  if (fd.Valid() && ::fstat(fd.Get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::string_view path = TargetPath(info.target);
    if (path.empty() || path.back() != '/') {
      // A folder is addressed with its trailing slash, so relative links in its page resolve.
      // The location is built from the decoded path with its leading slashes folded: "//host"
      // must not send the browser to another site.
      auto res = ErrorResponse(301, version, !keepAlive);
      std::string location = EncodeUrlPath(info.scriptName);
      if (location.back() != '/') location += '/';
      if (std::string_view query = TargetQuery(info.target); !query.empty()) location += "?" + std::string(query);
      res.set(http::field::location, location);
      co_return co_await SendPage(res);
    }
    fd.Reset();
    error = ENOENT;
    std::string folder = relative.empty() || relative.back() == '/' ? relative : relative + "/";
    for (const std::string& doc : info.site->defaultDocs) {
      fd = OpenBeneath(root, folder + doc);
      error = errno;
      if (fd.Valid() && ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode)) {
        relative = folder + doc;
        break;
      }
      fd.Reset();
    }
    if (!fd.Valid()) co_return co_await SendError(error == ENOENT ? 403 : 404, version, !keepAlive);
  } else if (!fd.Valid() || !S_ISREG(st.st_mode)) {
    if (!fd.Valid() && IsEscapeError(error)) {
      DebugOut("w3svc: refused {} outside {}", relative, root);
      co_return co_await SendError(403, version, !keepAlive);
    }
    co_return co_await SendError(error == EACCES ? 403 : 404, version, !keepAlive);
  }

  const auto size = static_cast<std::uint64_t>(st.st_size);
  auto setCommon = [&](auto& res) {
    res.set(http::field::server, kServerSoftware);
    res.set(http::field::date, HttpDateNow());
    std::string_view type = ContentTypeFor(relative);
    res.set(http::field::content_type, beast::string_view(type.data(), type.size()));
    res.set(http::field::last_modified, HttpDate(st.st_mtim.tv_sec));
    res.keep_alive(keepAlive);
  };
  if (req.method() == http::verb::head) {
    http::response<http::empty_body> res{http::status::ok, version};
    setCommon(res);
    res.content_length(size);
    co_return co_await Send(res, 0);
  }
  beast::file_posix file;
  file.native_handle(fd.Release());
  http::response<http::file_body> res{http::status::ok, version};
  boost::system::error_code ec;
  res.body().reset(std::move(file), ec);
  if (ec) co_return co_await SendError(500, version, true);
  setCommon(res);
  res.content_length(size);
  co_return co_await Send(res, size);
}

}  // namespace

asio::awaitable<void> ServeConnection(tcp::socket socket, const WorkerContext& context) {
  Session session(std::move(socket), context);
  co_await session.Run();
}

}  // namespace ivl
