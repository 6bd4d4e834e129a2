// The host's folder "w3svc-<pid>" in the runtime directory: what the workers of one running host
// share for its life (the filter keeps there the rules the host's first worker read). The host
// holds a lock on it while it runs, so that the next host to start can tell a folder left behind
// by a host that was killed (its lock free and its pid gone) and remove it. The host also notes
// every file the workers keep there, so that a worker can tell a kept file that went missing
// from one never written.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace ivl {

inline constexpr const char* kHostFolderPrefix = "w3svc-";

class HostFolder {
 public:
  // Makes this process's folder in RuntimeDir (one a dead host of the same pid left is removed
  // first) and takes its lock. Throws ivl::Exception with the reason when it cannot.
  explicit HostFolder(const std::string& runtimeDir);
  // Removes the folder.
  ~HostFolder();
  HostFolder(const HostFolder&) = delete;
  HostFolder& operator=(const HostFolder&) = delete;

  const std::string& Path() const { return path_; }

  // The workers run as another account: the folder becomes theirs (mode 0750, so that the objects'
  // group reads what they keep there). Throws ivl::Exception when it cannot.
  void GiveTo(uid_t uid, gid_t gid);

  // The names of the files kept in the folder so far, those removed since included, separated
  // by commas; names beginning with a dot (files being written) are left out.
  std::string Kept();
  // A worker ended: the files it kept for itself alone, named "<kind>-<its pid>", go with it.
  void Forget(pid_t worker);

 private:
  void Look();

  std::string path_;
  UniqueFd folder_;  // holds the lock
  UniqueFd watch_;   // inotify on the folder; none: the folder is listed at every look
  std::set<std::string> kept_;
};

// Removes every "w3svc-<pid>" folder of RuntimeDir whose host no longer runs: no process holds
// its lock and no process has its pid. Returns the folders removed.
std::vector<std::string> RemoveFoldersOfEndedHosts(const std::string& runtimeDir);

}  // namespace ivl
