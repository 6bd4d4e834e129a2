#include "platform/services/event_log.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/base/unique_fd.h"

namespace ivl {

namespace {

constexpr const char* kSyslogSocket = "/dev/log";

// Whether a system log daemon listens; syslog() drops entries silently when none does.
bool SyslogReachable() noexcept {
  const char* forced = std::getenv("IVL_EVENT_LOG");
  if (forced != nullptr && std::strcmp(forced, "stderr") == 0) return false;
  if (forced != nullptr && std::strcmp(forced, "syslog") == 0) return true;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, kSyslogSocket, sizeof address.sun_path - 1);
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    const UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (fd.Get() >= 0 && ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
      return true;
  }
  return false;
}

// "yyyy-mm-dd hh:nn:ss program[pid]: error: text", one write, so lines of several threads or
// processes sharing the file never mix.
void WriteToStandardError(const char* level, std::string_view text) {
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line = std::string(stamp) + " " + program_invocation_short_name + "[" +
                     std::to_string(::getpid()) + "]: " + level + ": ";
  line.append(text);
  line += '\n';
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

void Log(int priority, std::string_view text) noexcept {
  try {
    if (!SyslogReachable()) {
      WriteToStandardError(priority == LOG_ERR ? "error" : "info", text);
      return;
    }
    const std::string line(text);
    ::syslog(LOG_DAEMON | priority, "%s", line.c_str());
  } catch (...) {
  }
}

}  // namespace

void LogEventError(std::string_view text) noexcept { Log(LOG_ERR, text); }
void LogEventInfo(std::string_view text) noexcept { Log(LOG_INFO, text); }

}  // namespace ivl
