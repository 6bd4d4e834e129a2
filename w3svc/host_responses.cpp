/*
 * Writes the host's response heads and error pages and formats HTTP dates. AppendResponseHead is
 * the one writer of the status line and fields; it takes Date from HttpDateNow and Last-Modified
 * from HttpDate. AppendErrorPage counts its page, fills a copy of the head and passes it on. The
 * date functions keep a thread_local copy of the last second formatted, so a repeated second skips
 * gmtime_r and strftime.
 */
#include "w3svc/host_responses.h"

#include <charconv>
#include <cstring>
#include <ctime>
#include <ostream>  // for Beast's status header

#include <boost/beast/http/status.hpp>

namespace ivl {

namespace http = boost::beast::http;

namespace {

std::string_view Explanation(unsigned status) {
  switch (status) {
    case 400: return "The request could not be understood by the server.";
    case 403: return "You do not have permission to view this page.";
    case 404:
      return "The page you are looking for might have been removed, had its name changed, or is "
             "temporarily unavailable.";
    case 405:
      return "The page you are looking for cannot be displayed because the method is not allowed.";
    case 408: return "The server timed out waiting for the request.";
    case 413: return "The request announces more content than the server takes.";
    case 414: return "The request line is too long.";
    case 431: return "The request header fields are too large.";
    case 500: return "The server encountered an internal error.";
    case 503: return "The service is unavailable.";
    case 505: return "The HTTP version of the request is not supported.";
    // Any status without its own text gets this one.
    default: return "The request could not be completed.";
  }
}

// The reason phrase of the status line.
std::string_view Reason(unsigned status) {
  if (status == 431) return "Request Header Fields Too Large";
  if (status == 413) return "Content Too Large";  // RFC 9110's name
  // All other reason phrases come from Beast's table.
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  return {reason.data(), reason.size()};
}

void AppendNumber(std::uint64_t value, std::string& out) {
  // 24 bytes hold the 20 digits of the largest uint64_t.
  char text[24];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  (void)ec;
  out.append(text, static_cast<std::size_t>(end - text));
}

}  // namespace

std::string_view HttpDate(long long unixSeconds, char* out) {
  // Responses of a thread mostly name the same second (a file's mtime, or now) again and again.
  thread_local long long lastSeconds = 0;
  thread_local char lastText[32];
  thread_local size_t lastLength = 0;
  // lastLength 0 forces the first call to format, even when it asks for second 0, the value
  // lastSeconds starts at. Example: 784111777 gives the 29 bytes "Sun, 06 Nov 1994 08:49:37 GMT",
  // kept until another second is asked.
  if (unixSeconds != lastSeconds || lastLength == 0) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    lastLength = std::strftime(lastText, sizeof lastText, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    lastSeconds = unixSeconds;
  }
  // The copy lets the caller keep the text after a later call replaces lastText.
  std::memcpy(out, lastText, lastLength);
  return std::string_view(out, lastLength);
}

std::string HttpDate(long long unixSeconds) {
  char text[32];
  return std::string(HttpDate(unixSeconds, text));
}

const std::string& HttpDateNow() {
  thread_local std::time_t last = 0;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != last) {
    // Into the capacity the text already has: a new second allocates nothing.
    char buffer[32];
    last = now;
    text.assign(HttpDate(now, buffer));
  }
  return text;
}

void AppendResponseHead(const ResponseHead& head, std::string& out) {
  // Any version but 10 is written as HTTP/1.1.
  out.append(head.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  AppendNumber(head.status, out);
  out.append(" ").append(Reason(head.status));
  out.append("\r\nServer: ").append(kServerSoftware);
  out.append("\r\nDate: ").append(HttpDateNow());
  out.append("\r\nContent-Type: ").append(head.contentType);
  // A negative lastModified, the default, leaves the field out.
  if (head.lastModified >= 0) {
    char modified[32];
    out.append("\r\nLast-Modified: ").append(HttpDate(head.lastModified, modified));
  }
  out.append("\r\nContent-Length: ");
  AppendNumber(head.contentLength, out);
  // An empty location or allow leaves its field out.
  if (!head.location.empty()) out.append("\r\nLocation: ").append(head.location);
  if (!head.allow.empty()) out.append("\r\nAllow: ").append(head.allow);
  // HTTP/1.1 keeps a connection unless told, HTTP/1.0 closes it unless told.
  if (head.version >= 11 && !head.keepAlive) out.append("\r\nConnection: close");
  if (head.version == 10 && head.keepAlive) out.append("\r\nConnection: keep-alive");
  // The empty line ends the head; the body, if any, follows directly.
  out.append("\r\n\r\n");
}

// head is taken by value, so contentType and contentLength are set on the copy, not on the
// caller's head.
void AppendErrorPage(ResponseHead head, bool headOnly, std::string& out) {
  const std::string_view reason = Reason(head.status);
  const std::string_view explanation = Explanation(head.status);
  char status[8];
  auto [end, ec] = std::to_chars(status, status + sizeof status, head.status);
  (void)ec;
  const std::string_view code(status, static_cast<std::size_t>(end - status));
  const std::string_view parts[] = {"<!DOCTYPE html>\r\n<html><head><title>",
                                    code,
                                    " ",
                                    reason,
                                    "</title></head>\r\n<body><h1>",
                                    code,
                                    " ",
                                    reason,
                                    "</h1>\r\n<p>",
                                    explanation,
                                    "</p>\r\n<hr><p>",
                                    kServerSoftware,
                                    "</p></body></html>\r\n"};
  head.contentType = "text/html";
  head.contentLength = 0;
  // The length is summed before the head is written, so HEAD, which stops after the head, still
  // gives the page's Content-Length. Example: 404 puts "404 Not Found" in both title and h1.
  for (std::string_view part : parts) head.contentLength += part.size();
  AppendResponseHead(head, out);
  if (headOnly) return;
  for (std::string_view part : parts) out.append(part);
}

}  // namespace ivl
