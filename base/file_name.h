// The folder and name parts of a file name: the one place that splits a path at its last "/".
#pragma once

#include <string_view>

namespace ivl {

// FileName up to and including its last "/" ("/" for a file in the root); "" when it has none.
constexpr std::string_view FolderPart(std::string_view fileName) {
  const size_t slash = fileName.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : fileName.substr(0, slash + 1);
}

// FileName after its last "/"; all of it when it has none.
constexpr std::string_view NamePart(std::string_view fileName) {
  return fileName.substr(FolderPart(fileName).size());
}

}  // namespace ivl
