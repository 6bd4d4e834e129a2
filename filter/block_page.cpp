#include "filter/block_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <exception>
#include <optional>
#include <utility>

namespace ivl {

namespace {

// The whole content of the open plain file fd, or nullopt.
std::optional<std::string> ReadWhole(int fd, const struct stat& info) {
  // A folder of that name opens here too but is no page.
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  std::string data;
  try {
    data.resize(static_cast<size_t>(info.st_size));
  } catch (const std::exception&) {
    return std::nullopt;  // too large to hold: the fallback page still blocks the request
  }
  size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::pread(fd, data.data() + got, data.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  data.resize(got);  // a file that shrank meanwhile gives what was there
  return data;
}

// What tells one state of the file from another.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  timespec modified{};
  timespec changed{};

  static FileIdentity Of(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
  }
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

// A file whose last change is at least this old when it is read cannot change again within the
// same tick of its time stamps unnoticed.
constexpr time_t kSettledSeconds = 2;

bool Settled(const FileIdentity& file) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  const time_t newest = std::max(file.modified.tv_sec, file.changed.tv_sec);
  return now.tv_sec - newest >= kSettledSeconds;
}

}  // namespace

std::string BlockPageResponse(std::string_view page) {
  std::string response = "HTTP/1.1 404\r\n\r\n\r\n";
  response += page;
  response += "\r\n";
  return response;
}

struct TBlockPage::Built {
  FileIdentity file;
  std::string response;
};

TBlockPage::TBlockPage(std::string path) : path_(std::move(path)) {}

TBlockPage::~TBlockPage() = default;

std::shared_ptr<const TBlockPage::Built> TBlockPage::Current() noexcept {
  struct stat info {};
  const bool found = ::stat(path_.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  if (!found) return nullptr;  // the fallback, which needs no file
  std::shared_ptr<const Built> built = built_.load(std::memory_order_acquire);
  if (built && built->file == FileIdentity::Of(info)) return built;
  try {
    // Read through a descriptor of its own: the status that tags the page is that of the file
    // read, which may have been replaced since the look above.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::optional<std::string> page;
    if (::fstat(fd, &info) == 0) page = ReadWhole(fd, info);
    ::close(fd);
    if (!page) return nullptr;
    auto fresh = std::make_shared<Built>();
    fresh->file = FileIdentity::Of(info);
    fresh->response = BlockPageResponse(*page);
    // A page changed a moment ago is read again by the next block, until it has settled.
    if (Settled(fresh->file)) built_.store(fresh, std::memory_order_release);
    return fresh;
  } catch (...) {
    return nullptr;  // no memory for the page: the fallback response needs none
  }
}

void TBlockPage::Send(isapi::HTTP_FILTER_CONTEXT* pfc) noexcept {
  if (pfc == nullptr || pfc->WriteClient == nullptr) return;
  const std::shared_ptr<const Built> built = Current();
  const std::string_view bytes = built ? std::string_view(built->response) : kFallbackBlockResponse;
  auto count = static_cast<isapi::DWORD>(bytes.size());
  // A client that went away changes nothing.
  pfc->WriteClient(pfc, bytes.data(), &count, 0);
}

}  // namespace ivl
