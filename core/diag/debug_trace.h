// DebugOut: one trace line to the trace sink. The sink is named by the environment variable
// IVL_TRACE (a file path, or "stderr"); without it tracing is off and a line is never built,
// so the request path may trace freely.
#pragma once

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace ivl {

// True when a sink is named; read once, then a plain load.
bool TraceEnabled() noexcept;

// Writes the line (a line end is added) when tracing is on; never throws.
void DebugOutLine(std::string_view line) noexcept;

inline void DebugOut(std::string_view line) noexcept {
  if (TraceEnabled()) DebugOutLine(line);
}

// Formats only when tracing is on: DebugOut("ModulePath={}", path).
template <typename... Args>
void DebugOut(fmt::format_string<Args...> format, Args&&... args) noexcept {
  if (!TraceEnabled()) return;
  try {
    DebugOutLine(fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {
  }
}

// For tests: send the trace to this file path or "stderr" ("" switches it off).
void SetTraceSink(std::string_view sink);

}  // namespace ivl
