// For tests: a folder of the test's own (mkdtemp), removed with everything in it when the object
// ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace ivl::testing {

class TempDir {
 public:
  // Under the system temp folder; Prefix starts the folder's name.
  explicit TempDir(std::string_view prefix = "ivl_test_")
      : TempDir(std::filesystem::temp_directory_path(), prefix) {}
  // Under Parent (a fixed place where the length of paths or the kind of file system matters).
  TempDir(const std::filesystem::path& parent, std::string_view prefix) {
    std::string pattern = (parent / prefix).string() + "XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }

  // Empty when the folder could not be made.
  const std::filesystem::path& path() const { return path_; }
  // The path of Name inside the folder.
  std::string File(std::string_view name) const { return (path_ / name).string(); }
  // Writes Content (bytes as given) to Name inside the folder; returns its path.
  std::string Write(std::string_view name, std::string_view content) const {
    std::string file = File(name);
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace ivl::testing
