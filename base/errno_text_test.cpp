/*
 * Checks that ErrnoText matches strerror, and that FileErrorText joins what failed, the file name
 * and those words.
 */
#include "base/errno_text.h"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace ivl {
namespace {

TEST(ErrnoText, IsTheSystemsText) {
  for (const int error : {ENOENT, EACCES, ENOSPC, EFBIG, 0}) {
    SCOPED_TRACE(error);
    EXPECT_EQ(ErrnoText(error), std::strerror(error));
  }
  // Only some text is expected here.
  EXPECT_FALSE(ErrnoText(99999).empty());  // "Unknown error 99999"
}

TEST(ErrnoText, FileErrorNamesWhatFileAndWhy) {
  EXPECT_EQ(FileErrorText("Cannot open", "/x/config.dat", ENOENT),
            "Cannot open /x/config.dat: No such file or directory");
}

}  // namespace
}  // namespace ivl
