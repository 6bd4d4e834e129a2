// For tests: small blocking HTTP clients on loopback with time limits (nothing here can hang):
// raw bytes in, whole responses (status, headers, body) out.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "base/unique_fd.h"

namespace ivl::testing {

// A port that was free a moment ago.
uint16_t FreePort();

// A connection to 127.0.0.1:Port; not valid when refused.
UniqueFd Connect(uint16_t port);

bool SendAll(int fd, const std::string& data);

// Reads until the peer closes (true) or `limit` passes (false); `out` gets what came.
bool ReadUntilClosed(int fd, std::string& out,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string raw;
};

// Parses one response at the start of `data` (Content-Length framing, or to the end of data);
// removes it from `data`; false while it is incomplete.
bool TakeResponse(std::string& data, Response& r, bool headRequest = false);

// A keep-alive client: sends requests and reads whole responses, within time limits.
class Client {
 public:
  explicit Client(uint16_t port) : fd_(Connect(port)) {}
  bool Connected() const { return fd_.Valid(); }
  int Fd() const { return fd_.Get(); }

  bool Send(const std::string& bytes) { return SendAll(fd_.Get(), bytes); }

  // One response; status 0 when none came whole within the limit.
  Response Receive(bool headRequest = false,
                   std::chrono::milliseconds limit = std::chrono::seconds(10));

  // True when the server closes the connection (nothing more arrives) within the limit.
  bool ClosedByServer(std::chrono::milliseconds limit = std::chrono::seconds(10));
  const std::string& Pending() const { return pending_; }

 private:
  UniqueFd fd_;
  std::string pending_;
};

// A GET request for Target with a Host header and Extra header lines.
std::string Get(const std::string& target, const std::string& host = "127.0.0.1",
                const std::string& extra = "");

// One request on a new connection; the response.
Response Exchange(uint16_t port, const std::string& request, bool headRequest = false);

// Everything the server sends for `request` until it closes the connection.
std::string RawExchange(uint16_t port, const std::string& request, bool* closed = nullptr);

}  // namespace ivl::testing
