#include "w3svc/listen_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/errno_text.h"
#include "base/exceptions.h"

namespace ivl {

namespace {

constexpr int kBacklog = 511;

UniqueFd BindOne(const ListenEndpoint& e) {
  sockaddr_storage storage{};
  socklen_t len = 0;
  int family = AF_INET;
  if (e.ip.find(':') != std::string::npos) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&storage);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(e.port);
    if (::inet_pton(AF_INET6, e.ip.c_str(), &a6->sin6_addr) != 1)
      throw Exception("Invalid address " + e.ip);
    family = AF_INET6;
    len = sizeof(sockaddr_in6);
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&storage);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(e.port);
    if (e.ip.empty()) {
      a4->sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (::inet_pton(AF_INET, e.ip.c_str(), &a4->sin_addr) != 1) {
      throw Exception("Invalid address " + e.ip);
    }
    len = sizeof(sockaddr_in);
  }
  // Non-blocking: the workers accept in their event loops, until the queue is empty.
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.Valid()) throw Exception(std::string("Cannot create a socket: ") + ErrnoText(errno));
  // SO_REUSEADDR only lets a restarted host bind over connections in TIME_WAIT; it never lets
  // a second socket listen beside ours. No SO_REUSEPORT: with it, any program of the same user
  // could join the port and take a share of the connections.
  int on = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // A connection is handed over once its first bytes are there: a worker then reads the request
  // at once instead of watching the new socket for it (a registration, a wait and two reads
  // more). A client that sends nothing is handed over after about a second anyway, and the idle
  // limit runs from then.
  int deferSeconds = 1;
  ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds);
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&storage), len) != 0 ||
      ::listen(fd.Get(), kBacklog) != 0) {
    throw Exception("Cannot listen on " + EndpointText(e) + ": " + ErrnoText(errno));
  }
  return fd;
}

}  // namespace

std::string EndpointText(const ListenEndpoint& e) {
  std::string ip = e.ip.empty()                          ? std::string("*")
                   : e.ip.find(':') != std::string::npos ? "[" + e.ip + "]"
                                                         : e.ip;
  return ip + ":" + std::to_string(e.port);
}

std::vector<ListenEndpoint> ListenEndpoints(const WebConfig& config) {
  std::vector<ListenEndpoint> result;
  std::vector<uint16_t> everyAddress;
  for (const SiteConfig& site : config.sites) {
    for (const Binding& b : site.bindings) {
      if (b.ip.empty() &&
          std::find(everyAddress.begin(), everyAddress.end(), b.port) == everyAddress.end()) {
        everyAddress.push_back(b.port);
      }
    }
  }
  for (const SiteConfig& site : config.sites) {
    for (const Binding& b : site.bindings) {
      bool wildcard =
          std::find(everyAddress.begin(), everyAddress.end(), b.port) != everyAddress.end();
      ListenEndpoint e{wildcard ? std::string() : b.ip, b.port};
      bool known = std::any_of(result.begin(), result.end(), [&](const ListenEndpoint& r) {
        return r.ip == e.ip && r.port == e.port;
      });
      if (!known) result.push_back(e);
    }
  }
  return result;
}

ListenSockets::ListenSockets(const std::vector<ListenEndpoint>& endpoints) : endpoints_(endpoints) {
  for (const ListenEndpoint& e : endpoints_) sockets_.push_back(BindOne(e));
}

std::vector<int> ListenSockets::Descriptors() const {
  std::vector<int> fds;
  for (const UniqueFd& fd : sockets_) fds.push_back(fd.Get());
  return fds;
}

}  // namespace ivl
