// The host's own answers: error pages (its 404 page among them) and the common header fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ivl {

inline constexpr const char* kServerSoftware = "w3svc/1.0";

// What a response head says. Every head the host sends is written by AppendResponseHead, the
// file's 200 and the host's pages alike.
struct ResponseHead {
  unsigned status = 200;
  unsigned version = 11;  // 10 or 11, as the request's
  bool keepAlive = false;
  std::string_view contentType = "text/html";
  std::uint64_t contentLength = 0;
  long long lastModified = -1;  // Unix seconds; below 0: no Last-Modified
  std::string_view location{};  // 301
  std::string_view allow{};     // 405
};

// The status line and the fields (Server, Date, Content-Type, Last-Modified, Content-Length,
// Location, Allow, Connection as needed) and the empty line, appended to `out`; nothing is
// allocated beyond out's growth.
void AppendResponseHead(const ResponseHead& head, std::string& out);

// An HTML page of the host for head.status ("404 Not Found" ...), its head and, unless headOnly
// (HEAD keeps the page's Content-Length), its body, appended to `out`.
void AppendErrorPage(ResponseHead head, bool headOnly, std::string& out);

// The current time as an HTTP date; formatted once a second per thread.
const std::string& HttpDateNow();
std::string HttpDate(long long unixSeconds);
// The same into `out` (at least 32 bytes), without allocating; the text.
std::string_view HttpDate(long long unixSeconds, char* out);

}  // namespace ivl
