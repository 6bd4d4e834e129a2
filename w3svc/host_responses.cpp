#include "w3svc/host_responses.h"

#include <cstring>
#include <ctime>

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
    default: return "The request could not be completed.";
  }
}

}  // namespace

std::string_view HttpDate(long long unixSeconds, char* out) {
  // Responses of a thread mostly name the same second (a file's mtime, or now) again and again.
  thread_local long long lastSeconds = 0;
  thread_local char lastText[32];
  thread_local size_t lastLength = 0;
  if (unixSeconds != lastSeconds || lastLength == 0) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    lastLength = std::strftime(lastText, sizeof lastText, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    lastSeconds = unixSeconds;
  }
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

http::response<http::string_body> ErrorResponse(unsigned status, unsigned version, bool close) {
  http::response<http::string_body> res{static_cast<http::status>(status), version};
  std::string reason(http::obsolete_reason(static_cast<http::status>(status)));
  if (status == 431) reason = "Request Header Fields Too Large";
  if (status == 413) reason = "Content Too Large";  // RFC 9110's name
  std::string title = std::to_string(status) + " " + reason;
  res.reason(reason);
  res.set(http::field::server, kServerSoftware);
  res.set(http::field::date, HttpDateNow());
  res.set(http::field::content_type, "text/html");
  res.body() = "<!DOCTYPE html>\r\n<html><head><title>" + title + "</title></head>\r\n<body><h1>" +
               title + "</h1>\r\n<p>" + std::string(Explanation(status)) + "</p>\r\n<hr><p>" +
               std::string(kServerSoftware) + "</p></body></html>\r\n";
  res.keep_alive(!close);
  res.prepare_payload();
  return res;
}

}  // namespace ivl
