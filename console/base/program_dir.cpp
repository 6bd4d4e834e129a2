#include "console/base/program_dir.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace ivl {

std::string ProgramFileDir() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !self.has_parent_path()) return "./";
  std::string dir = self.parent_path().string();
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string ConsoleProgramDir() {
  const char* dir = std::getenv("IVL_CONSOLE_PROGRAM_DIR");
  if (dir != nullptr && *dir != '\0') {
    std::string result(dir);
    if (result.back() != '/') result += '/';
    return result;
  }
  return ProgramFileDir();
}

}  // namespace ivl
