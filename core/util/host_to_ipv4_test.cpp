/*
 * Checks that numeric IPv4 texts come back unchanged, that an empty name gives an empty string,
 * and that "localhost" gives an address starting with "127.".
 */
#include "core/util/host_to_ipv4.h"

#include <gtest/gtest.h>

namespace ivl {
namespace {

TEST(HostToIPv4, Table) {
  const struct {
    const char* host;
    const char* address;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"10.1.2.254", "10.1.2.254"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HostToIPv4(c.host), c.address) << c.host;
}

TEST(HostToIPv4, LocalhostIsLoopback) {
  const std::string address = HostToIPv4("localhost");
  EXPECT_EQ(address.rfind("127.", 0), 0u) << address;
}

}  // namespace
}  // namespace ivl
