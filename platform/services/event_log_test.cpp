// The event log goes to syslog when a daemon listens, else to standard error: never nowhere.
#include "platform/services/event_log.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/case_name.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace ivl {
namespace {

// Tries only a datagram connect to /dev/log; if the socket cannot be made, connect fails on the
// bad descriptor and the answer is false.
bool SyslogListens() {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, "/dev/log");
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// What the calls write to standard error.
template <typename F>
std::string CaptureStderr(F&& f) {
  const testing::TempDir dir("ivl-event-log-");
  const std::string name = dir.File("stderr");
  const int file = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Standard error is duplicated first so dup2 can restore it after f; the capture file is closed
  // only after that, and then read back whole.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  f();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(file);
  return testing::ReadFile(name);
}

// Without IVL_EVENT_LOG the destination depends on the machine: where a syslog daemon listens
// nothing reaches standard error, otherwise the entry appears as one line prefixed with the
// program name and pid.
TEST(EventLog, WritesToStandardErrorWithoutSyslog) {
  const std::string written = CaptureStderr([] { LogEventError("disk on fire"); });
  if (SyslogListens()) {
    EXPECT_EQ(written, "");
  } else {
    EXPECT_EQ(written, std::string(program_invocation_short_name) + "[" +
                           std::to_string(::getpid()) + "]: disk on fire\n");
  }
}

// A system message quoted with its line end never splits an entry in two.
struct LineCase {
  // name labels the case, text is the input and line the single line expected back.
  const char* name;
  const char* text;
  const char* line;
};

class EventLogLineTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(EventLogLineTable, IsOneLine) { EXPECT_EQ(EventLogLine(GetParam().text), GetParam().line); }

// In MessageInBrackets the line end gives no blank because ')' follows; in LfAndBlank none is
// added since a blank follows, giving "one two"; OnlyLineEnds leaves the empty string.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventLogLineTable,
    ::testing::Values(LineCase{"PlainText", "disk on fire", "disk on fire"},
                      LineCase{"MessageAtTheEnd", "cannot open: Access denied.\r\n",
                               "cannot open: Access denied."},
                      LineCase{"MessageInBrackets", "cut (Access denied.\r\n) and left",
                               "cut (Access denied.) and left"},
                      LineCase{"MessageBeforeMoreText", "Access denied.\r\nthe drain gives up",
                               "Access denied. the drain gives up"},
                      LineCase{"LfAndBlank", "one\n two", "one two"},
                      LineCase{"OnlyLineEnds", "\r\n\r\n", ""}),
    testing::CaseName());

// IVL_EVENT_LOG forces standard error, so the expected text holds on any machine; the quoted
// message's trailing line end is dropped and only the newline the logger adds ends the line.
TEST(EventLog, AnEntryWithASystemMessageInsideIsOneLine) {
  ::setenv("IVL_EVENT_LOG", "stderr", 1);
  const std::string written = CaptureStderr(
      [] { LogEventError("Cannot open the attack-log file semaphore: Access denied.\r\n"); });
  ::unsetenv("IVL_EVENT_LOG");
  EXPECT_EQ(written, std::string(program_invocation_short_name) + "[" + std::to_string(::getpid()) +
                         "]: Cannot open the attack-log file semaphore: Access denied.\n");
}

}  // namespace
}  // namespace ivl
