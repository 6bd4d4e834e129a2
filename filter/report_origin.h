// The server name and port that every attack record of this process carries: taken from the
// first request that reaches the checks with a non-empty value, then never changed. Readers on
// other threads see either nothing or the final value.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

namespace ivl {

class TReportValue {
 public:
  bool IsSet() const noexcept { return set_.load(std::memory_order_acquire); }
  // The value, or empty while it is not set.
  std::string_view Get() const noexcept {
    return IsSet() ? std::string_view(value_) : std::string_view();
  }
  // Sets the trimmed value when none is set yet and it is not empty. Returns the value now held.
  std::string_view SetOnce(std::string_view value);

 private:
  std::atomic<bool> set_{false};
  std::mutex mutex_;
  std::string value_;
};

struct TReportOrigin {
  TReportValue webSiteName;  // g_WebSiteName
  TReportValue webSitePort;  // g_WebSitePort
};

}  // namespace ivl
