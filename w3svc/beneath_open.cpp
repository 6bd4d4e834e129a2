#include "w3svc/beneath_open.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace ivl {

namespace {

// The path the kernel holds for an open descriptor, into Buffer (PATH_MAX bytes); its length, or 0.
size_t FdPath(int fd, char* buffer) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, buffer, PATH_MAX);
  return n > 0 && n < PATH_MAX ? static_cast<size_t>(n) : 0;
}

// A file is opened for reading without blocking: a named pipe must not hold the worker in open().
constexpr int kFileFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

long OpenAt2(int dirFd, const char* path, int flags, unsigned long long resolve = 0) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | resolve;
  return ::syscall(SYS_openat2, dirFd, path, &how, sizeof how);
}

// For kernels without openat2: resolve every link, then demand the result lies under the
// resolved root.
UniqueFd OpenResolved(const std::string& root, const std::string& relative) {
  std::unique_ptr<char, decltype(&std::free)> realRoot(::realpath(root.c_str(), nullptr),
                                                       &std::free);
  if (!realRoot) return UniqueFd();
  std::string full = root + "/" + relative;
  std::unique_ptr<char, decltype(&std::free)> realFull(::realpath(full.c_str(), nullptr),
                                                       &std::free);
  if (!realFull) return UniqueFd();
  std::string base = realRoot.get();
  std::string target = realFull.get();
  bool inside =
      target == base || (target.size() > base.size() && target.compare(0, base.size(), base) == 0 &&
                         (base == "/" || target[base.size()] == '/'));
  if (!inside) {
    errno = EXDEV;
    return UniqueFd();
  }
  return UniqueFd(::open(target.c_str(), kFileFlags | O_NOFOLLOW));
}

}  // namespace

UniqueFd OpenBeneath(const std::string& root, const std::string& relative) {
  UniqueFd rootFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd.Valid()) return UniqueFd();
  return OpenBeneath(rootFd.Get(), root, relative);
}

SiteFolders::SiteFolders(const WebConfig& config) {
  for (const SiteConfig& site : config.sites) {
    for (const VirtualDir& vdir : site.vdirs) {
      UniqueFd fd(::open(vdir.physical.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!fd.Valid()) continue;
      char real[PATH_MAX];
      const size_t length = FdPath(fd.Get(), real);
      folders_.emplace(&vdir, Folder{std::move(fd), std::string(real, length)});
    }
  }
}

int SiteFolders::Find(const VirtualDir* vdir) const {
  auto it = folders_.find(vdir);
  return it == folders_.end() ? -1 : it->second.fd.Get();
}

std::string_view SiteFolders::RealPath(const VirtualDir* vdir) const {
  auto it = folders_.find(vdir);
  return it == folders_.end() ? std::string_view() : std::string_view(it->second.real);
}

UniqueFd OpenBeneath(int rootFd, const std::string& root, const std::string& relative) {
  if (!relative.empty() && relative.front() == '/') {
    errno = EXDEV;
    return UniqueFd();
  }
  const char* path = relative.empty() ? "." : relative.c_str();
  long fd = OpenAt2(rootFd, path, kFileFlags);
  // ENOSYS: an old kernel. EXDEV: also an absolute link, which may well end inside the folder.
  if (fd < 0 && (errno == ENOSYS || errno == EXDEV)) return OpenResolved(root, relative);
  return UniqueFd(static_cast<int>(fd));
}

UniqueFd OpenWithoutLinks(int folderFd, const std::string& name) {
  return UniqueFd(
      static_cast<int>(OpenAt2(folderFd, name.c_str(), kFileFlags, RESOLVE_NO_SYMLINKS)));
}

namespace {

size_t RealPath(const std::string& path, char* buffer) {
  return ::realpath(path.c_str(), buffer) != nullptr ? std::strlen(buffer) : 0;
}

// Whether `path` is `folder` or lies below it.
bool Within(std::string_view path, std::string_view folder) {
  if (folder == "/") return !path.empty() && path.front() == '/';
  return path.substr(0, folder.size()) == folder &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

// `real`, where something really lies, as a path below the folder (see RealRelative); rootFd may
// be -1.
bool RelativeBelow(std::string_view real, int rootFd, const std::string& root,
                   std::string_view rootReal, std::string& out) {
  // Where the folder lay when the worker opened it serves while the target lies under it; a
  // folder moved since is looked up anew.
  std::string_view folder = rootReal;
  char base[PATH_MAX];
  if (folder.empty() || !Within(real, folder)) {
    size_t baseLength = FdPath(rootFd, base);
    if (baseLength == 0) baseLength = RealPath(root, base);
    if (baseLength == 0) return false;
    folder = std::string_view(base, baseLength);
  }
  if (real == folder) {
    out.clear();
    return true;
  }
  if (folder == "/") folder = {};
  if (real.size() <= folder.size() + 1 || real.substr(0, folder.size()) != folder ||
      real[folder.size()] != '/')
    return false;
  out.assign(real.substr(folder.size() + 1));
  return true;
}

}  // namespace

bool RealRelative(int rootFd, const std::string& root, std::string_view rootReal,
                  const std::string& relative, std::string& out) {
  if (!relative.empty() && relative.front() == '/') return false;
  UniqueFd ownRoot;
  if (rootFd < 0) {
    ownRoot.Reset(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!ownRoot.Valid()) return false;
    rootFd = ownRoot.Get();
  }
  // O_PATH: the lookup alone, made as OpenBeneath makes it (a FIFO is not opened by it).
  char target[PATH_MAX];
  size_t targetLength = 0;
  const long fd = OpenAt2(rootFd, relative.empty() ? "." : relative.c_str(), O_PATH | O_CLOEXEC);
  if (fd >= 0) {
    const UniqueFd held(static_cast<int>(fd));
    targetLength = FdPath(held.Get(), target);
  } else if (errno == ENOSYS || errno == EXDEV) {
    targetLength = RealPath(root + "/" + relative, target);
  }
  if (targetLength == 0) return false;
  return RelativeBelow(std::string_view(target, targetLength), rootFd, root, rootReal, out);
}

LocatedFile OpenLocated(int rootFd, const std::string& root, std::string_view rootReal,
                        const std::string& relative, std::string& real) {
  LocatedFile file;
  if (rootFd >= 0 && (relative.empty() || relative.front() != '/')) {
    // Most paths hold no link: one open that refuses any link says so, and that is the file.
    const long fd =
        OpenAt2(rootFd, relative.empty() ? "." : relative.c_str(), kFileFlags, RESOLVE_NO_SYMLINKS);
    if (fd >= 0) {
      file.fd.Reset(static_cast<int>(fd));
      return file;
    }
    // Anything but a link (or an old kernel) on the way: there is nothing to follow.
    if (errno != ELOOP && errno != EXDEV && errno != ENOSYS) {
      file.error = errno;
      return file;
    }
  }
  file.fd = rootFd >= 0 ? OpenBeneath(rootFd, root, relative) : OpenBeneath(root, relative);
  file.error = file.fd.Valid() ? 0 : errno;
  // Where the open landed; a file that could not be opened (unreadable, a socket) is looked up
  // alone, so that a link to it is judged all the same.
  char target[PATH_MAX];
  const size_t targetLength = file.fd.Valid() ? FdPath(file.fd.Get(), target) : 0;
  const bool located = targetLength > 0 ? RelativeBelow(std::string_view(target, targetLength),
                                                        rootFd, root, rootReal, real)
                                        : RealRelative(rootFd, root, rootReal, relative, real);
  if (!located) return file;
  std::string_view mapped(relative);
  if (!mapped.empty() && mapped.back() == '/') mapped.remove_suffix(1);
  file.linked = real != mapped;
  return file;
}

bool IsEscapeError(int error) { return error == EXDEV || error == ELOOP; }

}  // namespace ivl
