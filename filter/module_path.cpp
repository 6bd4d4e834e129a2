#include "filter/module_path.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include "base/file_name.h"

namespace ivl {

std::string GetModuleFileNameStr() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&GetModuleFileNameStr), &info) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  // A module loaded by a relative name reports that name; the folder must not depend on the
  // current directory later on.
  char resolved[PATH_MAX];
  if (::realpath(info.dli_fname, resolved) != nullptr) return resolved;
  return info.dli_fname;
}

std::string StripLongPathPrefix(std::string_view path) {
  constexpr std::string_view kPrefix = "\\\\?\\";
  const size_t at = path.find(kPrefix);
  if (at == std::string_view::npos) return std::string(path);
  return std::string(path.substr(at + kPrefix.size()));
}

std::string AddTrailingBackslash(std::string_view path) {
  std::string result(path);
  if (!result.empty() && result.back() != kPathDelimiter) result += kPathDelimiter;
  return result;
}

std::string ExtractFilePath(std::string_view fileName) { return std::string(FolderPart(fileName)); }

}  // namespace ivl
