#include "w3svc/request_head.h"

#include <cstdint>
#include <stdexcept>
#include <tuple>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "w3svc/url_map.h"
#include "w3svc/web_config.h"

namespace ivl {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// RFC 9110, 5.6.2: the characters of a token, which a method is.
bool TokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Whether bytes can still become a request line: a method token, then a space. Told at once,
// without waiting for a line end that, after a TLS hello say, may come only much later.
bool CanBeRequestLine(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == ' ') return i > 0;
    if (!TokenChar(bytes[i])) return false;
  }
  return true;
}

// RFC 9112, 5.2: a line that begins with a space or a tab continues the field line before it
// (obs-fold). The parser joins the two into one value while the raw head keeps the line break, so
// a rule on either would see another request: such a head is refused, as the RFC allows.
bool HasFoldedLine(std::string_view head) {
  for (std::size_t at = head.find('\n'); at != std::string_view::npos && at + 1 < head.size();
       at = head.find('\n', at + 1)) {
    if (head[at + 1] == ' ' || head[at + 1] == '\t') return true;
  }
  return false;
}

}  // namespace

RequestHeadParser::RequestHeadParser(std::size_t maxBytes)
    : maxBytes_(maxBytes), arena_(arenaBuffer_.data(), arenaBuffer_.size()) {
  Reset();
}

void RequestHeadParser::Reset() {
  parser_.reset();
  arena_.release();
  start_ = 0;
  used_ = 0;
  parser_.emplace(std::piecewise_construct, std::make_tuple(),
                  std::make_tuple(std::pmr::polymorphic_allocator<char>(&arena_)));
  parser_->header_limit(static_cast<std::uint32_t>(maxBytes_));
  parser_->body_limit(std::uint64_t{kMaxBodyBytes});
}

RequestHeadParser::Status RequestHeadParser::Parse(std::string_view received) {
  if (used_ == start_) {
    // Empty lines before a request line are passed over; they count towards the limit.
    while (start_ < received.size()) {
      if (received[start_] == '\n') {
        ++start_;
      } else if (received.substr(start_, 2) == "\r\n") {
        start_ += 2;
      } else if (received.substr(start_) == "\r") {
        used_ = start_;
        return Status::NeedMore;  // the end of an empty line may follow
      } else {
        break;
      }
    }
    used_ = start_;
  }
  if (used_ < received.size()) {
    std::string_view head = received.substr(used_);
    // Nothing of the head is taken before it is whole: its request line is looked at first.
    std::size_t newerAt = std::string_view::npos;
    if (used_ == start_) {
      if (!CanBeRequestLine(head.substr(0, head.find('\n')))) return Status::Malformed;
      const std::size_t lineEnd = head.find('\n');
      // Not before its line end: the parser would judge a version it cannot read whole yet.
      if (lineEnd == std::string_view::npos)
        return head.size() > Room() ? Status::LineTooLong : Status::NeedMore;
      std::string_view line = head.substr(0, lineEnd);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const std::size_t space = line.rfind(' ');
      const std::string_view version =
          line.substr(space == std::string_view::npos ? line.size() : space + 1);
      auto digit = [](char c) { return c >= '0' && c <= '9'; };
      if (version.size() == 8 && version.substr(0, 5) == "HTTP/" && digit(version[5]) &&
          version[6] == '.' && digit(version[7])) {
        if (version[5] >= '2') return Status::VersionNotSupported;
        if (version[5] == '1' && version[7] >= '2') newerAt = space + 8;
      }
    }
    boost::system::error_code ec;
    try {
      if (newerAt == std::string_view::npos) {
        used_ += parser_->put(asio::buffer(head.data(), head.size()), ec);
      } else {
        // A later minor version of HTTP/1 is read as HTTP/1.1 (the parser knows 1.0 and 1.1).
        newer_.assign(head);
        newer_[newerAt] = '1';
        used_ += parser_->put(asio::buffer(newer_.data(), newer_.size()), ec);
      }
    } catch (const std::length_error&) {
      // The fields keep a name or value in at most 64 KB.
      return Status::TooLarge;
    }
    if (parser_->is_header_done()) {
      if (HasFoldedLine(received.substr(start_, used_ - start_))) return Status::Malformed;
      // With the empty lines before it.
      if (used_ > maxBytes_) return TooLarge(received.substr(start_));
      return BodyFramed() ? Status::Complete : Status::Malformed;
    }
    if (ec && ec != http::error::need_more && HasFoldedLine(received.substr(start_)))
      return Status::Malformed;
    // Told by its request line, which an earlier piece may have given the parser already.
    if (ec == http::error::header_limit) return TooLarge(received.substr(start_));
    if (ec == http::error::body_limit) return Status::BodyTooLarge;
    if (ec && ec != http::error::need_more) return Status::Malformed;
  }
  if (received.size() > maxBytes_) return TooLarge(received.substr(start_));
  return Status::NeedMore;
}

RequestHeadParser::Status RequestHeadParser::TooLarge(std::string_view head) const {
  return head.substr(0, Room()).find('\n') == std::string_view::npos ? Status::LineTooLong
                                                                     : Status::TooLarge;
}

// RFC 9112 (6.1, 6.3): a request with Transfer-Encoding has a body whose length is known only
// when the codings end in chunked, applied once, in HTTP/1.1; Beast sets chunked() just then. Any
// other would have the body taken for the next request, which a proxy in front may frame
// differently: such a head is refused and its connection ends.
bool RequestHeadParser::BodyFramed() const {
  const RequestHead& head = parser_->get();
  if (head.find(http::field::transfer_encoding) == head.end()) return true;
  return head.version() >= 11 && parser_->chunked();
}

bool RequestHeadParser::HasBody() const {
  return parser_->chunked() || (parser_->content_length() && *parser_->content_length() > 0);
}

std::optional<std::string_view> DescribeRequest(const RequestHead& req, std::string_view rawHead,
                                                RequestInfo& info) {
  const unsigned version = req.version();
  // RFC 9112: at most one Host field, and one in every HTTP/1.1 request unless the target is
  // in absolute form, whose authority then names the host (a Host field is ignored).
  RequestTarget target =
      ParseRequestTarget(std::string_view(req.target().data(), req.target().size()));
  const std::size_t hostFields = req.count(http::field::host);
  std::string_view hostField;
  if (auto it = req.find(http::field::host); it != req.end())
    hostField = {it->value().data(), it->value().size()};
  if (!target.valid || hostFields > 1 || (hostFields == 0 && version >= 11 && !target.authority) ||
      !ValidHostField(hostField)) {
    return std::nullopt;
  }
  info.method = {req.method_string().data(), req.method_string().size()};
  if (target.addSlash) {
    info.slashedTarget.assign("/").append(target.originForm);
    info.target = info.slashedTarget;
  } else {
    info.target = target.originForm;
  }
  info.version = version == 10 ? "HTTP/1.0" : "HTTP/1.1";
  info.allRaw = {};
  if (std::size_t lineEnd = rawHead.find("\r\n");
      lineEnd != std::string_view::npos && rawHead.size() >= lineEnd + 4) {
    info.allRaw = rawHead.substr(lineEnd + 2, rawHead.size() - lineEnd - 4);
  }
  info.headers.clear();
  for (const auto& field : req) {
    info.headers.emplace_back(
        std::string_view(field.name_string().data(), field.name_string().size()),
        std::string_view(field.value().data(), field.value().size()));
  }
  std::string_view host = HostWithoutPort(target.authority ? *target.authority : hostField);
  info.serverName = host.empty() ? std::string_view(info.localIp) : host;
  return host;
}

}  // namespace ivl
