// The answer a blocked client receives: status line, no header field, the block page.
#pragma once

#include <atomic>
#include <memory>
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

// "HTTP/1.1 404", CR LF, CR LF, CR LF, the page, CR LF.
std::string BlockPageResponse(std::string_view page);

// The block page file and the response built around it. Every block answers with the file as it
// is at that moment, but the file is read again only when one look at its status (one system
// call) shows another file, size or change time, or when it changed so recently that a change
// within the same tick of the file system's clock could not be told apart. Any number of threads
// may send at once.
class TBlockPage {
 public:
  explicit TBlockPage(std::string path);
  ~TBlockPage();
  TBlockPage(const TBlockPage&) = delete;
  TBlockPage& operator=(const TBlockPage&) = delete;

  const std::string& Path() const { return path_; }

  // Writes the response with one WriteClient call. Never throws: a blocked request must end
  // blocked (with the fallback response when there is no memory for the page).
  void Send(isapi::HTTP_FILTER_CONTEXT* pfc) noexcept;

 private:
  struct Built;
  std::shared_ptr<const Built> Current() noexcept;

  std::string path_;
  std::atomic<std::shared_ptr<const Built>> built_;
};

}  // namespace ivl
