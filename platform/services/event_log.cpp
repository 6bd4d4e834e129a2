#include "platform/services/event_log.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/unique_fd.h"

namespace ivl {

namespace {

constexpr const char* kSyslogSocket = "/dev/log";

// Whether a syslog daemon listens; without one syslog() drops every line without a word.
bool SyslogReachable() noexcept {
  const char* forced = std::getenv("IVL_EVENT_LOG");
  if (forced != nullptr && std::strcmp(forced, "stderr") == 0) return false;
  if (forced != nullptr && std::strcmp(forced, "syslog") == 0) return true;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, kSyslogSocket, sizeof address.sun_path - 1);
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    const UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (fd.Valid() &&
        ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
      return true;
  }
  return false;
}

}  // namespace

std::string EventLogLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\r' && text[i] != '\n') {
      line += text[i++];
      continue;
    }
    while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
    // A line end inside: a blank in its place, none before a closing mark or at the end.
    if (i < text.size() && std::string_view(")]},;: \t").find(text[i]) == std::string_view::npos &&
        !line.empty() && line.back() != ' ')
      line += ' ';
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

namespace {

void Log(int priority, std::string_view text) noexcept {
  try {
    if (SyslogReachable()) {
      const std::string line = EventLogLine(text);
      ::syslog(LOG_DAEMON | priority, "%s", line.c_str());
      return;
    }
    // Standard error instead, one write per line: the service registry keeps it in the
    // service's log file.
    std::string line = program_invocation_short_name;
    line += '[';
    line += std::to_string(::getpid());
    line += "]: ";
    line += EventLogLine(text);
    line += '\n';
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  } catch (...) {
  }
}

}  // namespace

void LogEventError(std::string_view text) noexcept { Log(LOG_ERR, text); }

}  // namespace ivl
