/*
 * Makes, locks and removes the host's folder, follows what is kept there, and clears folders of
 * ended hosts. The constructor takes an exclusive flock on the folder's descriptor and keeps it in
 * folder_ for the object's life. RemoveFoldersOfEndedHosts tries the same lock on other hosts'
 * folders and removes only those it gets and whose pid no process has. Kept and Forget both call
 * Look first, which adds names from the inotify queue, or from a listing when there is no queue or
 * it overflowed. kept_ loses names only in Forget.
 */
#include "w3svc/host_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "base/errno_text.h"
#include "base/exceptions.h"

namespace ivl {

namespace {

UniqueFd OpenFolder(const std::string& path) {
  // With O_NOFOLLOW, a link at the folder's path is not opened as the folder.
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
}

// The pid of a host folder's name; 0 for any other name.
pid_t HostPidOf(std::string_view name) {
  const std::string_view prefix = kHostFolderPrefix;
  // Example: "w3svc-1234" gives 1234, while "w3svc-", "w3svc-12a" and names of more than nine
  // digits give 0; nine digits keep the sum below within pid_t.
  if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() > prefix.size() + 9)
    return 0;
  pid_t pid = 0;
  for (const char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

}  // namespace

HostFolder::HostFolder(const std::string& runtimeDir)
    : path_(runtimeDir + "/" + kHostFolderPrefix + std::to_string(::getpid())) {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);  // a dead host's of the same pid
  // mkdir also fails when remove_all could not clear an old folder.
  if (::mkdir(path_.c_str(), 0700) != 0)
    throw Exception("Cannot make the host's folder " + path_ + ": " + ErrnoText(errno));
  folder_ = OpenFolder(path_);
  if (!folder_.Valid() || ::flock(folder_.Get(), LOCK_EX | LOCK_NB) != 0) {
    // errno is taken before remove_all can change it.
    const int error = errno;
    std::filesystem::remove_all(path_, ec);
    throw Exception("Cannot lock the host's folder " + path_ + ": " + ErrnoText(error));
  }
  watch_.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  // Without a watch, every Look lists the folder instead.
  if (watch_.Valid() && ::inotify_add_watch(watch_.Get(), path_.c_str(),
                                            IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO) < 0)
    watch_.Reset();
}

void HostFolder::GiveTo(uid_t uid, gid_t gid) {
  if (::fchown(folder_.Get(), uid, gid) != 0 || ::fchmod(folder_.Get(), 0750) != 0)
    throw Exception("Cannot give the host's folder " + path_ +
                    " to the workers' account: " + ErrnoText(errno));
}

HostFolder::~HostFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void HostFolder::Look() {
  bool list = !watch_.Valid();
  alignas(inotify_event) char buffer[4096];
  while (watch_.Valid()) {
    const ssize_t n = ::read(watch_.Get(), buffer, sizeof buffer);
    // The queue is nonblocking, so read returns -1 once it is drained, ending the loop.
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Events were lost, so the folder is listed after the queue is drained.
      if ((event->mask & IN_Q_OVERFLOW) != 0) list = true;
      // A name the kernel pads with zero bytes.
      const std::string name = event->len > 0 ? std::string(event->name) : std::string();
      if (!name.empty() && name.front() != '.') kept_.insert(name);
      // Each record is the fixed header followed by len bytes of name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (!list) return;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path_, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && name.front() != '.') kept_.insert(name);
  }
}

std::string HostFolder::Kept() {
  Look();
  std::string names;
  for (const std::string& name : kept_) names += (names.empty() ? "" : ",") + name;
  return names;
}

void HostFolder::Forget(pid_t worker) {
  // Looking first takes in the worker's pending events, so a later Look cannot add its names back
  // after the erase.
  Look();
  const std::string suffix = "-" + std::to_string(worker);
  std::erase_if(kept_, [&](const std::string& name) { return name.ends_with(suffix); });
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path_, ec)) {
    const std::string name = entry.path().filename().string();
    // Example for worker 42: "config-42" goes, while "config-420" and ".config-42" stay.
    if (!name.starts_with('.') && name.ends_with(suffix)) ::unlink(entry.path().c_str());
  }
}

std::vector<std::string> RemoveFoldersOfEndedHosts(const std::string& runtimeDir) {
  std::vector<std::string> removed;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(runtimeDir, ec)) {
    const pid_t pid = HostPidOf(entry.path().filename().string());
    if (pid <= 0) continue;
    const std::string path = entry.path().string();
    // A running host holds the lock; one that is just making its folder has its pid.
    const UniqueFd folder = OpenFolder(path);
    // The lock taken here lasts only while this descriptor lives, through the removal, and is
    // released at the end of the iteration.
    if (!folder.Valid() || ::flock(folder.Get(), LOCK_EX | LOCK_NB) != 0) continue;
    // EPERM also means a process has the pid; only ESRCH lets the folder go.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code removing;
    // A folder is reported only when something was removed and no error occurred.
    if (std::filesystem::remove_all(path, removing) > 0 && !removing) removed.push_back(path);
  }
  return removed;
}

}  // namespace ivl
