// The host's own log: one line to stderr ("w3svc[pid]: text") and the same text to syslog.
#pragma once

#include <string_view>

namespace ivl {

enum class HostLogLevel { Info, Warning, Error };

void HostLog(HostLogLevel level, std::string_view text) noexcept;

}  // namespace ivl
