#include "filter/block_page.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>

namespace ivl {

namespace {

// The whole content of the open plain file fd, or nullopt.
std::optional<std::string> ReadWhole(int fd) {
  struct stat info {};
  // A folder of that name opens here too but is no page.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
  std::string data;
  try {
    data.resize(static_cast<size_t>(size));
  } catch (const std::exception&) {
    return std::nullopt;  // too large to hold: the fallback page still blocks the request
  }
  size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  data.resize(got);  // a file that shrank meanwhile gives what was there
  return data;
}

}  // namespace

std::optional<std::string> ReadBlockPageFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> result = ReadWhole(fd);
  ::close(fd);
  return result;
}

std::string BlockPageResponse(std::string_view page) {
  std::string response = "HTTP/1.1 404\r\n\r\n\r\n";
  response += page;
  response += "\r\n";
  return response;
}

void SendBlockPage(const std::string& pagePath, isapi::HTTP_FILTER_CONTEXT* pfc) noexcept {
  if (pfc == nullptr || pfc->WriteClient == nullptr) return;
  std::string response;
  try {
    const std::optional<std::string> page = ReadBlockPageFile(pagePath);
    response = BlockPageResponse(page ? std::string_view(*page) : kFallbackBlockPage);
  } catch (...) {
    // No memory for the response: the fixed fallback response needs none.
    response.clear();
  }
  const std::string_view bytes = response.empty() ? kFallbackBlockResponse : response;
  auto count = static_cast<isapi::DWORD>(bytes.size());
  // A client that went away changes nothing.
  pfc->WriteClient(pfc, bytes.data(), &count, 0);
}

}  // namespace ivl
