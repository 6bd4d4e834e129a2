// The listening sockets of the host: one socket per address and port that a site binds, bound by
// the parent without SO_REUSEPORT and inherited by every worker process. No other program can
// then bind the same address and port (it gets "address in use"), and a restarted worker takes
// over the one queue the others share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "w3svc/web_config.h"

namespace ivl {

struct ListenEndpoint {
  std::string ip;  // "" for every address
  uint16_t port = 0;
};

// "127.0.0.1:80", "*:80", "[::1]:80".
std::string EndpointText(const ListenEndpoint& endpoint);

// One endpoint per port and address; a port that some site binds on every address gets only
// the every-address endpoint.
std::vector<ListenEndpoint> ListenEndpoints(const WebConfig& config);

class ListenSockets {
 public:
  // Throws ivl::Exception naming the endpoint and the reason ("Address already in use") when an
  // endpoint cannot be bound.
  explicit ListenSockets(const std::vector<ListenEndpoint>& endpoints);

  // The descriptors every worker serves, one per endpoint.
  std::vector<int> Descriptors() const;

 private:
  std::vector<ListenEndpoint> endpoints_;
  std::vector<UniqueFd> sockets_;
};

}  // namespace ivl
