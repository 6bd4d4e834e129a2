// The w3svc program on loopback: static files, limits, sites, and the steps of a request through
// a filter.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "tests/support/case_name.h"
#include "w3svc/host_test_support.h"

namespace ivl::test {
namespace {

constexpr const char* kSecret = "TOP SECRET OUTSIDE THE SITE";
constexpr const char* kBlockPage = "HTTP/1.1 404\r\n\r\n\r\nBLOCKED BY TEST FILTER\r\n";

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    site_ = dir_.path() / "site";
    WriteFile(site_ / "index.htm", "<html>home</html>");
    WriteFile(site_ / "style.CSS", "body{}");
    WriteFile(site_ / "data.bin", std::string(100000, 'x'));
    WriteFile(site_ / "sub" / "index.html", "sub index");
    WriteFile(site_ / "empty" / "readme.txt", "no default doc here");
    WriteFile(dir_.path() / "secret.txt", kSecret);
    WriteFile(dir_.path() / "images" / "logo.txt", "logo from the images folder");
    fs::create_directory_symlink(dir_.path(), site_ / "up");
    fs::create_symlink(dir_.path() / "secret.txt", site_ / "secret-link.txt");
    fs::create_symlink(site_ / "index.htm", site_ / "inside-link.htm");
    fs::create_directories(dir_.path() / "run");
    site1_ = mb_.AddSite("1", {"127.0.0.1:" + std::to_string(port_) + ":"}, site_);
    mb_.Service().Put(mb::kMaxProcesses, "2");  // the tests count on two workers
  }

  void Start(const std::vector<std::string>& args = {}) {
    mb_.Save(dir_.path() / "MetaBase.xml");
    host_ = std::make_unique<HostProcess>(
        IVL_W3SVC_PROGRAM, dir_.path() / "MetaBase.xml", dir_.path() / "run",
        dir_.path() / "host.log",
        std::map<std::string, std::string>{{"IVL_TEST_FILTER_LOG", FilterLog()}}, args);
    ASSERT_TRUE(host_->WaitListening(port_)) << ReadFile(dir_.path() / "host.log");
    ASSERT_TRUE(host_->WaitAllWorkersReady()) << ReadFile(dir_.path() / "host.log");
  }
  void AddTestFilter() { MetabaseBuilder::AddFilter(site1_, "TestFilter", IVL_TEST_FILTER); }

  std::string FilterLog() const { return (dir_.path() / "filter.log").string(); }
  std::string HostLog() const { return ReadFile(dir_.path() / "host.log"); }

  TempDir dir_;
  uint16_t port_ = 0;
  fs::path site_;
  MetabaseBuilder mb_;
  MetabaseKey site1_;
  std::unique_ptr<HostProcess> host_;
};

// The host and its worker raise their soft limit of open files to the hard one; a worker that
// runs out of descriptors all the same leaves the connections in the queue, says so once rather
// than at each of its tries, and takes them as soon as descriptors are free again.
TEST_F(HostTest, AWorkerOutOfDescriptorsSaysSoOnceAndServesOnceSomeAreFree) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime opens descriptors of its own, so a worker held to 3 "
                  "fails elsewhere first";
#endif
  mb_.Service().Put(mb::kMaxProcesses, "1");
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  const rlimit lowered{std::min<rlim_t>(files.rlim_cur, 256), files.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  Start();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  const std::vector<pid_t> workers = ChildrenOf(host_->Pid());
  ASSERT_EQ(workers.size(), 1u);
  const pid_t worker = workers[0];
  EXPECT_EQ(OpenFileLimits(host_->Pid()),
            std::make_pair(std::to_string(files.rlim_max), std::to_string(files.rlim_max)));
  EXPECT_EQ(OpenFileLimits(worker),
            std::make_pair(std::to_string(files.rlim_max), std::to_string(files.rlim_max)));

  // No descriptor above the standard three: every accept fails with EMFILE.
  const rlimit starved{3, files.rlim_max};
  ASSERT_EQ(::prlimit(worker, RLIMIT_NOFILE, &starved, nullptr), 0);
  std::vector<std::unique_ptr<Client>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(waiting.back()->Connected());
  }
  ASSERT_TRUE(waiting[0]->Send(Get("/index.htm")));
  // Some 30 tries of the worker.
  std::this_thread::sleep_for(1500ms);
  const std::string said = "cannot accept connections (Too many open files; open-file limit 3)";
  const std::string log = HostLog();
  size_t times = 0;
  for (size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1)) ++times;
  EXPECT_EQ(times, 1u) << log;

  ASSERT_EQ(::prlimit(worker, RLIMIT_NOFILE, &files, nullptr), 0);
  const Response answer = waiting[0]->Receive();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "<html>home</html>");
  EXPECT_EQ(Exchange(port_, Get("/index.htm")).status, 200);
}

TEST_F(HostTest, CleanGetServesTheFileWithItsTypeAndLength) {
  Start();
  Response r = Exchange(port_, Get("/index.htm"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<html>home</html>");
  EXPECT_EQ(r.headers["content-type"], "text/html");
  EXPECT_EQ(r.headers["content-length"], "17");

  r = Exchange(port_, Get("/style.css"));  // URLs and extensions match without letter case
  EXPECT_EQ(r.status, 404);                // ... but file names on disk do
  r = Exchange(port_, Get("/style.CSS"));
  EXPECT_EQ(r.headers["content-type"], "text/css");
  r = Exchange(port_, Get("/data.bin"));
  EXPECT_EQ(r.headers["content-type"], "application/octet-stream");
  EXPECT_EQ(r.body, std::string(100000, 'x'));
  r = Exchange(port_, Get("/"));
  EXPECT_EQ(r.body, "<html>home</html>");
  r = Exchange(port_, Get("/inside-link.htm"));  // a link that stays inside is fine
  EXPECT_EQ(r.body, "<html>home</html>");
}

TEST_F(HostTest, FoldersRedirectToTheirSlashAndServeTheDefaultDocument) {
  Start();
  Response r = Exchange(port_, Get("/sub?a=1"));
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.headers["location"], "/sub/?a=1");
  r = Exchange(port_, Get("/sub/"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "sub index");
  EXPECT_EQ(Exchange(port_, Get("/empty/")).status, 403);
}

TEST_F(HostTest, MissingFileGetsTheHostsOwn404Page) {
  Start();
  Response r = Exchange(port_, Get("/no/such/file.htm"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.headers["content-type"], "text/html");
  EXPECT_NE(r.body.find("404 Not Found"), std::string::npos);
  EXPECT_NE(r.body.find("w3svc"), std::string::npos);
}

TEST_F(HostTest, HeadSendsTheHeadersOnly) {
  Start();
  Client c(port_);
  ASSERT_TRUE(c.Send("HEAD /data.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  Response r = c.Receive(/*headRequest=*/true);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-length"], "100000");
  EXPECT_EQ(r.headers["content-type"], "application/octet-stream");
  // Nor for the host's own pages.
  ASSERT_TRUE(c.Send("HEAD /missing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  r = c.Receive(/*headRequest=*/true);
  EXPECT_EQ(r.status, 404);
  EXPECT_NE(r.headers["content-length"], "0");
  // No body followed: the next response on the connection starts right away.
  ASSERT_TRUE(c.Send(Get("/index.htm")));
  r = c.Receive();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<html>home</html>");
}

TEST_F(HostTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  Start();
  Client c(port_);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c.Send(Get("/index.htm")));
    Response r = c.Receive();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.count("connection"), 0u) << r.raw;
  }
  // Pipelined: three requests in one write, three answers in order.
  ASSERT_TRUE(c.Send(Get("/index.htm") + Get("/missing") + Get("/sub/")));
  EXPECT_EQ(c.Receive().status, 200);
  EXPECT_EQ(c.Receive().status, 404);
  EXPECT_EQ(c.Receive().body, "sub index");
  // HTTP/1.0 and "Connection: close" end the connection after the answer.
  ASSERT_TRUE(c.Send("GET /index.htm HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(c.Receive().status, 200);
  EXPECT_TRUE(c.ClosedByServer());
  Client old(port_);
  ASSERT_TRUE(old.Send("GET /index.htm HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(old.Receive().status, 200);
  EXPECT_TRUE(old.ClosedByServer());
}

TEST_F(HostTest, OversizedHeadGets431) {
  mb_.Service().Put(mb::kMaxRequestBytes, "4096");
  Start();
  std::string big = Get("/index.htm", "127.0.0.1", "X-Big: " + std::string(5000, 'a') + "\r\n");
  bool closed = false;
  std::string out = RawExchange(port_, big, &closed);
  EXPECT_EQ(out.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u)
      << out.substr(0, 80);
  EXPECT_TRUE(closed);
  // Many small fields add up the same way.
  std::string many = "GET / HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 400; ++i) many += "X-F" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(RawExchange(port_, many + "\r\n").substr(0, 12), "HTTP/1.1 431");
  // A head just under the limit is fine.
  EXPECT_EQ(
      Exchange(port_, Get("/index.htm", "127.0.0.1", "X-Big: " + std::string(3500, 'a') + "\r\n"))
          .status,
      200);
}

TEST_F(HostTest, TraversalAttemptsNeverServeAFileOutsideTheSite) {
  AddTestFilter();  // its URL map of /remap... points the physical path at /etc/passwd
  // /sibling... is mapped into <site>2, which shares the site folder's prefix but is not under it.
  WriteFile(dir_.path() / "site2" / "secret.txt", kSecret);
  WriteFile(dir_.path() / "site2secret.txt", kSecret);
  Start();
  const char* targets[] = {
      "/../secret.txt",
      "/%2e%2e/secret.txt",
      "/%2E%2e/secret.txt",
      "/.%2e/secret.txt",
      "/sub/../../secret.txt",
      "/sub/%2e%2e/%2e%2e/secret.txt",
      "/..%2fsecret.txt",
      "/..%5csecret.txt",
      "/..\\secret.txt",
      "/sub\\..\\..\\secret.txt",
      "/up/secret.txt",
      "/secret-link.txt",
      "/up/site/../secret.txt",
      "//../secret.txt",
      "/%00/../secret.txt",
      "/remap.htm",
      "/./secret.txt",
      "/%252e%252e/secret.txt",
      "/up/",
      "/..",
      "/sibling.htm",
      "/siblingfile.htm",
  };
  for (const char* target : targets) {
    std::string out = RawExchange(port_, Get(target));
    EXPECT_EQ(out.find(kSecret), std::string::npos) << target;
    EXPECT_EQ(out.find("root:"), std::string::npos) << target;
    EXPECT_EQ(out.find(" 200 "), std::string::npos) << target << "\n" << out.substr(0, 60);
    EXPECT_FALSE(out.empty()) << target;
  }
  // A path a filter moved beside the site folder is refused as outside the site, not looked up.
  EXPECT_EQ(Exchange(port_, Get("/sibling.htm")).status, 403);
  EXPECT_EQ(Exchange(port_, Get("/siblingfile.htm")).status, 403);
  // The host is still the same pair of workers: nothing crashed.
  EXPECT_EQ(Exchange(port_, Get("/index.htm")).status, 200);
  int versions = 0;
  for (const std::string& line : LogLines(FilterLog()))
    versions += line.find(" version") != std::string::npos;
  EXPECT_EQ(versions, 2);
}

TEST_F(HostTest, MalformedRequestsGetAnErrorStatusNeverACrash) {
  AddTestFilter();
  Start();
  const std::string requests[] = {
      "GARBAGE\r\n\r\n",
      "GET\r\n\r\n",
      "GET / HTTP/1.1\r\nBad Header Line\r\n\r\n",
      std::string("GET / HTTP/1.1\r\nHost: x\r\nX: a\0b\r\n\r\n", 35),
      "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
      "GET ftp://evil.example/ HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET * HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /% HTTP/1.1\r\nHost: x\r\n\r\n",
      std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15),  // a TLS hello
      std::string("G\xff\xfeT / HTTP/1.1\r\n\r\n"),
      "GET / HTTP/1.1\r\n" + std::string(70000, 'A') + "\r\n\r\n",
      " GET / HTTP/1.1\r\nHost: x\r\n\r\n",
  };
  for (const std::string& request : requests) {
    bool closed = false;
    std::string out = RawExchange(port_, request, &closed);
    EXPECT_TRUE(closed) << request.substr(0, 40);
    ASSERT_GE(out.size(), 12u) << ::testing::PrintToString(request.substr(0, 40));
    int status = std::stoi(out.substr(9, 3));
    EXPECT_GE(status, 400) << request.substr(0, 40);
    EXPECT_LT(status, 500) << request.substr(0, 40);
  }
  EXPECT_EQ(Exchange(port_, Get("/index.htm")).status, 200);
  int versions = 0;
  for (const std::string& line : LogLines(FilterLog()))
    versions += line.find(" version") != std::string::npos;
  EXPECT_EQ(versions, 2) << "a worker was started again";
}

// RFC 9112 on the wire: empty lines before a request line are passed over, also between kept-alive
// requests; a later HTTP/1 minor version is answered as 1.1; a later major version gets 505 and a
// request line past the limit 414, and both end the connection.
TEST_F(HostTest, RequestLinesFollowRfc9112) {
  mb_.Service().Put(mb::kMaxRequestBytes, "4096");
  Start();
  struct Case {
    std::string request;
    std::string statusLine;
  } cases[] = {
      {"\r\n" + Get("/index.htm", "x", "Connection: close\r\n"), "HTTP/1.1 200 OK"},
      {"\r\n\r\n" + Get("/index.htm", "x", "Connection: close\r\n"), "HTTP/1.1 200 OK"},
      {"GET /index.htm HTTP/1.2\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK"},
      {"GET /index.htm HTTP/2.0\r\nHost: x\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
      {"GET / HTTP/9.9\r\nHost: x\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
      {Get("/" + std::string(5000, 'a')), "HTTP/1.1 414 URI Too Long"},
  };
  for (const Case& c : cases) {
    bool closed = false;
    std::string out = RawExchange(port_, c.request, &closed);
    EXPECT_EQ(out.substr(0, out.find("\r\n")), c.statusLine) << c.request.substr(0, 40);
    EXPECT_TRUE(closed) << c.request.substr(0, 40);
  }
  Client client(port_);
  ASSERT_TRUE(client.Send(Get("/index.htm") + "\r\n" + Get("/sub/")));
  EXPECT_EQ(client.Receive().status, 200);
  Response second = client.Receive();
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, "sub index");
}

// A body whose length cannot be told from the head (RFC 9112, 6.3) must not be read as the next
// request: the request is refused and the connection ends, so "GET /missing" below is never
// answered. Only a chunked body is framed; it is not read either, and the connection ends after
// the answer.
struct BodyFramingCase {
  std::string fields;
  int status;
};
void PrintTo(const BodyFramingCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.fields);
}

TEST_F(HostTest, ABodyOfUnknownLengthIsRefusedAndNeverReadAsTheNextRequest) {
  Start();
  const std::string smuggled = "GET /missing HTTP/1.1\r\nHost: x\r\n\r\n";
  const BodyFramingCase cases[] = {
      {"Transfer-Encoding: gzip\r\n", 400},
      {"Transfer-Encoding: identity\r\n", 400},
      {"Transfer-Encoding: chunked, identity\r\n", 400},
      {"Transfer-Encoding: chunked, chunked\r\n", 400},
      {"Transfer-Encoding: \r\n", 400},
      {"Transfer-Encoding: gzip\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n",
       400},
      {"Content-Length: " + std::to_string(smuggled.size()) + "\r\nTransfer-Encoding: gzip\r\n",
       400},
      {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", 400},
      {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", 400},
      {"Transfer-Encoding: chunked\r\n", 200},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 200},
      {"Transfer-Encoding: gzip, chunked\r\n", 200},
      {"Content-Length: " + std::to_string(smuggled.size()) + "\r\n", 200},
  };
  for (const BodyFramingCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    bool closed = false;
    std::string out = RawExchange(
        port_, "GET /index.htm HTTP/1.1\r\nHost: x\r\n" + c.fields + "\r\n" + smuggled, &closed);
    Response r;
    ASSERT_TRUE(TakeResponse(out, r)) << out;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(out, "") << "a second answer";
    EXPECT_TRUE(closed);
  }
  // HTTP/1.0 knows no transfer codings: such a head is refused whatever it says.
  bool closed = false;
  std::string out = RawExchange(
      port_, "GET /index.htm HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", &closed);
  EXPECT_EQ(out.substr(8, 4), " 400") << out;
  EXPECT_TRUE(closed);
}

TEST_F(HostTest, MethodsOtherThanGetAndHeadAre405) {
  Start();
  Response r =
      Exchange(port_, "PUT /index.htm HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.headers["allow"], "GET, HEAD");
  EXPECT_EQ(Exchange(port_, "DELETE /index.htm HTTP/1.1\r\nHost: x\r\n\r\n").status, 405);
}

TEST_F(HostTest, SlowAndIdleClientsAreCutOff) {
  mb_.Service().Put(mb::kHeaderWaitTimeout, "1");
  mb_.Service().Put(mb::kConnectionTimeout, "1");
  Start();
  Client slow(port_);
  ASSERT_TRUE(slow.Send("GET /index.htm HTTP/1.1\r\nHost: x\r\n"));
  std::string out;
  EXPECT_TRUE(ReadUntilClosed(slow.Fd(), out));
  EXPECT_EQ(out.substr(0, 12), "HTTP/1.1 408");

  Client idle(port_);
  ASSERT_TRUE(idle.Send(Get("/index.htm")));
  EXPECT_EQ(idle.Receive().status, 200);
  EXPECT_TRUE(idle.ClosedByServer());  // after the idle limit, without an answer

  Client silent(port_);
  EXPECT_TRUE(silent.ClosedByServer());
}

// A file that is not a regular one is not served, and opening it never waits: a named pipe
// would hold the worker in open() until a writer came, and every connection of the worker with
// it. The same for a folder's default document.
TEST_F(HostTest, ANamedPipeIsNotServedAndStopsNothingOnItsWorker) {
  mb_.Service().Put(mb::kMaxProcesses, "1");
  ASSERT_EQ(::mkfifo((site_ / "pipe").c_str(), 0644), 0);
  fs::create_directories(site_ / "piped");
  ASSERT_EQ(::mkfifo((site_ / "piped" / "index.htm").c_str(), 0644), 0);
  WriteFile(site_ / "piped" / "index.html", "the next default document");
  Start();
  Client pipe(port_);
  ASSERT_TRUE(pipe.Send(Get("/pipe")));
  EXPECT_EQ(pipe.Receive(false, 5s).status, 404);
  Response r = Exchange(port_, Get("/piped/"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "the next default document");
  ASSERT_TRUE(pipe.Send(Get("/index.htm")));
  EXPECT_EQ(pipe.Receive(false, 5s).status, 200);
}

// Heads and folders the host cannot serve get the status that says why, at once: no case waits
// for a limit (the head limit is 30 s, each answer must come within 5 s).
struct RefusalCase {
  const char* name;
  std::string request;
  int status;
  bool closes;  // the connection ends after the answer
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class HostRefusalTest : public HostTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HostRefusalTest, AnswersWithTheStatusThatSaysWhy) {
  const RefusalCase& c = GetParam();
  mb_.Service().Put(mb::kMaxRequestBytes, std::to_string(1 << 20));
  mb_.Service().Put(mb::kHeaderWaitTimeout, "30");
  fs::create_directories(site_ / "piped");
  ASSERT_EQ(::mkfifo((site_ / "piped" / "index.htm").c_str(), 0644), 0);
  fs::create_directories(site_ / "device");
  if (::mknod((site_ / "device" / "index.htm").c_str(), S_IFCHR | 0644, makedev(1, 3)) != 0 &&
      std::string_view(c.name).find("Device") != std::string_view::npos) {
    GTEST_SKIP() << "no device node can be made here";
  }
  Start();
  Client client(port_);
  ASSERT_TRUE(client.Send(c.request));
  EXPECT_EQ(client.Receive(false, 5s).status, c.status);
  if (c.closes) {
    EXPECT_TRUE(client.ClosedByServer(7s));
  }
  // The worker serves on.
  EXPECT_EQ(Exchange(port_, Get("/index.htm")).status, 200);
}

// Its record header, then the start of the hello: no line end comes for a long while.
const std::string kTlsClientHello =
    std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(32, 'Z');

INSTANTIATE_TEST_SUITE_P(
    , HostRefusalTest,
    ::testing::Values(
        RefusalCase{"AFieldValueOver64KB",
                    Get("/index.htm", "127.0.0.1", "X-Big: " + std::string(70000, 'a') + "\r\n"),
                    431, true},
        RefusalCase{"AFieldNameOver64KB",
                    Get("/index.htm", "127.0.0.1", std::string(70000, 'X') + ": v\r\n"), 431, true},
        RefusalCase{"AFieldJustUnder64KB",
                    Get("/index.htm", "127.0.0.1", "X-Big: " + std::string(65000, 'a') + "\r\n"),
                    200, false},
        RefusalCase{"ADefaultDocumentThatIsAPipe", Get("/piped/"), 404, false},
        RefusalCase{"ADefaultDocumentThatIsADevice", Get("/device/"), 404, false},
        RefusalCase{"AFolderWithoutADefaultDocument", Get("/empty/"), 403, false},
        RefusalCase{"AContentLengthPastTheLimit",
                    Get("/index.htm", "127.0.0.1", "Content-Length: 1048577\r\n"), 413, true},
        RefusalCase{"AContentLengthAtTheLimit",
                    Get("/index.htm", "127.0.0.1", "Content-Length: 1048576\r\n"), 200, true},
        RefusalCase{"AContentLengthNoNumberHolds",
                    Get("/index.htm", "127.0.0.1", "Content-Length: 99999999999999999999999\r\n"),
                    400, true},
        RefusalCase{"ATlsClientHello", kTlsClientHello, 400, true},
        RefusalCase{"AControlByteInTheMethod", "GE\x01T /index.htm", 400, true}),
    ivl::testing::CaseName());

// Reads what the server sent, at most `most` bytes, waiting up to `wait` for more: the bytes
// read and whether the server ended the connection.
std::pair<std::size_t, bool> ReadSome(int fd, std::size_t most, std::chrono::milliseconds wait) {
  std::size_t bytes = 0;
  char buffer[65536];
  while (bytes < most) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) break;
    ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, most - bytes), 0);
    if (n <= 0) return {bytes, true};
    bytes += static_cast<std::size_t>(n);
  }
  return {bytes, false};
}

// An answer that makes no progress for the send timeout ends its connection; the timer starts
// anew whenever bytes go out, so a client that reads slowly but steadily keeps it.
TEST_F(HostTest, AClientThatStopsReadingIsDroppedAfterTheSendTimeout) {
  mb_.Service().Put(mb::kSendTimeout, "2");
  constexpr std::size_t kSize = std::size_t{128} << 20;  // far more than the sockets' buffers
  { std::ofstream big(site_ / "big.bin", std::ios::binary); }
  fs::resize_file(site_ / "big.bin", kSize);
  Start();
  const std::string request = Get("/big.bin", "127.0.0.1", "Connection: close\r\n");

  Client stalled(port_);
  ASSERT_TRUE(stalled.Send(request));
  std::this_thread::sleep_for(6s);  // three times the timeout without reading
  auto [stalledBytes, stalledClosed] = ReadSome(stalled.Fd(), SIZE_MAX, 5s);
  EXPECT_TRUE(stalledClosed);
  EXPECT_LT(stalledBytes, kSize) << "the whole file came: the connection was kept";

  Client slow(port_);
  ASSERT_TRUE(slow.Send(request));
  std::size_t total = 0;
  for (int i = 0; i < 12; ++i) {  // 4.8 s, more than twice the timeout, a part at a time
    std::this_thread::sleep_for(400ms);
    // Enough that the kernel wakes the blocked sender, which waits for a good part of its
    // buffer to be free.
    auto [bytes, closed] = ReadSome(slow.Fd(), std::size_t{3} << 20, 0ms);
    ASSERT_FALSE(closed) << "after " << i << " steps";
    total += bytes;
  }
  auto [rest, closed] = ReadSome(slow.Fd(), SIZE_MAX, 5s);
  EXPECT_TRUE(closed);
  EXPECT_GT(total + rest, kSize) << "the whole file and its head";
}

TEST_F(HostTest, SitesAreChosenByAddressPortAndHostAndVirtualDirectoriesByLongestPrefix) {
  fs::path other = dir_.path() / "other";
  WriteFile(other / "index.htm", "other site");
  MetabaseKey site2 = mb_.AddSite("2", {":" + std::to_string(port_) + ":www.other.test"}, other);
  MetabaseKey images =
      mb_.Get().Find("/LM/W3SVC/1/ROOT").CreateChild("Images", mb::kWebVirtualDirClass);
  images.Put(mb::kPath, (dir_.path() / "images").string());
  MetabaseKey web = mb_.Get().Find("/LM/W3SVC/1/ROOT").CreateChild("sub", mb::kWebDirectoryClass);
  web.CreateChild("deep", mb::kWebVirtualDirClass).Put(mb::kPath, other.string());
  (void)site2;
  Start();
  EXPECT_EQ(Exchange(port_, Get("/index.htm", "www.other.test:" + std::to_string(port_))).body,
            "other site");
  EXPECT_EQ(Exchange(port_, Get("/index.htm", "WWW.OTHER.TEST")).body, "other site");
  EXPECT_EQ(Exchange(port_, Get("/index.htm", "else.test")).body, "<html>home</html>");
  EXPECT_EQ(Exchange(port_, Get("/images/logo.txt")).body, "logo from the images folder");
  EXPECT_EQ(Exchange(port_, Get("/IMAGES/logo.txt")).body, "logo from the images folder");
  EXPECT_EQ(Exchange(port_, Get("/imagesX/logo.txt")).status, 404);
  EXPECT_EQ(Exchange(port_, Get("/sub/deep/index.htm")).body, "other site");
  EXPECT_EQ(Exchange(port_, Get("/sub/index.html")).body, "sub index");
  EXPECT_EQ(Exchange(port_, Get("/images/../secret.txt")).status, 400);
}

TEST_F(HostTest, FilterSeesPreprocHeadersThenUrlMapThenTheFileIsServed) {
  AddTestFilter();
  Start();
  Response r = Exchange(port_, Get("/index.htm?x=1"));
  EXPECT_EQ(r.status, 200);
  std::vector<std::string> events;
  for (const std::string& line : LogLines(FilterLog())) {
    if (line.find(" version") == std::string::npos)
      events.push_back(line.substr(line.find(' ') + 1));
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "preproc GET /index.htm?x=1");
  EXPECT_EQ(events[1], "urlmap /index.htm " + (site_ / "index.htm").string() + " 1");
}

TEST_F(HostTest, FilterBlockWithWriteClientSendsExactlyItsBytesAndCloses) {
  AddTestFilter();
  Start();
  bool closed = false;
  // A second request pipelined behind the blocked one gets nothing.
  std::string out = RawExchange(port_, Get("/block?x=cmd.exe") + Get("/index.htm"), &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(out, kBlockPage);
  EXPECT_EQ(RawExchange(port_, Get("/mapblock.htm")), kBlockPage);
  // A filter error is a 500 and ends the connection.
  EXPECT_EQ(Exchange(port_, Get("/error")).status, 500);
}

TEST_F(HostTest, ServerVariablesFollowTheTwoCallSizeProtocol) {
  AddTestFilter();
  Start();
  const std::string rawHeaders = "Host: Example.Test:" + std::to_string(port_) +
                                 "\r\nuser-agent:   spaced agent  \r\nX-Dup: 1\r\nx-dup: 2\r\n";
  Response r = Exchange(port_, "GET /vars/a%20b?q=%41 HTTP/1.1\r\n" + rawHeaders + "\r\n");
  ASSERT_EQ(r.status, 200);
  std::string expected =
      "PROTOCOL=ok\nINSTANCE_ID=1\nSCRIPT_NAME=/vars/a b\nSERVER_NAME=Example.Test\nSERVER_PORT=" +
      std::to_string(port_) +
      "\nREMOTE_ADDR=127.0.0.1\nQUERY_STRING=q=%41\nHTTP_USER_AGENT=spaced agent\n"
      "NO_SUCH_VARIABLE=<none:2>\nHost:=Example.Test:" +
      std::to_string(port_) + "\nALL_RAW=" + rawHeaders;
  EXPECT_EQ(r.body, expected);
}

TEST_F(HostTest, FailingGetFilterVersionKeepsTheSiteAt503AndIsLogged) {
  uint16_t port2 = FreePort();
  fs::path other = dir_.path() / "other";
  WriteFile(other / "index.htm", "other site");
  mb_.AddSite("2", {"127.0.0.1:" + std::to_string(port2) + ":"}, other);
  MetabaseBuilder::AddFilter(site1_, "Refuser", IVL_REFUSING_FILTER);
  MetabaseBuilder::AddFilter(site1_, "Missing", (dir_.path() / "nothing.so").string());
  Start();
  ASSERT_TRUE(host_->WaitListening(port2));
  EXPECT_EQ(Exchange(port_, Get("/index.htm")).status, 503);
  EXPECT_EQ(Exchange(port2, Get("/index.htm")).body, "other site");
  std::string log = HostLog();
  EXPECT_NE(log.find("site 1 will answer 503: filter Refuser (" + std::string(IVL_REFUSING_FILTER) +
                     "): GetFilterVersion returned FALSE"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("filter Refuser (" + std::string(IVL_REFUSING_FILTER) +
                     ") failed: GetFilterVersion returned FALSE; errno: Permission denied"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("filter Missing"), std::string::npos) << log;
  // Each worker tells what it really has.
  EXPECT_NE(log.find("worker ready: 2 site(s), 0 filter libraries ready, 2 failed,"),
            std::string::npos)
      << log;
  host_->Stop();
  // A library whose version call failed is not terminated.
  for (const std::string& line : LogLines(FilterLog()))
    EXPECT_EQ(line.find("terminate"), std::string::npos);
}

TEST_F(HostTest, TwoWorkersShareThePortAndEachLoadsAndTerminatesTheFilterOnce) {
  AddTestFilter();
  // The same library named twice by the site and by a second site.
  MetabaseBuilder::AddFilter(site1_, "Again", IVL_TEST_FILTER);
  uint16_t port2 = FreePort();
  MetabaseKey site2 = mb_.AddSite("2", {"127.0.0.1:" + std::to_string(port2) + ":"}, site_);
  MetabaseBuilder::AddFilter(site2, "TestFilter", IVL_TEST_FILTER);
  Start();
  // A worker busy with a request (its filter holds it) leaves the next connection to the other.
  Client busy(port_);
  ASSERT_TRUE(busy.Send(Get("/pid-busy")));
  auto inFilter = [this] {
    for (const std::string& line : LogLines(FilterLog())) {
      if (line.find("preproc GET /pid-busy") != std::string::npos) return true;
    }
    return false;
  };
  for (int i = 0; i < 500 && !inFilter(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Response other = Exchange(port2, Get("/pid"));
  Response first = busy.Receive();
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(other.status, 200);
  std::set<std::string> pids{first.body, other.body};
  EXPECT_EQ(pids.size(), 2u);
  EXPECT_EQ(Exchange(port2, Get("/index.htm")).status, 200);
  host_->Stop();
  std::map<std::string, int> versions, terminates;
  for (const std::string& line : LogLines(FilterLog())) {
    std::string pid = line.substr(0, line.find(' '));
    if (line.find(" version") != std::string::npos) ++versions[pid];
    if (line.find(" terminate") != std::string::npos) ++terminates[pid];
  }
  EXPECT_EQ(versions.size(), 2u);
  for (const auto& [pid, n] : versions) {
    EXPECT_EQ(n, 1) << pid;
    EXPECT_EQ(terminates[pid], 1) << pid;
    EXPECT_TRUE(pids.count(pid)) << pid;
  }
}

TEST_F(HostTest, WorkerCountFollowsTheSetting) {
  AddTestFilter();
  mb_.Service().Put(mb::kMaxProcesses, "3");
  Start();
  // Every worker loads the filter as it starts; an idle worker may take every connection in turn,
  // so the workers are counted by their loads, not by which one answers.
  std::set<std::string> pids;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline && pids.size() < 3) {
    pids.clear();
    for (const std::string& line : LogLines(FilterLog())) {
      if (line.find(" version") != std::string::npos) pids.insert(line.substr(0, line.find(' ')));
    }
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(pids.size(), 3u);
  EXPECT_EQ(Exchange(port_, Get("/index.htm")).status, 200);
  host_->Stop();
  host_.reset();
  fs::remove(FilterLog());
  Start({"--workers", "1"});
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Exchange(port_, Get("/index.htm")).status, 200);
  host_->Stop();
  int versions = 0;
  for (const std::string& line : LogLines(FilterLog()))
    versions += line.find(" version") != std::string::npos;
  EXPECT_EQ(versions, 1);
}

TEST_F(HostTest, AWorkerThatDiesIsReplaced) {
  AddTestFilter();
  Start();
  std::string first = Exchange(port_, Get("/pid")).body;
  ASSERT_FALSE(first.empty());
  ::kill(std::stoi(first), SIGKILL);
  ASSERT_TRUE(WaitGone(std::stoi(first)));
  // Every request is still answered (the other worker, then the replacement).
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Exchange(port_, Get("/index.htm")).status, 200) << i;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  int versions = 0;
  while (std::chrono::steady_clock::now() < deadline && versions < 3) {
    versions = 0;
    for (const std::string& line : LogLines(FilterLog()))
      versions += line.find(" version") != std::string::npos;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(versions, 3);
}

// Connections from several clients at once, one request each: how many came back whole, with the
// file, and closed by the server.
int ServeAtOnce(uint16_t port, int clients, int connectionsEach) {
  std::atomic<int> whole{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      for (int i = 0; i < connectionsEach; ++i) {
        bool closed = false;
        std::string out =
            RawExchange(port, Get("/index.htm", "127.0.0.1", "Connection: close\r\n"), &closed);
        Response r;
        if (closed && TakeResponse(out, r) && r.status == 200 && r.body == "<html>home</html>" &&
            out.empty())
          ++whole;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  return whole.load();
}

TEST_F(HostTest, EveryConnectionToTheSharedListenerIsServedAlsoAfterWorkersDie) {
  AddTestFilter();
  mb_.Service().Put(mb::kMaxProcesses, "4");
  Start();
  std::set<pid_t> workers;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline && workers.size() < 4) {
    for (const std::string& line : LogLines(FilterLog()))
      if (line.find(" version") != std::string::npos)
        workers.insert(std::stoi(line.substr(0, line.find(' '))));
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(workers.size(), 4u);
  EXPECT_EQ(ServeAtOnce(port_, 8, 25), 200);
  // Three of the four die at once: the one left, then their replacements, serve every
  // connection of the queue they all share.
  std::vector<pid_t> killed(workers.begin(), std::next(workers.begin(), 3));
  for (pid_t pid : killed) ::kill(pid, SIGKILL);
  for (pid_t pid : killed) ASSERT_TRUE(WaitGone(pid));
  EXPECT_EQ(ServeAtOnce(port_, 8, 25), 200);
}

// The last bytes of an answer after which the server ends the connection leave with its FIN;
// bytes the client sent behind the request, unread by the server, must not make the close a
// reset that drops them.
TEST_F(HostTest, AnAnswerThatEndsTheConnectionArrivesWholeThoughTheClientSentMoreBehindIt) {
  AddTestFilter();
  Start();
  Client client(port_);
  ASSERT_TRUE(client.Send(Get("/pid-busy")));  // answered by the filter, which then ends it
  auto inFilter = [this] {
    for (const std::string& line : LogLines(FilterLog()))
      if (line.find("preproc GET /pid-busy") != std::string::npos) return true;
    return false;
  };
  for (int i = 0; i < 500 && !inFilter(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(inFilter());
  ASSERT_TRUE(client.Send(Get("/index.htm")));  // arrives while the worker is in the filter
  std::string out;
  EXPECT_TRUE(ReadUntilClosed(client.Fd(), out));
  Response r;
  ASSERT_TRUE(TakeResponse(out, r)) << out;
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.body.empty());
  EXPECT_EQ(r.body.find_first_not_of("0123456789"), std::string::npos) << r.body;
  EXPECT_TRUE(out.empty()) << out;
}

TEST_F(HostTest, AStoppedHostHasTerminatedEveryFilterAndEndsCleanly) {
  AddTestFilter();
  Start();
  EXPECT_EQ(Exchange(port_, Get("/index.htm")).status, 200);
  Client idle(port_);  // an idle keep-alive connection does not hold the stop up
  ASSERT_TRUE(idle.Send(Get("/index.htm")));
  EXPECT_EQ(idle.Receive().status, 200);
  int status = host_->Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  int terminates = 0;
  for (const std::string& line : LogLines(FilterLog()))
    terminates += line.find(" terminate") != std::string::npos;
  EXPECT_EQ(terminates, 2);
  EXPECT_FALSE(Connect(port_).Valid());
}

TEST_F(HostTest, ASecondHostForTheSameServiceIsRefused) {
  Start();
  HostProcess second(IVL_W3SVC_PROGRAM, dir_.path() / "MetaBase.xml", dir_.path() / "run",
                     dir_.path() / "second.log");
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!second.Exited() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(second.Exited());
  EXPECT_EQ(Exchange(port_, Get("/index.htm")).status, 200);
}

struct SecondHostCase {
  std::string firstBinding;  // "ADDR:PORT:HOST" with PORT for the test's port
  std::string secondBinding;
  std::string named;  // the endpoint the second host's error names
};
void PrintTo(const SecondHostCase& c, std::ostream* os) {
  *os << c.firstBinding << " then " << c.secondBinding;
}

std::string WithPort(std::string text, uint16_t port) {
  text.replace(text.find("PORT"), 4, std::to_string(port));
  return text;
}

TEST_F(HostTest, ASecondHostCannotServeAnAddressThisHostServes) {
  const SecondHostCase cases[] = {
      {"127.0.0.1:PORT:", "127.0.0.1:PORT:", "127.0.0.1:PORT"},
      {"127.0.0.1:PORT:", "*:PORT:", "*:PORT"},
      {"127.0.0.1:PORT:", "127.0.0.1:PORT:www.other.test", "127.0.0.1:PORT"},
      {"*:PORT:", "127.0.0.1:PORT:", "127.0.0.1:PORT"},
  };
  AddTestFilter();  // the first host blocks /block...; a second host without it would serve them
  for (const SecondHostCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    site1_.PutList(mb::kServerBindings, {WithPort(c.firstBinding, port_)});
    Start();
    // Another host, by hand, with its own metabase and runtime folder and no filter.
    TempDir other;
    MetabaseBuilder mb;
    mb.AddSite("1", {WithPort(c.secondBinding, port_)}, site_);
    mb.Save(other.path() / "MetaBase.xml");
    fs::create_directories(other.path() / "run");
    HostProcess second(IVL_W3SVC_PROGRAM, other.path() / "MetaBase.xml", other.path() / "run",
                       other.path() / "second.log");
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!second.Exited() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(second.Exited()) << ReadFile(other.path() / "second.log");
    int status = second.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
    std::string log = ReadFile(other.path() / "second.log");
    EXPECT_NE(log.find("cannot start: Cannot listen on " + WithPort(c.named, port_) +
                       ": Address already in use"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("started"), std::string::npos) << log;
    // Every request still meets the first host's filter.
    for (int i = 0; i < 40; ++i)
      ASSERT_EQ(RawExchange(port_, Get("/block?x=cmd.exe")), kBlockPage) << i;
    host_->Stop();
    host_.reset();
  }
  // Nor can any other program join the port, whatever options it sets.
  Start();
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int on = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(errno, EADDRINUSE);
}

struct BadMetabaseCase {
  std::string name;
  std::function<void(const fs::path&)> make;  // lays out the metabase path
  std::string reason;                         // what the host says, after "cannot start: "
};
void PrintTo(const BadMetabaseCase& c, std::ostream* os) { *os << c.name; }

TEST(HostStartTest, AHostWithoutAUsableMetabaseFailsWithTheReason) {
  const BadMetabaseCase cases[] = {
      {"missing", [](const fs::path&) {},
       "Cannot read the metabase PATH: No such file or directory"},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }, "Cannot read PATH"},
      {"not XML", [](const fs::path& p) { WriteFile(p, "<MetaBase"); },
       "PATH: Metabase is not valid XML"},
      {"no web service",
       [](const fs::path& p) {
         Metabase mb;
         mb.Ensure(mb::kMachinePath, mb::kComputerClass);
         mb.Save(p);
       },
       "The metabase PATH holds no web service (/LM/W3SVC)"},
  };
  for (const BadMetabaseCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    TempDir dir;
    fs::path metabase = dir.path() / "MetaBase.xml";
    c.make(metabase);
    fs::create_directories(dir.path() / "run");
    HostProcess host(IVL_W3SVC_PROGRAM, metabase, dir.path() / "run", dir.path() / "host.log");
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!host.Exited() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(host.Exited()) << ReadFile(dir.path() / "host.log");
    int status = host.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
    std::string reason = c.reason;
    reason.replace(reason.find("PATH"), 4, metabase.string());
    std::string log = ReadFile(dir.path() / "host.log");
    EXPECT_NE(log.find("cannot start: " + reason), std::string::npos) << log;
    EXPECT_EQ(log.find("started"), std::string::npos) << log;
  }
}

TEST(HostStartTest, AGroupThatDoesNotExistStopsTheHostWithTheReason) {
  TempDir dir;
  fs::create_directories(dir.path() / "run");
  HostProcess host(IVL_W3SVC_PROGRAM, dir.path() / "MetaBase.xml", dir.path() / "run",
                   dir.path() / "host.log", {{"IVL_GROUP", "no-such-group-here"}});
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!host.Exited() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(host.Exited()) << ReadFile(dir.path() / "host.log");
  const int status = host.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  const std::string log = ReadFile(dir.path() / "host.log");
  EXPECT_NE(
      log.find(
          "cannot start: IVL_GROUP names the group \"no-such-group-here\", which does not exist"),
      std::string::npos)
      << log;
  EXPECT_TRUE(fs::is_empty(dir.path() / "run"));
}

// Started as root, a host whose workers could not take their account does not start: it says why
// and binds nothing.
struct AccountRefusal {
  const char* name;
  std::map<std::string, std::string> env;
  std::string reason;
};

void PrintTo(const AccountRefusal& c, std::ostream* os) { *os << c.name; }

class HostAccountTest : public ::testing::TestWithParam<AccountRefusal> {};

TEST_P(HostAccountTest, StopsTheHostWithTheReason) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "the workers change account only under a host started as root";
  TempDir dir;
  fs::create_directories(dir.path() / "run");
  const uint16_t port = FreePort();
  MetabaseBuilder mb;
  mb.AddSite("1", {"127.0.0.1:" + std::to_string(port) + ":"}, dir.path());
  mb.Save(dir.path() / "MetaBase.xml");
  HostProcess host(IVL_W3SVC_PROGRAM, dir.path() / "MetaBase.xml", dir.path() / "run",
                   dir.path() / "host.log", GetParam().env);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!host.Exited() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(host.Exited()) << ReadFile(dir.path() / "host.log");
  const int status = host.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
  const std::string log = ReadFile(dir.path() / "host.log");
  EXPECT_NE(log.find("cannot start: " + GetParam().reason), std::string::npos) << log;
  EXPECT_FALSE(Connect(port).Valid());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostAccountTest,
    ::testing::Values(
        AccountRefusal{"UserThatDoesNotExist",
                       {{"IVL_USER", "no-such-user-here"}},
                       "IVL_USER names the user \"no-such-user-here\", which does not exist"},
        AccountRefusal{"GroupOfRoot",
                       {{"IVL_USER", "nobody"}, {"IVL_GROUP", "0"}},
                       "the workers would run in the group root (the objects' group)"}),
    ivl::testing::CaseName());

struct RedirectCase {
  std::string target;
  std::string location;
};
void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.target; }

TEST_F(HostTest, AFolderRedirectNeverLeavesTheSite) {
  WriteFile(site_ / "host" / "index.htm", "host folder");
  WriteFile(site_ / "evil.example" / "index.htm", "evil folder");
  WriteFile(site_ / "my dir" / "index.htm", "spaced folder");
  Start();
  const RedirectCase cases[] = {
      {"/sub", "/sub/"},
      {"/sub?a=1", "/sub/?a=1"},
      {"//host", "/host/"},
      {"///host?x=1", "/host/?x=1"},
      {"/%2Fhost", "/host/"},
      {"/%2f%2Fhost", "/host/"},
      {"//evil.example", "/evil.example/"},
      {"//evil.example?//x", "/evil.example/?//x"},
      {"/my%20dir", "/my%20dir/"},
      {"http://127.0.0.1//evil.example", "/evil.example/"},
  };
  for (const RedirectCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    Response r = Exchange(port_, Get(c.target));
    EXPECT_EQ(r.status, 301);
    const std::string& location = r.headers["location"];
    EXPECT_EQ(location, c.location);
    ASSERT_GE(location.size(), 2u);
    EXPECT_EQ(location[0], '/');
    EXPECT_NE(location[1], '/');
    EXPECT_EQ(location.find('\\'), std::string::npos);
    // The place it points to is this site's folder.
    EXPECT_EQ(Exchange(port_, Get(location)).status, 200) << location;
  }
}

struct HostFieldCase {
  std::string request;
  int status;
  std::string body;  // for 200: which site answered
};
void PrintTo(const HostFieldCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.request);
}

TEST_F(HostTest, HostFieldsFollowRfc9112AndAbsoluteFormTargetsAreAccepted) {
  fs::path other = dir_.path() / "other";
  WriteFile(other / "index.htm", "other site");
  mb_.AddSite("2", {":" + std::to_string(port_) + ":www.other.test"}, other);
  AddTestFilter();
  Start();
  const std::string home = "<html>home</html>";
  const std::string port = std::to_string(port_);
  const HostFieldCase cases[] = {
      {"GET /index.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200, home},
      {"GET /index.htm HTTP/1.1\r\n\r\n", 400, ""},
      {"GET /index.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n", 400, ""},
      {"GET /index.htm HTTP/1.1\r\nHost: www.other.test\r\nhost: 127.0.0.1\r\n\r\n", 400, ""},
      {"GET /index.htm HTTP/1.0\r\n\r\n", 200, home},
      {"GET /index.htm HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 400, ""},
      {"GET /index.htm HTTP/1.1\r\nHost: bad host\r\n\r\n", 400, ""},
      {"GET /index.htm HTTP/1.1\r\nHost: a/b\r\n\r\n", 400, ""},
      {"GET /index.htm HTTP/1.1\r\nHost: user@127.0.0.1\r\n\r\n", 400, ""},
      {"GET /index.htm HTTP/1.1\r\nHost: 127.0.0.1:x\r\n\r\n", 400, ""},
      {"GET /index.htm HTTP/1.1\r\nHost: [::1]:" + port + "\r\n\r\n", 200, home},
      {"GET /index.htm HTTP/1.1\r\nHost: www.other.test:" + port + "\r\n\r\n", 200, "other site"},
      // Absolute form: the target names the host; a Host field is not needed and not looked at.
      {"GET http://127.0.0.1:" + port + "/index.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200,
       home},
      {"GET http://www.other.test/index.htm HTTP/1.1\r\n\r\n", 200, "other site"},
      {"GET HTTP://WWW.OTHER.TEST:" + port + "/index.htm?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       200, "other site"},
      {"GET http://127.0.0.1/index.htm HTTP/1.1\r\nHost: www.other.test\r\n\r\n", 200, home},
      {"GET http://www.other.test HTTP/1.1\r\n\r\n", 200, "other site"},
      {"GET http://evil.example/ HTTP/1.1\r\nHost: x\r\n\r\n", 200, home},
      {"GET http://user@127.0.0.1/index.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400, ""},
      {"GET http:///index.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400, ""},
      {"GET ftp://127.0.0.1/index.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400, ""},
      {"GET http://127.0.0.1/index.htm HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, ""},
  };
  for (const HostFieldCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    bool closed = false;
    std::string out = RawExchange(port_, c.request, &closed);
    Response r;
    ASSERT_TRUE(TakeResponse(out, r)) << out;
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.body);
    } else {
      EXPECT_TRUE(closed);
    }
  }
  // The filters see the absolute-form target as the path and query it names, and never see a
  // request refused for its Host fields.
  fs::remove(FilterLog());
  Exchange(port_, "GET http://127.0.0.1:" + port + "/index.htm?x=1 HTTP/1.1\r\n\r\n");
  Exchange(port_, "GET /index.htm?y=2 HTTP/1.1\r\n\r\n");
  std::vector<std::string> seen;
  for (const std::string& line : LogLines(FilterLog())) {
    if (line.find(" preproc ") != std::string::npos)
      seen.push_back(line.substr(line.find(' ') + 1));
  }
  EXPECT_EQ(seen, std::vector<std::string>{"preproc GET /index.htm?x=1"});
}

}  // namespace
}  // namespace ivl::test
