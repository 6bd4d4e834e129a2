#include "w3svc/request_head.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace ivl {
namespace {

using Status = RequestHeadParser::Status;

TEST(RequestHeadTest, HeadComesWholeOrInPieces) {
  const std::string head = "GET /a?b=1 HTTP/1.1\r\nHost: h.test:8080\r\nX-A: 1\r\n\r\n";
  const std::string received = head + "GET /next";
  for (std::size_t split = 1; split <= head.size(); ++split) {
    RequestHeadParser parser(1024);
    Status first = parser.Parse(std::string_view(received).substr(0, split));
    if (split < head.size()) {
      EXPECT_EQ(first, Status::NeedMore) << split;
      EXPECT_EQ(parser.Parse(received), Status::Complete) << split;
    } else {
      EXPECT_EQ(first, Status::Complete);
    }
    EXPECT_EQ(parser.HeadBytes(), head.size()) << split;
    EXPECT_FALSE(parser.HasBody());
  }
}

TEST(RequestHeadTest, LimitsAndBadInput) {
  struct Case {
    std::string received;
    Status status;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\nX-Long: " + std::string(200, 'x') + "\r\n\r\n",
       Status::TooLarge},
      {"GET / HTTP/1.1\r\nX-Long: " + std::string(200, 'x'), Status::TooLarge},  // no end in sight
      {"GET / HTTP/1.1\r\nBad Field: 1\r\n\r\n", Status::Malformed},
      {"GET / HTTP/9.1\r\n\r\n", Status::VersionNotSupported},
      {"GET / HTTP/1.1\r\nHost: h\r\n", Status::NeedMore},
      {"GET / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
       Status::Malformed},  // no length to tell
      {"GET / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", Status::Complete},
  };
  for (const Case& c : cases) {
    RequestHeadParser parser(128);
    EXPECT_EQ(parser.Parse(c.received), c.status) << c.received;
  }
}

// RFC 9112: empty lines before the request line are passed over (2.2), a later minor version of
// HTTP/1 is read as 1.1 and a later major version is refused (2.3), and a request line that
// alone passes the limit is told apart from a head that does (414, not 431); whole or in pieces.
TEST(RequestHeadTest, RequestLinesFollowRfc9112) {
  const std::string line = "GET /" + std::string(120, 'a') + " HTTP/1.1\r\n";
  struct Case {
    std::string received;
    Status status;
    unsigned version = 0;  // of a complete head
  } cases[] = {
      {"\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", Status::Complete, 11},
      {"\r\n\r\n\nGET / HTTP/1.0\r\nHost: h\r\n\r\n", Status::Complete, 10},
      {"\r\n", Status::NeedMore},
      {"\r", Status::NeedMore},
      {"GET / HTTP/1.2\r\nHost: h\r\n\r\n", Status::Complete, 11},
      {"GET / HTTP/1.9\r\nHost: h\r\n\r\n", Status::Complete, 11},
      {"GET / HTTP/2.0\r\nHost: h\r\n\r\n", Status::VersionNotSupported},
      {"GET / HTTP/3.0\r\n", Status::VersionNotSupported},  // known before the fields come
      {"GET / HTTP/0.9\r\nHost: h\r\n\r\n", Status::Malformed},
      {"GET / HTTP/1.10\r\nHost: h\r\n\r\n", Status::Malformed},
      {"GET /" + std::string(200, 'a'), Status::LineTooLong},  // no end in sight
      {line + "Host: h\r\n\r\n", Status::LineTooLong},
      {"GET / HTTP/1.1\r\nX: " + std::string(200, 'a') + "\r\n\r\n", Status::TooLarge},
      {std::string(110, '\n') + "GET / HTTP/1.1\r\nHost: h\r\n\r\n", Status::TooLarge},
  };
  for (const Case& c : cases) {
    RequestHeadParser parser(128);
    const std::string received = c.received + "GET /next HTTP/1.1\r\n";
    const bool whole = c.received.find("\r\n\r\n") != std::string::npos;
    ASSERT_EQ(parser.Parse(whole ? received : c.received), c.status)
        << ::testing::PrintToString(c.received);
    // The same when the bytes come in two pieces, split anywhere (a request line whose version
    // arrived before its line end was once refused).
    const std::string& all = whole ? received : c.received;
    for (std::size_t split = 1; split < all.size(); ++split) {
      RequestHeadParser pieces(128);
      const Status first = pieces.Parse(std::string_view(all).substr(0, split));
      EXPECT_EQ(first == Status::NeedMore ? pieces.Parse(all) : first, c.status)
          << ::testing::PrintToString(c.received) << " split at " << split;
    }
    if (c.status != Status::Complete) continue;
    EXPECT_EQ(parser.Head().version(), c.version) << c.received;
    EXPECT_EQ(parser.Head().target(), "/");
    // The head itself starts at its request line; the bytes used end at its empty line.
    EXPECT_EQ(parser.RawHead(received).substr(0, 6), "GET / ");
    EXPECT_EQ(parser.HeadBytes(), c.received.size());
    RequestInfo info;
    ASSERT_TRUE(DescribeRequest(parser.Head(), parser.RawHead(received), info));
    EXPECT_EQ(info.allRaw, "Host: h\r\n");
    EXPECT_EQ(info.version, "HTTP/" + std::string(c.version == 10 ? "1.0" : "1.1"));
  }
}

// A field line folded over several lines is refused (RFC 9112, 5.2), also when the fold is in
// the first field line; bytes that cannot become a request line are refused before their line
// end; a field of 64 KB or more is too large whatever the limit of the head, and a body above
// the limit is told apart; whole or in pieces.
TEST(RequestHeadTest, FoldsFieldsAndBodiesPastTheirLimits) {
  struct Case {
    std::string received;
    Status status;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\nUser-Agent: Mozilla\r\n sqlmap/1.0\r\n\r\n",
       Status::Malformed},
      {"GET / HTTP/1.1\r\nHost: h\r\nUser-Agent: Mozilla\r\n\tsqlmap/1.0\r\n\r\n",
       Status::Malformed},
      {"GET / HTTP/1.1\r\nUser-Agent: Mozilla\r\n \t sqlmap\r\nHost: h\r\n\r\n", Status::Malformed},
      {"GET / HTTP/1.1\r\n Host: h\r\n\r\n", Status::Malformed},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: a\tb \r\n\r\n", Status::Complete},
      {std::string("\x16\x03\x01\x02\x00\x01", 6), Status::Malformed},
      {"GE\x01T / HTTP/1.1", Status::Malformed},
      {" GET /", Status::Malformed},
      {"GET /", Status::NeedMore},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(65533, 'a') + "\r\n\r\n", Status::Complete},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(65534, 'a') + "\r\n\r\n", Status::TooLarge},
      {"GET / HTTP/1.1\r\n" + std::string(65534, 'X') + ": v\r\nHost: h\r\n\r\n", Status::TooLarge},
      {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: " +
           std::to_string(RequestHeadParser::kMaxBodyBytes) + "\r\n\r\n",
       Status::Complete},
      {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: " +
           std::to_string(RequestHeadParser::kMaxBodyBytes + 1) + "\r\n\r\n",
       Status::BodyTooLarge},
      {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       Status::Malformed},
      {"GET / HTTP/1.1\r\nContent-Length: 9999999\r\nX: 1\r\n 2\r\n\r\n",
       Status::Malformed},  // the fold is told first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.received.substr(0, 60)));
    RequestHeadParser parser(1 << 20);
    EXPECT_EQ(parser.Parse(c.received), c.status);
    for (std::size_t split : {std::size_t{1}, std::size_t{3}, std::size_t{17}, std::size_t{30},
                              c.received.size() / 2, c.received.size() - 1}) {
      if (split == 0 || split >= c.received.size()) continue;
      RequestHeadParser pieces(1 << 20);
      const Status first = pieces.Parse(std::string_view(c.received).substr(0, split));
      EXPECT_EQ(first == Status::NeedMore ? pieces.Parse(c.received) : first, c.status)
          << "split at " << split;
    }
  }
}

TEST(RequestHeadTest, ResetStartsTheNextRequest) {
  RequestHeadParser parser(1024);
  ASSERT_EQ(parser.Parse("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\n"),
            Status::Complete);
  EXPECT_TRUE(parser.HasBody());
  parser.Reset();
  ASSERT_EQ(parser.Parse("GET /b HTTP/1.0\r\n\r\n"), Status::Complete);
  EXPECT_EQ(parser.Head().target(), "/b");
  EXPECT_FALSE(parser.HasBody());
}

TEST(RequestHeadTest, DescribeRequestFillsTheRequestOrRefusesIt) {
  struct Case {
    std::string head;
    bool accepted;
    std::string host;
    std::string target;
  } cases[] = {
      {"GET /a?b HTTP/1.1\r\nHost: Site.test:81\r\n\r\n", true, "Site.test", "/a?b"},
      {"GET http://abs.test:82 HTTP/1.1\r\nHost: other\r\n\r\n", true, "abs.test", "/"},
      {"GET / HTTP/1.0\r\n\r\n", true, "", "/"},  // HTTP/1.0 may leave Host out
      {"GET / HTTP/1.1\r\n\r\n", false, "", ""},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", false, "", ""},
      {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", false, "", ""},
      {"GET ftp://x/ HTTP/1.1\r\nHost: x\r\n\r\n", false, "", ""},
  };
  for (const Case& c : cases) {
    RequestHeadParser parser(1024);
    ASSERT_EQ(parser.Parse(c.head), Status::Complete) << c.head;
    RequestInfo info;
    info.localIp = "127.0.0.1";
    std::optional<std::string_view> host = DescribeRequest(parser.Head(), c.head, info);
    ASSERT_EQ(host.has_value(), c.accepted) << c.head;
    if (!host) continue;
    EXPECT_EQ(*host, c.host) << c.head;
    EXPECT_EQ(info.target, c.target) << c.head;
    EXPECT_EQ(info.serverName, c.host.empty() ? "127.0.0.1" : c.host) << c.head;
    // The header lines as received, without the request line and the blank line.
    std::string raw = c.head.substr(c.head.find("\r\n") + 2);
    EXPECT_EQ(info.allRaw, raw.substr(0, raw.size() - 2)) << c.head;
    // Not copied: the raw lines are the head's own bytes.
    EXPECT_EQ(info.allRaw.data(), c.head.data() + c.head.find("\r\n") + 2) << c.head;
    EXPECT_EQ(info.headers.size(),
              static_cast<std::size_t>(std::count(raw.begin(), raw.end(), '\n') - 1));
  }
}

}  // namespace
}  // namespace ivl
