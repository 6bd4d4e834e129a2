/*
 * Sets a value once with a lock-free check first and a recheck under the mutex, so racing callers
 * keep only the first non-empty value.
 */
#include "filter/report_origin.h"

#include "base/ansi_text.h"

namespace ivl {

std::string_view TReportValue::SetOnce(std::string_view value) {
  if (IsSet()) return value_;
  const std::string_view trimmed = Trim(value);
  if (trimmed.empty()) return {};
  std::lock_guard lock(mutex_);
  if (!set_.load(std::memory_order_relaxed)) {
    value_.assign(trimmed);
    set_.store(true, std::memory_order_release);
  }
  return value_;
}

}  // namespace ivl
