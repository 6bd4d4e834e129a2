/*
 * Checks the buffer-size protocol of CopyOutValue, then reads pseudo-headers and server variables
 * back from a RequestInfo filled by hand, with no parsing involved.
 */
#include "w3svc/request_info.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "w3svc/request_filters.h"

namespace ivl {
namespace {

TEST(RequestInfoTest, CopyOutValueFollowsTheSizeProtocol) {
  isapi::DWORD size = 0;
  errno = 0;
  EXPECT_EQ(CopyOutValue("abc", nullptr, &size), isapi::kFalse);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(errno, ENOBUFS);
  char buf[8] = "zzzzzzz";
  // A buffer of 3 cannot hold "abc" and its terminator: kFalse, the size is raised to 4, and the
  // buffer is left untouched, as the 'z' at buf[0] shows.
  size = 3;
  EXPECT_EQ(CopyOutValue("abc", buf, &size), isapi::kFalse);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(buf[0], 'z');
  size = sizeof buf;
  EXPECT_EQ(CopyOutValue("abc", buf, &size), isapi::kTrue);
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(buf, "abc");
  size = 0;
  // Even an empty value needs one byte, for its terminator.
  EXPECT_EQ(CopyOutValue("", nullptr, &size), isapi::kFalse);
  EXPECT_EQ(size, 1u);
}

TEST(RequestInfoTest, PseudoHeadersAndServerVariables) {
  SiteConfig site;
  site.id = "7";
  RequestInfo r;
  r.site = &site;
  r.method = "GET";
  r.target = "/a%20b?x=1";
  r.version = "HTTP/1.1";
  // Two X-Dup fields that differ only in letter case: PseudoHeader and HTTP_X_DUP join them as "1,
  // 2", while ALL_HTTP keeps each on a line of its own.
  r.headers = {{"Host", "h.test"}, {"User-Agent", "ua"}, {"X-Dup", "1"}, {"x-dup", "2"}};
  r.allRaw = "Host: h.test\r\nUser-Agent: ua\r\nX-Dup: 1\r\nx-dup: 2\r\n";
  r.scriptName = "/a b";
  r.localPort = 8080;
  r.remoteIp = "10.1.2.3";

  EXPECT_EQ(PseudoHeader(r, "METHOD"), "GET");
  EXPECT_EQ(PseudoHeader(r, "URL"), "/a%20b?x=1");
  EXPECT_EQ(PseudoHeader(r, "host:"), "h.test");
  EXPECT_EQ(PseudoHeader(r, "X-DUP"), "1, 2");
  EXPECT_EQ(PseudoHeader(r, "Missing:"), std::nullopt);
  EXPECT_EQ(PseudoHeader(r, ":"), std::nullopt);

  EXPECT_EQ(ServerVariable(r, "INSTANCE_ID"), "7");
  EXPECT_EQ(ServerVariable(r, "INSTANCE_META_PATH"), "/LM/W3SVC/7");
  EXPECT_EQ(ServerVariable(r, "SCRIPT_NAME"), "/a b");
  EXPECT_EQ(ServerVariable(r, "QUERY_STRING"), "x=1");
  EXPECT_EQ(ServerVariable(r, "SERVER_PORT"), "8080");
  EXPECT_EQ(ServerVariable(r, "REMOTE_ADDR"), "10.1.2.3");
  EXPECT_EQ(ServerVariable(r, "ALL_RAW"), r.allRaw);
  EXPECT_EQ(ServerVariable(r, "HTTP_USER_AGENT"), "ua");
  EXPECT_EQ(ServerVariable(r, "HEADER_User-Agent"), "ua");
  EXPECT_EQ(ServerVariable(r, "HTTP_X_DUP"), "1, 2");
  EXPECT_EQ(ServerVariable(r, "ALL_HTTP"),
            "HTTP_HOST:h.test\nHTTP_USER_AGENT:ua\nHTTP_X_DUP:1\nHTTP_X_DUP:2\n");
  EXPECT_EQ(ServerVariable(r, "HTTP_NONE"), std::nullopt);
  // Variable names are matched by exact case, so lowercase instance_id is unknown.
  EXPECT_EQ(ServerVariable(r, "instance_id"), std::nullopt);
  EXPECT_EQ(ServerVariable(r, "NO_SUCH"), std::nullopt);
}

}  // namespace
}  // namespace ivl
