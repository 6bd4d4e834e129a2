#include "w3svc/host_responses.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/case_name.h"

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

// Every head the host sends comes from one writer: the status line, then the fields in one
// order, each only where the answer has it, and Connection only where the version's default
// does not say it already.
struct HeadCase {
  const char* name;
  ResponseHead head;
  const char* statusLine;
  const char* fields;  // after Date
};

class ResponseHeadTest : public ::testing::TestWithParam<HeadCase> {};

TEST_P(ResponseHeadTest, WritesTheFieldsInOrder) {
  const HeadCase& c = GetParam();
  std::string out = "kept";
  AppendResponseHead(c.head, out);
  const std::size_t date = out.find("\r\nDate: ");
  ASSERT_NE(date, std::string::npos) << out;
  EXPECT_EQ(out.substr(0, date), std::string("kept") + c.statusLine + "\r\nServer: w3svc/1.0");
  EXPECT_EQ(out.substr(out.find("\r\n", date + 2)), c.fields);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, ResponseHeadTest,
    ::testing::Values(
        HeadCase{"FileKeptAlive",
                 {.status = 200,
                  .version = 11,
                  .keepAlive = true,
                  .contentType = "image/png",
                  .contentLength = 1024,
                  .lastModified = 784111777},
                 "HTTP/1.1 200 OK",
                 "\r\nContent-Type: image/png\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 "
                 "GMT\r\nContent-Length: 1024\r\n\r\n"},
        HeadCase{"FileClosedHttp11",
                 {.status = 200, .version = 11, .keepAlive = false, .contentLength = 0},
                 "HTTP/1.1 200 OK",
                 "\r\nContent-Type: text/html\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        HeadCase{"KeptAliveHttp10",
                 {.status = 404, .version = 10, .keepAlive = true, .contentLength = 7},
                 "HTTP/1.0 404 Not Found",
                 "\r\nContent-Type: text/html\r\nContent-Length: 7\r\nConnection: "
                 "keep-alive\r\n\r\n"},
        HeadCase{"ClosedHttp10SaysNothing",
                 {.status = 400, .version = 10, .keepAlive = false, .contentLength = 7},
                 "HTTP/1.0 400 Bad Request",
                 "\r\nContent-Type: text/html\r\nContent-Length: 7\r\n\r\n"},
        HeadCase{"RedirectHasLocation",
                 {.status = 301, .keepAlive = true, .location = "/a/?b"},
                 "HTTP/1.1 301 Moved Permanently",
                 "\r\nContent-Type: text/html\r\nContent-Length: 0\r\nLocation: /a/?b\r\n\r\n"},
        HeadCase{"MethodNotAllowedHasAllow",
                 {.status = 405, .keepAlive = false, .allow = "GET, HEAD"},
                 "HTTP/1.1 405 Method Not Allowed",
                 "\r\nContent-Type: text/html\r\nContent-Length: 0\r\nAllow: GET, "
                 "HEAD\r\nConnection: close\r\n\r\n"}),
    testing::CaseName{});

// The host's pages: the status line names the status, Content-Length counts the page, and the
// answer to HEAD has the same head without the page.
TEST(HostResponsesTest, ErrorPageHeadAndBody) {
  struct Case {
    unsigned status;
    const char* statusLine;
  };
  for (const Case& c :
       {Case{404, "HTTP/1.1 404 Not Found\r\n"}, Case{413, "HTTP/1.1 413 Content Too Large\r\n"},
        Case{431, "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        Case{503, "HTTP/1.1 503 Service Unavailable\r\n"}}) {
    std::string page;
    AppendErrorPage({.status = c.status}, false, page);
    std::string head;
    AppendErrorPage({.status = c.status}, true, head);
    EXPECT_EQ(page.substr(0, std::string(c.statusLine).size()), c.statusLine);
    const std::size_t bodyAt = page.find("\r\n\r\n") + 4;
    EXPECT_EQ(head, page.substr(0, bodyAt));
    const std::string body = page.substr(bodyAt);
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    EXPECT_NE(body.find("<title>" + std::string(c.statusLine).substr(9, 3)), std::string::npos);
    EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace ivl
