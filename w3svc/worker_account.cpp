/*
 * Decides which account the host's workers run as and switches a worker into it.
 * ResolveWorkerAccount looks up IVL_USER or the default users through FindUser and takes the group
 * from ObjectGroup, recording any refusal in problem. BecomeWorkerAccount acts only when drop is
 * set, then reads back every id to prove the switch. RaiseOpenFileLimit stands apart.
 */
#include "w3svc/worker_account.h"

#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/errno_text.h"
#include "platform/ipc/runtime_dir.h"

namespace ivl {

namespace {

struct User {
  uid_t uid = 0;
  std::string name;
};

std::optional<uid_t> ParseId(const std::string& text) {
  // A text of at most ten digits cannot overflow unsigned long long. An empty text or any
  // non-digit is not a number and goes to the name lookup.
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // The largest 32-bit value is refused because the set*id calls read it as "leave unchanged":
  // "4294967295" is refused, "4294967294" accepted.
  if (value > 0xFFFFFFFEull) return std::nullopt;
  return static_cast<uid_t>(value);
}

std::optional<User> FindUser(const std::string& name) {
  // A numeric name becomes the uid without a lookup, so it need not exist in the user database.
  if (const std::optional<uid_t> number = ParseId(name)) return User{*number, name};
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  while (true) {
    const int rc = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // The buffer doubles from 16 KiB while under 1 MiB, at most six times. An ERANGE at 1 MiB
    // falls through and reports no user.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    return User{found->pw_uid, name};
  }
}

std::string GroupName(gid_t gid) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  while (true) {
    const int rc = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // A gid without an entry, or a failed lookup, is named by its number: gid 1234 gives "1234".
    if (rc != 0 || found == nullptr) return std::to_string(gid);
    return found->gr_name;
  }
}

}  // namespace

WorkerAccount ResolveWorkerAccount() {
  WorkerAccount account;
  // When not root, drop stays false and problem empty, whatever IVL_USER says.
  if (::geteuid() != 0) return account;
  const char* configured = std::getenv("IVL_USER");
  std::optional<User> user;
  if (configured != nullptr && *configured != '\0') {
    user = FindUser(configured);
    if (!user) {
      account.problem = std::string("IVL_USER names the user \"") + configured +
                        "\", which does not exist: create it (useradd --system --no-create-home "
                        "--shell /usr/sbin/nologin --gid ironveil " +
                        configured + ") or set IVL_USER to an existing user";
      return account;
    }
  } else {
    user = FindUser(kDefaultWorkerUser);
    if (!user) user = FindUser(kFallbackWorkerUser);
    if (!user) {
      account.problem = std::string("neither the user \"") + kDefaultWorkerUser + "\" nor \"" +
                        kFallbackWorkerUser +
                        "\" exists for the workers: create one or set IVL_USER";
      return account;
    }
  }
  account.user = user->name;
  account.uid = user->uid;
  // Root named on purpose: the workers stay as they are started.
  if (account.uid == 0) return account;
  if (std::string problem = ObjectGroupError(); !problem.empty()) {
    account.problem = std::move(problem);
    return account;
  }
  account.gid = ObjectGroup();
  account.group = GroupName(account.gid);
  if (account.gid == 0) {
    account.problem =
        "the workers would run in the group root (the objects' group): create the "
        "group ironveil (groupadd --system ironveil) or set IVL_GROUP to another "
        "group";
    return account;
  }
  // Only here is drop set, so every refused account leaves BecomeWorkerAccount doing nothing.
  account.drop = true;
  return account;
}

std::string BecomeWorkerAccount(const WorkerAccount& account) {
  if (!account.drop) return {};
  const std::string who = account.user + " (uid " + std::to_string(account.uid) + "), group " +
                          account.group + " (gid " + std::to_string(account.gid) + ")";
  // In this order: the groups go while root may still change them, the user last.
  if (::setgroups(0, nullptr) != 0)
    return "cannot leave the supplementary groups: " + ErrnoText(errno);
  if (::setgid(account.gid) != 0)
    return "cannot take the group of " + who + ": " + ErrnoText(errno);
  if (::setuid(account.uid) != 0) return "cannot become " + who + ": " + ErrnoText(errno);

  // All three uids and gids are read back, since any id left unchanged would be a way back to
  // root.
  uid_t ruid = 0, euid = 0, suid = 0;
  gid_t rgid = 0, egid = 0, sgid = 0;
  if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0)
    return "cannot read back the ids: " + ErrnoText(errno);
  // Called with -1, setfsuid and setfsgid change nothing and return the current filesystem id,
  // which is compared too.
  const uid_t fsuid = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
  const gid_t fsgid = static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1)));
  if (ruid != account.uid || euid != account.uid || suid != account.uid || fsuid != account.uid ||
      rgid != account.gid || egid != account.gid || sgid != account.gid || fsgid != account.gid)
    return "the ids of " + who + " did not all take";
  gid_t groups[2];
  // Asking for two entries tells an empty list apart from a longer one. A list holding only the
  // account's own gid is accepted, because getgroups may report the effective gid.
  const int count = ::getgroups(2, groups);
  if (count < 0 || count > 1 || (count == 1 && groups[0] != account.gid))
    return "supplementary groups remain after becoming " + who;
  // Either call succeeding means root came back, so it is reported as a failure.
  if (::setuid(0) == 0 || ::seteuid(0) == 0) return "root can be taken back after becoming " + who;
  return {};
}

rlimit RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return limit;
  if (limit.rlim_cur < limit.rlim_max) {
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    // If the raise is refused, the old soft limit is put back, so the returned limit is the one in
    // force.
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = before;
  }
  return limit;
}

}  // namespace ivl
