// Opening a file of a site for its checks and its answer at once: where it really lies, and that
// the descriptor is that file.
#include "w3svc/beneath_open.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace ivl {
namespace {

namespace fs = std::filesystem;

class OpenLocatedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "site";
    fs::create_directories(root_ / "sub");
    dir_.Write("site/a.htm", "a");
    dir_.Write("site/sub/b.htm", "b");
    dir_.Write("outside.htm", "outside");
    fs::create_directory_symlink("sub", root_ / "dirlink");
    fs::create_directory_symlink(".", root_ / "here");
    fs::create_symlink(root_ / "a.htm", root_ / "abs.htm");
    fs::create_symlink("../outside.htm", root_ / "out.htm");
    fs::create_symlink("nothing.htm", root_ / "dangling.htm");
    // A socket cannot be opened, but a link to it is located all the same.
    socket_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (root_ / "sock").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(socket_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    fs::create_symlink("sock", root_ / "sock-link");
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
    rootFd_.Reset(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(rootFd_.Valid());
  }

  ivl::testing::TempDir dir_;
  fs::path root_;
  UniqueFd rootFd_;
  UniqueFd socket_;
};

bool SameFile(int fd, const fs::path& path) {
  struct stat a {};
  struct stat b {};
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

TEST_F(OpenLocatedTest, OpensOnceAndTellsWhereALinkLeads) {
  struct Case {
    std::string relative;
    bool opened;
    int error;           // when not opened
    const char* real;    // where a link leads; nullptr: no link, the file lies as asked for
    std::string served;  // the file opened, below the folder
  };
  const Case cases[] = {
      {"a.htm", true, 0, nullptr, "a.htm"},
      {"sub/b.htm", true, 0, nullptr, "sub/b.htm"},
      {"sub/", true, 0, nullptr, "sub"},
      {"", true, 0, nullptr, ""},
      {"dirlink/b.htm", true, 0, "sub/b.htm", "sub/b.htm"},
      {"dirlink/", true, 0, "sub", "sub"},
      {"here/dirlink/b.htm", true, 0, "sub/b.htm", "sub/b.htm"},
      {"abs.htm", true, 0, "a.htm", "a.htm"},
      // Never opened while the filters have not judged it: a pipe does not block the open.
      {"pipe", true, 0, nullptr, "pipe"},
      {"sock", false, ENXIO, nullptr, ""},
      {"sock-link", false, ENXIO, "sock", ""},
      {"missing.htm", false, ENOENT, nullptr, ""},
      {"dirlink/missing.htm", false, ENOENT, nullptr, ""},
      {"dangling.htm", false, ENOENT, nullptr, ""},
      {"a.htm/x", false, ENOTDIR, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    for (const bool withFolder : {true, false}) {
      SCOPED_TRACE(withFolder ? "open folder" : "folder by its path");
      std::string real = "stale";
      const LocatedFile file = OpenLocated(withFolder ? rootFd_.Get() : -1, root_.string(),
                                           withFolder ? root_.string() : "", c.relative, real);
      EXPECT_EQ(file.fd.Valid(), c.opened);
      if (c.opened) {
        EXPECT_TRUE(SameFile(file.fd.Get(), root_ / c.served));
      } else {
        EXPECT_EQ(file.error, c.error);
      }
      EXPECT_EQ(file.linked, c.real != nullptr);
      if (c.real) {
        EXPECT_EQ(real, c.real);
      }
    }
  }
  // A link out of the folder is neither opened nor located.
  std::string real;
  const LocatedFile out =
      OpenLocated(rootFd_.Get(), root_.string(), root_.string(), "out.htm", real);
  EXPECT_FALSE(out.fd.Valid());
  EXPECT_TRUE(IsEscapeError(out.error)) << out.error;
  EXPECT_FALSE(out.linked);
}

TEST_F(OpenLocatedTest, OpensInAFolderOnlyWithoutLinks) {
  const UniqueFd sub(::open((root_ / "sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(sub.Valid());
  const UniqueFd b = OpenWithoutLinks(sub.Get(), "b.htm");
  EXPECT_TRUE(b.Valid() && SameFile(b.Get(), root_ / "sub" / "b.htm"));
  const UniqueFd top(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(top.Valid());
  for (const char* linked : {"abs.htm", "dirlink/b.htm", "here/a.htm"}) {
    EXPECT_FALSE(OpenWithoutLinks(top.Get(), linked).Valid()) << linked;
    EXPECT_EQ(errno, ELOOP) << linked;
  }
}

}  // namespace
}  // namespace ivl
