/*
 * Whole-file reads and writes for tests, both in binary mode so bytes pass unchanged.
 */
#include "tests/support/file_text.h"

#include <fstream>
#include <sstream>

namespace ivl::testing {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

void WriteFile(const std::filesystem::path& path, std::string_view content) {
  std::error_code ignored;
  // Folder errors are ignored here; a missing folder shows as a failed open, which writes nothing.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace ivl::testing
