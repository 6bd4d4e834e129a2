// The host's own answers: error pages (its 404 page among them) and the common header fields.
#pragma once

#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace ivl {

inline constexpr const char* kServerSoftware = "w3svc/1.0";

// An HTML page for the status ("404 Not Found" ...), with Server, Date, Content-Type and
// Content-Length set; `close` adds "Connection: close".
boost::beast::http::response<boost::beast::http::string_body> ErrorResponse(unsigned status,
                                                                            unsigned version,
                                                                            bool close);

// The current time as an HTTP date; formatted once a second per thread.
const std::string& HttpDateNow();
std::string HttpDate(long long unixSeconds);
// The same into `out` (at least 32 bytes), without allocating; the text.
std::string_view HttpDate(long long unixSeconds, char* out);

}  // namespace ivl
