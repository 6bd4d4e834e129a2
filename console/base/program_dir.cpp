#include "console/base/program_dir.h"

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

}  // namespace ivl
