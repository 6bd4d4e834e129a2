// The listening sockets of the host: for each address and port that a site binds, one socket per
// worker process, all bound to the same port with SO_REUSEPORT so the kernel spreads the
// connections over the workers. The parent keeps them, so a restarted worker takes over the
// queue of the one it replaces.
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

// One endpoint per port and address; a port that some site binds on every address gets only
// the every-address endpoint.
std::vector<ListenEndpoint> ListenEndpoints(const WebConfig& config);

class ListenSockets {
 public:
  // Throws ivl::Exception with the reason when an endpoint cannot be bound.
  ListenSockets(const std::vector<ListenEndpoint>& endpoints, int workers);

  // The descriptors that worker `index` serves, one per endpoint.
  std::vector<int> ForWorker(int index) const;
  const std::vector<ListenEndpoint>& Endpoints() const { return endpoints_; }

 private:
  std::vector<ListenEndpoint> endpoints_;
  std::vector<std::vector<UniqueFd>> sockets_;  // [worker][endpoint]
};

}  // namespace ivl
