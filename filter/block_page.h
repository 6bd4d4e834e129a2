// The answer a blocked client receives: status line, no header field, the block page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/isapi/http_filter.h"

namespace ivl {

// The page sent when "Tavrel.html" cannot be opened: 檔案開啟錯誤警示. in code page 950.
inline constexpr std::string_view kFallbackBlockPage =
    "\xC0\xC9\xAE\xD7\xB6\x7D\xB1\xD2\xBF\xF9\xBB\x7E\xC4\xB5\xA5\xDC\x2E";

// The whole response around the fallback page, for when not even that can be built.
inline constexpr std::string_view kFallbackBlockResponse =
    "HTTP/1.1 404\r\n\r\n\r\n"
    "\xC0\xC9\xAE\xD7\xB6\x7D\xB1\xD2\xBF\xF9\xBB\x7E\xC4\xB5\xA5\xDC\x2E"
    "\r\n";

// The whole content of the file, or nullopt when it is no plain file or cannot be read.
std::optional<std::string> ReadBlockPageFile(const std::string& path);

// "HTTP/1.1 404", CR LF, CR LF, CR LF, the page, CR LF.
std::string BlockPageResponse(std::string_view page);

// Reads the page afresh (the fallback when it cannot be read) and writes the response with one
// WriteClient call. Never throws: a blocked request must end blocked.
void SendBlockPage(const std::string& pagePath, isapi::HTTP_FILTER_CONTEXT* pfc) noexcept;

}  // namespace ivl
