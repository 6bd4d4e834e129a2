// Where the named objects live: one runtime directory (IVL_RUNTIME_DIR, default /run/ironveil)
// readable only by its owner and one group (IVL_GROUP, default "ironveil" when that group
// exists, else the creator's group). Every object file in it is 0660 with that group.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace ivl {

inline constexpr const char* kDefaultRuntimeDir = "/run/ironveil";
inline constexpr const char* kDefaultObjectGroup = "ironveil";
inline constexpr mode_t kRuntimeDirMode = 0770;
inline constexpr mode_t kObjectFileMode = 0660;

// IVL_RUNTIME_DIR, or the default; read on every call so tests may switch it.
std::string RuntimeDir();

// Creates the runtime directory when it is missing (mode 0770, the object group) and returns
// its path. On failure returns an empty text and sets the last error (ERROR_NO_SUCH_GROUP when
// IVL_GROUP names no group).
std::string EnsureRuntimeDir();
// The same for a runtime directory given by path.
std::string EnsureRuntimeDir(const std::string& dir);

// The group the object files belong to: IVL_GROUP (a name or a number), else the group
// "ironveil" when it exists, else the calling process's effective group. An IVL_GROUP that names
// no group is refused (see ObjectGroupError): the runtime directory is then never made or used.
gid_t ObjectGroup();
// Why the programs refuse to start: IVL_GROUP names a group that does not exist. Empty when the
// setting is unset, a number or the name of a group.
std::string ObjectGroupError();

// A file name for an object name that can never leave the runtime directory: letters, digits,
// '_' and '-' stay, every other byte becomes %XX. Empty when the name is empty or too long.
std::string EncodeObjectName(std::string_view name);

// Gives a file this system created the object mode and group (best effort: a file of another
// owner keeps what it has).
void ApplyObjectAccess(int fd);
void ApplyObjectAccess(const std::string& path);

}  // namespace ivl
