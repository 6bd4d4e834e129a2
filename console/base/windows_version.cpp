/*
 * Reads the Windows version code from an environment setting, falling back to the default or to 0.
 */
#include "console/base/windows_version.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace ivl {

uint8_t GetWindowsVersion() {
  const char* setting = std::getenv("IVL_WINDOWS_VERSION");
  if (setting == nullptr) return kDefaultWindowsVersion;
  const std::string_view text(setting);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a decimal number, so "16 " fails on its end and "-16" fails to parse;
  // both give 12, as do "256" and "".
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || value > 255)
    return kDefaultWindowsVersion;
  // Only 12..16 are kept as read; any other number 0..255, such as 5 or 255, gives 0.
  if (value >= kWinSrv2003 && value <= kWinSrv2008) return static_cast<uint8_t>(value);
  return 0;
}

}  // namespace ivl
