/*
 * Loopback TCP helpers for tests, with every read bounded by a deadline. Client keeps unparsed
 * bytes in pending_ across Receive calls, and TakeResponse cuts one response at a time from the
 * front, so responses arriving together are handed out in order.
 */
#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <sstream>

namespace ivl::testing {

// Port 0 lets the kernel pick; the socket closes when fd goes, so another process may take the
// port before the test binds it. Returns 0 when bind fails.
uint16_t FreePort() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 0;
  socklen_t len = sizeof addr;
  ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

UniqueFd Connect(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return UniqueFd();
  return fd;
}

bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE ending the test
    // process; the loop resends the rest after a partial send.
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool ReadUntilClosed(int fd, std::string& out, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Recomputed each round, so the limit bounds the whole read, not each poll.
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A reset counts as closed, like an orderly end of stream.
    if (n < 0 && errno == ECONNRESET) return true;
    if (n <= 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

bool TakeResponse(std::string& data, Response& r, bool headRequest) {
  size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  std::istringstream head(data.substr(0, end));
  std::string line;
  std::getline(head, line);
  // In "HTTP/1.1 404 Not Found" characters 9 to 11 are "404"; at least 12 characters guarantees
  // all three are there.
  if (line.rfind("HTTP/1.", 0) != 0 || line.size() < 12) return false;
  r.status = std::stoi(line.substr(9, 3));
  r.headers.clear();
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // Lower-cased so lookups such as "content-length" match any spelling; a repeated name keeps
    // its last value.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t v = line.find_first_not_of(' ', colon + 1);
    r.headers[name] = v == std::string::npos ? "" : line.substr(v);
  }
  size_t length = 0;
  // A HEAD answer carries Content-Length with no body, so its length stays 0, as it does when the
  // header is absent.
  if (!headRequest && r.headers.count("content-length"))
    length = std::stoul(r.headers["content-length"]);
  // Example: a head ending at index 40 with Content-Length 5 needs 49 bytes; with fewer, data is
  // left untouched.
  if (data.size() < end + 4 + length) return false;
  r.body = data.substr(end + 4, length);
  r.raw = data.substr(0, end + 4 + length);
  // Only this response is removed, leaving the bytes of a following one for the next call.
  data.erase(0, end + 4 + length);
  return true;
}

Response Client::Receive(bool headRequest, std::chrono::milliseconds limit) {
  Response r;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  while (!TakeResponse(pending_, r, headRequest)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Response{};
    pollfd p{fd_.Get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::recv(fd_.Get(), buf, sizeof buf, 0);
    if (n <= 0) return Response{};
    pending_.append(buf, static_cast<size_t>(n));
  }
  return r;
}

bool Client::ClosedByServer(std::chrono::milliseconds limit) {
  std::string rest;
  bool closed = ReadUntilClosed(fd_.Get(), rest, limit);
  pending_ += rest;
  // Bytes that arrive before the close make this false; they stay in pending_.
  return closed && pending_.empty();
}

std::string Get(const std::string& target, const std::string& host, const std::string& extra) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
}

Response Exchange(uint16_t port, const std::string& request, bool headRequest) {
  Client c(port);
  if (!c.Connected() || !c.Send(request)) return Response{};
  return c.Receive(headRequest);
}

std::string RawExchange(uint16_t port, const std::string& request, bool* closed) {
  UniqueFd fd = Connect(port);
  std::string out;
  if (!fd.Valid()) return out;
  SendAll(fd.Get(), request);
  ::shutdown(fd.Get(), SHUT_WR);
  bool c = ReadUntilClosed(fd.Get(), out);
  if (closed) *closed = c;
  return out;
}

}  // namespace ivl::testing
