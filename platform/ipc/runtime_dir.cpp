#include "platform/ipc/runtime_dir.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/hex_digits.h"
#include "base/last_error.h"

namespace ivl {

namespace {

// Object names of the system are short; this keeps every encoded name well inside NAME_MAX.
constexpr size_t kMaxEncodedName = 200;

bool AskNameService(const char* name, gid_t& gid) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  while (true) {
    const int rc = ::getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return false;
    gid = found->gr_gid;
    return true;
  }
}

// A look-up goes through the name service (the group file, and systemd's user database: a walk
// of a dozen folders, some 170 system calls), and a program's start asks for the same group
// several times (a filter's start four: more than the rest of the start takes with the default
// rules). So the last answer is kept for a few seconds; a group created or removed meanwhile is
// seen once they have passed.
constexpr auto kGroupAnswerLife = std::chrono::seconds(5);

bool LookUpGroup(const char* name, gid_t& gid) {
  struct Answer {
    std::string name;
    bool found = false;
    gid_t gid = 0;
    std::chrono::steady_clock::time_point at;
  };
  static std::mutex mutex;
  static Answer last;
  const auto now = std::chrono::steady_clock::now();
  {
    const std::lock_guard<std::mutex> hold(mutex);
    if (!last.name.empty() && last.name == name && now - last.at < kGroupAnswerLife) {
      gid = last.gid;
      return last.found;
    }
  }
  Answer answer{name, false, 0, now};
  answer.found = AskNameService(name, answer.gid);
  gid = answer.gid;
  const std::lock_guard<std::mutex> hold(mutex);
  last = std::move(answer);
  return last.found;
}

bool ParseNumber(const char* text, gid_t& value) {
  if (*text == '\0') return false;
  unsigned long long number = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    number = number * 10 + static_cast<unsigned>(*p - '0');
    if (number > 0xFFFFFFFEull) return false;
  }
  value = static_cast<gid_t>(number);
  return true;
}

}  // namespace

std::string RuntimeDir() {
  const char* value = std::getenv("IVL_RUNTIME_DIR");
  std::string dir = (value != nullptr && *value != '\0') ? value : kDefaultRuntimeDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

gid_t ObjectGroup() {
  gid_t gid = 0;
  const char* configured = std::getenv("IVL_GROUP");
  if (configured != nullptr && *configured != '\0') {
    if (ParseNumber(configured, gid) || LookUpGroup(configured, gid)) return gid;
    return ::getegid();
  }
  if (LookUpGroup(kDefaultObjectGroup, gid)) return gid;
  return ::getegid();
}

std::string ObjectGroupError() {
  const char* configured = std::getenv("IVL_GROUP");
  gid_t gid = 0;
  if (configured == nullptr || *configured == '\0' || ParseNumber(configured, gid) ||
      LookUpGroup(configured, gid))
    return {};
  return std::string("IVL_GROUP names the group \"") + configured +
         "\", which does not exist: create it (groupadd --system " + configured +
         ") or set IVL_GROUP to an existing group";
}

std::string EnsureRuntimeDir() { return EnsureRuntimeDir(RuntimeDir()); }

std::string EnsureRuntimeDir(const std::string& dir) {
  // Objects that other accounts are meant to open must not quietly get the creator's group.
  if (!ObjectGroupError().empty()) {
    SetLastError(ERROR_NO_SUCH_GROUP);
    return {};
  }
  struct stat st {};
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::lstat(dir.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return dir;
      SetLastError(ERROR_PATH_NOT_FOUND);
      return {};
    }
    if (errno != ENOENT) {
      SetLastErrorFromErrno();
      return {};
    }
    if (::mkdir(dir.c_str(), kRuntimeDirMode) == 0) {
      // mkdir honours the umask; the group and the exact mode are set afterwards.
      if (::chown(dir.c_str(), static_cast<uid_t>(-1), ObjectGroup()) != 0) {
        // Not a member of the configured group: the directory keeps ours.
      }
      if (::chmod(dir.c_str(), kRuntimeDirMode) != 0) {
        SetLastErrorFromErrno();
        return {};
      }
      return dir;
    }
    if (errno != EEXIST) {
      SetLastErrorFromErrno();
      return {};
    }
  }
  SetLastError(ERROR_PATH_NOT_FOUND);
  return {};
}

std::string EncodeObjectName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || byte == '_' || byte == '-';
    if (plain) {
      out.push_back(c);
    } else {
      AppendPercentEscape(out, byte);
    }
    if (out.size() > kMaxEncodedName) return {};
  }
  return out;
}

void ApplyObjectAccess(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) return;
  const gid_t gid = ObjectGroup();
  if (st.st_gid != gid && ::fchown(fd, static_cast<uid_t>(-1), gid) != 0) {
    // Not a member of that group: the file keeps ours.
  }
  if ((st.st_mode & 07777) != kObjectFileMode && ::fchmod(fd, kObjectFileMode) != 0) {
    // Best effort, as documented.
  }
}

void ApplyObjectAccess(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return;
  const gid_t gid = ObjectGroup();
  if (st.st_gid != gid && ::lchown(path.c_str(), static_cast<uid_t>(-1), gid) != 0) {
    // Not a member of that group: the file keeps ours.
  }
  if (!S_ISLNK(st.st_mode) && ::chmod(path.c_str(), kObjectFileMode) != 0) {
    // Best effort, as documented.
  }
}

}  // namespace ivl
