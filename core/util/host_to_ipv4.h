// Host name resolution to a dotted IPv4 text.
#pragma once

#include <string>
#include <string_view>

namespace ivl {

// The first IPv4 address the resolver gives for Host, as "a.b.c.d"; "" when it does not resolve.
std::string HostToIPv4(std::string_view host);

}  // namespace ivl
