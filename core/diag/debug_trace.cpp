#include "core/diag/debug_trace.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

namespace ivl {

namespace {

using trace_detail::g_traceFd;
using trace_detail::kUnread;
constexpr int kOff = -1;

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

// Our own file descriptor slot (-1 until a file sink is first opened). A later file sink is
// moved onto the same number with dup2, which swaps the open file atomically for writers.
int g_ownedFd = -1;

// Caller holds SinkMutex. Returns the descriptor now active, or kOff.
int OpenSinkLocked(std::string_view sink) {
  if (sink.empty()) return kOff;
  // Only an absolute path names a file: "IVL_TRACE=1" (a switch, as IVL_DEBUG_LOG takes) would
  // otherwise leave a file "1" wherever the program happened to start.
  if (sink == "stderr" || sink.front() != '/') return STDERR_FILENO;
  const std::string path(sink);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return kOff;
  if (g_ownedFd < 0) {
    g_ownedFd = fd;
  } else if (fd != g_ownedFd) {
    if (::dup2(fd, g_ownedFd) < 0) {
      ::close(fd);
      return kOff;
    }
    ::close(fd);
  }
  return g_ownedFd;
}

}  // namespace

namespace trace_detail {

// A descriptor once published is never closed, so a writer racing with SetTraceSink never writes
// into a reused number.
std::atomic<int> g_traceFd{kUnread};

int ReadSinkFromEnvironment() noexcept {
  try {
    std::lock_guard lock(SinkMutex());
    int fd = g_traceFd.load(std::memory_order_acquire);
    if (fd != kUnread) return fd;  // another thread or SetTraceSink was first
    const char* sink = std::getenv("IVL_TRACE");
    fd = OpenSinkLocked(sink ? std::string_view(sink) : std::string_view());
    g_traceFd.store(fd, std::memory_order_release);
    return fd;
  } catch (...) {
    g_traceFd.store(kOff, std::memory_order_release);
    return kOff;
  }
}

}  // namespace trace_detail

void DebugOutLine(std::string_view line) noexcept {
  const int fd = trace_detail::ActiveFd();
  if (fd < 0) return;
  // Text and line end leave in one system call, so concurrent writers (threads or processes
  // appending to the same file) never split each other's lines.
  char newline = '\n';
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {&newline, 1}};
  int count = 2;
  iovec* next = parts;
  while (count > 0) {
    const ssize_t written = ::writev(fd, next, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    auto left = static_cast<size_t>(written);
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
}

void SetTraceSink(std::string_view sink) {
  std::lock_guard lock(SinkMutex());
  g_traceFd.store(OpenSinkLocked(sink), std::memory_order_release);
}

}  // namespace ivl
