/*
 * Checks that a 1 MB write and an empty one land whole, then checks the failure on a bad
 * descriptor.
 */
#include "base/write_all.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace ivl {
namespace {

TEST(WriteAll, WritesEverythingOrSaysWhy) {
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int fd = ::fileno(file);
  const std::string text(1 << 20, 'x');
  EXPECT_TRUE(WriteAll(fd, text));
  EXPECT_TRUE(WriteAll(fd, ""));
  // lseek to the end returns the file size, which must equal the bytes written.
  EXPECT_EQ(::lseek(fd, 0, SEEK_END), static_cast<off_t>(text.size()));
  std::fclose(file);

  errno = 0;
  EXPECT_FALSE(WriteAll(-1, "x"));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace ivl
