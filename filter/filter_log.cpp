/*
 * Traces the error, then writes it with a prefix to the event log, swallowing any exception.
 */
#include "filter/filter_log.h"

#include <string>

#include "core/diag/debug_trace.h"
#include "platform/services/event_log.h"

namespace ivl {

void LogFilterError(std::string_view text) noexcept {
  DebugOut(text);
  try {
    std::string line = "CV_VORNEX: ";
    line += text;
    LogEventError(line);
  } catch (...) {
  }
}

}  // namespace ivl
