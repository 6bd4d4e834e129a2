#include "w3svc/host_responses.h"

#include <gtest/gtest.h>

namespace ivl {
namespace {

// The text of a second is remembered per thread; asking again, or for another second in
// between, must still give each its own text.
TEST(HostResponsesTest, HttpDateNamesEachSecond) {
  struct Case {
    long long seconds;
    const char* text;
  };
  const Case cases[] = {
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},  {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},          {784111778, "Sun, 06 Nov 1994 08:49:38 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},  {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {1797206400, "Mon, 14 Dec 2026 00:00:00 GMT"},
  };
  for (const Case& c : cases) {
    char out[32];
    EXPECT_EQ(HttpDate(c.seconds, out), c.text) << c.seconds;
    EXPECT_EQ(HttpDate(c.seconds), c.text) << c.seconds;
  }
}

}  // namespace
}  // namespace ivl
