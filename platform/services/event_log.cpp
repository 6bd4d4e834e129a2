#include "platform/services/event_log.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/unique_fd.h"

namespace ivl {

namespace {

// Whether a syslog daemon listens; without one syslog() drops every line without a word.
bool SyslogReachable() noexcept {
  const UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, "/dev/log");
  return ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

void Log(int priority, std::string_view text) noexcept {
  try {
    if (SyslogReachable()) {
      const std::string line(text);
      ::syslog(LOG_DAEMON | priority, "%s", line.c_str());
      return;
    }
    // Standard error instead: the service registry keeps it in the service's log file.
    std::string line = program_invocation_short_name;
    line += '[';
    line += std::to_string(::getpid());
    line += "]: ";
    line += text;
    line += '\n';
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
  } catch (...) {
  }
}

}  // namespace

void LogEventError(std::string_view text) noexcept { Log(LOG_ERR, text); }
void LogEventInfo(std::string_view text) noexcept { Log(LOG_INFO, text); }

}  // namespace ivl
