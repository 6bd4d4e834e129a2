/*
 * Writes one host log line to stderr and the same text to syslog at the level's priority.
 */
#include "w3svc/host_log.h"

#include <syslog.h>
#include <unistd.h>

#include <string>

namespace ivl {

void HostLog(HostLogLevel level, std::string_view text) noexcept {
  // Any exception, such as a failed allocation, is dropped, so the noexcept holds.
  try {
    std::string line = "w3svc[" + std::to_string(::getpid()) + "]: ";
    line.append(text);
    line.push_back('\n');
    // One write keeps lines of several workers whole.
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    int priority = level == HostLogLevel::Error     ? LOG_ERR
                   : level == HostLogLevel::Warning ? LOG_WARNING
                                                    : LOG_INFO;
    ::syslog(LOG_DAEMON | priority, "%.*s", static_cast<int>(text.size()), text.data());
  } catch (...) {
  }
}

}  // namespace ivl
