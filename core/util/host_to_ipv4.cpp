/*
 * Resolves a host name through getaddrinfo, restricted to IPv4 stream results, and formats the
 * first IPv4 address in the list as dotted decimal text; any failure gives an empty string.
 */
#include "core/util/host_to_ipv4.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <memory>

namespace ivl {

std::string HostToIPv4(std::string_view host) {
  const std::string name(host);
  // A NUL inside the view would end the C string early, so the name passed on would differ from
  // the one given.
  if (name.empty() || name.find('\0') != std::string::npos) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return {};
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
    const auto* b = reinterpret_cast<const unsigned char*>(&address->sin_addr.s_addr);
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return text;
  }
  return {};
}

}  // namespace ivl
