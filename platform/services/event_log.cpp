#include "platform/services/event_log.h"

#include <syslog.h>

#include <string>

namespace ivl {

namespace {

void Log(int priority, std::string_view text) noexcept {
  try {
    const std::string line(text);
    ::syslog(LOG_DAEMON | priority, "%s", line.c_str());
  } catch (...) {
  }
}

}  // namespace

void LogEventError(std::string_view text) noexcept { Log(LOG_ERR, text); }
void LogEventInfo(std::string_view text) noexcept { Log(LOG_INFO, text); }

}  // namespace ivl
