/*
 * Checks that the last error and its detail are kept per thread and that a new code drops the
 * detail. Also checks the errno mapping, the CR LF ending of known messages, and the in-line
 * forms. Each test that sets an error puts ERROR_SUCCESS back, since the thread-local value
 * outlives the test on the same thread.
 */
#include "base/last_error.h"

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/last_error_detail.h"

namespace ivl {
namespace {

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Starts at 1, not zero, so reading ERROR_SUCCESS proves the new thread saw its own fresh value.
  uint32_t seenByOther = 1;
  std::thread other([&] {
    seenByOther = GetLastError();
    SetLastError(ERROR_FILE_NOT_FOUND);
  });
  // The join orders the other thread's write to seenByOther before the check. Its own SetLastError
  // must not reach this thread.
  other.join();
  EXPECT_EQ(seenByOther, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SetLastError(ERROR_SUCCESS);
}

// Who keeps a lock goes into the message, and goes with the next error.
TEST(LastError, DetailGoesIntoTheMessageUntilTheNextError) {
  SetLastError(ERROR_SHARING_VIOLATION);
  SetLastErrorDetail("the lock on /run/x is held by process 42");
  EXPECT_EQ(LastErrorMessage(),
            "File in use by another process (the lock on /run/x is held by process 42).\r\n");
  EXPECT_EQ(SysErrorMessageText(ERROR_SHARING_VIOLATION), "File in use by another process.\r\n");
  // Setting the same code again still drops the detail.
  SetLastError(ERROR_SHARING_VIOLATION);
  EXPECT_EQ(LastErrorDetail(), "");
  EXPECT_EQ(LastErrorMessage(), "File in use by another process.\r\n");
  SetLastError(ERROR_SUCCESS);
}

TEST(LastError, ErrnoMapping) {
  const struct {
    int errnoValue;
    uint32_t code;
  } cases[] = {
      {0, ERROR_SUCCESS},
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {EEXIST, ERROR_ALREADY_EXISTS},
      {EWOULDBLOCK, ERROR_SHARING_VIOLATION},
      {ETIMEDOUT, WAIT_TIMEOUT},
      {EXDEV, ERROR_INVALID_PARAMETER},  // anything unlisted
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrnoToErrorCode(c.errnoValue), c.code) << c.errnoValue;
    // errno is set by hand so that SetLastErrorFromErrno reads the case's value. Its result must
    // match both the direct mapping and the stored code.
    errno = c.errnoValue;
    EXPECT_EQ(SetLastErrorFromErrno(), c.code);
    EXPECT_EQ(GetLastError(), c.code);
  }
  SetLastError(ERROR_SUCCESS);
}

TEST(SysErrorMessageText, KnownCodesEndInCrLfUnknownAreEmpty) {
  for (const uint32_t code : {0u, 2u, 5u, 183u, 258u, 535u, 1060u}) {
    const std::string text = SysErrorMessageText(code);
    // More than two characters means there is some text before the CR LF, not just the line end.
    ASSERT_GT(text.size(), 2u) << code;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << code;
  }
  EXPECT_EQ(SysErrorMessageText(ERROR_FILE_NOT_FOUND), "File not found.\r\n");
  EXPECT_EQ(SysErrorMessageText(ERROR_ALREADY_EXISTS), "Object already exists.\r\n");
  // Codes with no entry, low and high alike, give empty text.
  EXPECT_EQ(SysErrorMessageText(1), "");
  EXPECT_EQ(SysErrorMessageText(0xFFFFFFFFu), "");

  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(LastErrorMessage(), "Access denied.\r\n");
  SetLastError(ERROR_SUCCESS);
}

// A system message put into a line of text keeps the line whole: the line end it carries, and
// the blanks and full stop before it, stay out.
TEST(MessageInLine, LeavesNoLineEnd) {
  const struct {
    const char* name;
    const char* message;
    const char* inLine;
  } cases[] = {
      {"CR LF and full stop", "Access denied.\r\n", "Access denied"},
      {"LF only", "Pipe busy\n", "Pipe busy"},
      {"blanks before the end", "Timed out. \r\n \t", "Timed out"},
      {"nothing to strip", "No such file or directory", "No such file or directory"},
      {"inner stops stay", "a.b. c.\r\n", "a.b. c"},
      {"only the end", ".\r\n", ""},
      {"empty", "", ""},
  };
  // Each case carries a name that is streamed on failure, since some inputs differ only in
  // invisible characters.
  for (const auto& c : cases) EXPECT_EQ(MessageInLine(c.message), c.inLine) << c.name;
}

TEST(SysErrorReason, IsTheSystemsTextWithoutItsEnd) {
  EXPECT_EQ(SysErrorReason(ERROR_DISK_FULL), "There is not enough space on the disk");
  EXPECT_EQ(SysErrorReason(1), "");
  SetLastError(ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(LastErrorReason(), "Service not running");
  SetLastError(ERROR_SUCCESS);
  // Every known code: one line, nothing after its last word.
  for (uint32_t code = 0; code < 2000; ++code) {
    const std::string reason = SysErrorReason(code);
    EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << code;
    if (!reason.empty()) {
      EXPECT_NE(reason.back(), '.') << code;
    }
  }
}

}  // namespace
}  // namespace ivl
