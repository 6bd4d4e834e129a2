// Who the web host's workers run as. Started as root, the host binds its sockets and starts its
// workers as root; each worker then becomes an account without privileges before it loads a filter
// or reads a request: IVL_USER (a name or a number; default the system user "ironveil" when it
// exists, else "nobody"), with the objects' group (IVL_GROUP, see platform/ipc/runtime_dir.h) as
// its only group. Started by anyone else, the workers stay what the host is.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>

namespace ivl {

inline constexpr const char* kDefaultWorkerUser = "ironveil";
inline constexpr const char* kFallbackWorkerUser = "nobody";

struct WorkerAccount {
  bool drop = false;  // false: the workers keep the host's own account
  uid_t uid = 0;
  gid_t gid = 0;
  std::string user;     // as named, for messages
  std::string group;    // the group's name, or its number when it has none
  std::string problem;  // why the workers cannot start; empty when they can
};

// The account the workers of a host started by this process take. Refused (problem set): IVL_USER
// names no user, neither "ironveil" nor "nobody" exists, IVL_GROUP names no group, or the group
// would be root's (no group "ironveil" and IVL_GROUP unset) while the user is not root. An
// IVL_USER that is root itself keeps the workers as root.
WorkerAccount ResolveWorkerAccount();

// Becomes Account for good: no supplementary groups, then its group, then its user; afterwards
// checks that every id took and that root cannot be taken back. Empty when done, else why not: the
// process must then not serve. Call while the process has one thread.
std::string BecomeWorkerAccount(const WorkerAccount& account);

// Raises this process's soft limit of open files to its hard limit; returns the limit it has.
rlimit RaiseOpenFileLimit();

}  // namespace ivl
