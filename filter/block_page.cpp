#include "filter/block_page.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace ivl {

std::optional<std::string> ReadBlockPageFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> result;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size >= 0 && ::lseek(fd, 0, SEEK_SET) == 0) {
    std::string data(static_cast<size_t>(size), '\0');
    size_t got = 0;
    while (got < data.size()) {
      const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    data.resize(got);  // a file that shrank meanwhile gives what was there
    result = std::move(data);
  }
  ::close(fd);
  return result;
}

std::string BlockPageResponse(std::string_view page) {
  std::string response = "HTTP/1.1 404\r\n\r\n\r\n";
  response += page;
  response += "\r\n";
  return response;
}

void SendBlockPage(const std::string& pagePath, isapi::HTTP_FILTER_CONTEXT* pfc) {
  const std::optional<std::string> page = ReadBlockPageFile(pagePath);
  std::string response = BlockPageResponse(page ? std::string_view(*page) : kFallbackBlockPage);
  if (pfc == nullptr || pfc->WriteClient == nullptr) return;
  auto bytes = static_cast<isapi::DWORD>(response.size());
  pfc->WriteClient(pfc, response.data(), &bytes, 0);  // a client that went away changes nothing
}

}  // namespace ivl
