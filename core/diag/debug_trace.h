// DebugOut: one trace line to the trace sink. The sink is named by the environment variable
// IVL_TRACE (an absolute file path, or "stderr"; any other value, such as "1", means stderr);
// without it tracing is off and a line is never built, so the request path may trace freely.
#pragma once

#include <atomic>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace ivl {

namespace trace_detail {
inline constexpr int kUnread = -2;  // IVL_TRACE not looked at yet
// The descriptor trace lines go to: >= 0, -1 (off) or kUnread.
extern std::atomic<int> g_traceFd;
int ReadSinkFromEnvironment() noexcept;

// The descriptor lines go to now, or -1: IVL_TRACE is read once, then a plain load.
inline int ActiveFd() noexcept {
  const int fd = g_traceFd.load(std::memory_order_acquire);
  if (fd == kUnread) [[unlikely]]
    return ReadSinkFromEnvironment();
  return fd;
}
}  // namespace trace_detail

// True when a sink is named (inline: the request path asks often). Expected false, so that the
// compiler moves the tracing branches out of the way of the code around them.
inline bool TraceEnabled() noexcept { return __builtin_expect(trace_detail::ActiveFd() >= 0, 0); }

// Writes the line (a line end is added) when tracing is on; never throws.
[[gnu::cold]] void DebugOutLine(std::string_view line) noexcept;

inline void DebugOut(std::string_view line) noexcept {
  if (TraceEnabled()) DebugOutLine(line);
}

namespace trace_detail {
// The formatting, out of line: a request path traces in many places, and each inlined format
// call would sit among the instructions it runs with tracing off.
template <typename... Args>
[[gnu::cold, gnu::noinline]] void FormatLine(fmt::format_string<Args...> format,
                                             Args&&... args) noexcept {
  try {
    DebugOutLine(fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {
  }
}
}  // namespace trace_detail

// Formats only when tracing is on: DebugOut("ModulePath={}", path).
template <typename... Args>
void DebugOut(fmt::format_string<Args...> format, Args&&... args) noexcept {
  if (TraceEnabled()) trace_detail::FormatLine<Args...>(format, std::forward<Args>(args)...);
}

// For tests: send the trace to this absolute file path or "stderr" ("" switches it off).
void SetTraceSink(std::string_view sink);

}  // namespace ivl
