// The head of one request as it arrives on a connection: parsed with Beast into header fields
// that live in the parser's own arena, and what the steps of a request take from it. Fed bytes,
// no socket and no coroutine, so it can be built and tried apart from the session.
#pragma once

#include <array>
#include <cstddef>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>

#include "w3svc/request_info.h"

namespace ivl {

using HeadFields = boost::beast::http::basic_fields<std::pmr::polymorphic_allocator<char>>;
using RequestHead = boost::beast::http::request<boost::beast::http::empty_body, HeadFields>;

class RequestHeadParser {
 public:
  enum class Status {
    Complete,
    NeedMore,
    TooLarge,     // the head is longer than the limit
    LineTooLong,  // its request line alone is
    Malformed,
    VersionNotSupported,  // HTTP/2 and later: a head of another syntax
    BodyTooLarge          // its Content-Length is above kMaxBodyBytes
  };

  // The body a request may announce. The host reads none: the connection ends after the answer,
  // and the client's bytes are read away before the close up to this much, so that the close
  // does not reset the connection before the client read the answer.
  static constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 20;

  // A head of more than maxBytes is TooLarge (LineTooLong when its request line is), and so is
  // a header field of 64 KB or more.
  explicit RequestHeadParser(std::size_t maxBytes);
  RequestHeadParser(const RequestHeadParser&) = delete;
  RequestHeadParser& operator=(const RequestHeadParser&) = delete;

  // Every byte received so far from the first byte of this request, the earlier ones again with
  // the new ones after them. After Complete, Head() and HeadBytes() describe the request. A head
  // whose body has no length that can be told (a Transfer-Encoding not ending in chunked) is
  // Malformed, and so is one with a field line folded over several lines (RFC 9112, 5.2: the
  // parsed value would join what the raw head keeps apart), and bytes that cannot begin a request
  // line are Malformed at once. Empty lines before the request line are passed over, and a later
  // minor version of HTTP/1 is read as HTTP/1.1 (RFC 9112, 2.2 and 2.3).
  Status Parse(std::string_view received);

  const RequestHead& Head() const { return parser_->get(); }
  // The bytes of the request, empty lines before it included.
  std::size_t HeadBytes() const { return used_; }
  // The head itself within `received`, from its request line to its empty line.
  std::string_view RawHead(std::string_view received) const {
    return received.substr(start_, used_ - start_);
  }
  // A body follows the head (chunked, or a Content-Length above 0).
  bool HasBody() const;

  // Ready for the next request on the connection; the fields of the last one are gone.
  void Reset();

 private:
  bool BodyFramed() const;
  Status TooLarge(std::string_view head) const;
  // What the limit leaves for the head after the empty lines before it.
  std::size_t Room() const { return start_ < maxBytes_ ? maxBytes_ - start_ : 0; }

  using Parser = boost::beast::http::request_parser<boost::beast::http::empty_body,
                                                    std::pmr::polymorphic_allocator<char>>;

  std::size_t maxBytes_;
  std::size_t start_ = 0;  // where the request line begins, after empty lines
  std::size_t used_ = 0;
  std::string newer_;                   // a head of a later HTTP/1 minor version, read as HTTP/1.1
  std::array<char, 8192> arenaBuffer_;  // a usual head's fields need no allocation
  std::pmr::monotonic_buffer_resource arena_;
  std::optional<Parser> parser_;
};

// Points the request's own texts of `info` into a complete head (method, target, version, the
// raw header lines of ALL_RAW, the fields in order, the server name; localIp must be set) and
// answers the host the request names (without its port; may be empty). The views live as long as
// `head` and `rawHead`: for the session, until the request ends. Nothing when the request must be
// refused with 400: a bad target, or a Host field missing where required, repeated or malformed.
// Nothing is copied but the target of an absolute form without a path; a usual request allocates
// nothing.
std::optional<std::string_view> DescribeRequest(const RequestHead& head, std::string_view rawHead,
                                                RequestInfo& info);

}  // namespace ivl
