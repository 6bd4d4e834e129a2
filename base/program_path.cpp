#include "base/program_path.h"

#include <limits.h>
#include <unistd.h>

#include "base/file_name.h"

namespace ivl {

std::string ProgramPath() {
  std::string path(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // A full buffer may hold a cut path.
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
  path.resize(static_cast<size_t>(n));
  return path;
}

std::string ProgramFolder() { return std::string(FolderPart(ProgramPath())); }

}  // namespace ivl
