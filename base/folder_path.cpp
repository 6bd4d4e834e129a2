#include "base/folder_path.h"

namespace ivl {
namespace {

bool Absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Calls Take(component) for every component of Path but empty and "." ones, until it says false.
template <typename Take>
void EachComponent(std::string_view path, Take take) {
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    if (!component.empty() && component != ".") {
      if (!take(component)) break;
    }
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
}

// Whether Path is its own form: no empty, "." or ".." component, no "/" at the end but for "/".
// One pass over the bytes: it runs on every mapped request.
bool IsNormalPath(std::string_view path) {
  const size_t n = path.size();
  const auto dots = [&](size_t from, size_t to) {  // the component [from, to) is "." or ".."
    const size_t length = to - from;
    return (length == 1 && path[from] == '.') ||
           (length == 2 && path[from] == '.' && path[from + 1] == '.');
  };
  size_t from = 0;
  for (size_t i = 0; i < n; ++i) {
    if (path[i] != '/') continue;
    if ((i == from && i != 0) || dots(from, i)) return false;
    from = i + 1;
  }
  if (from == n) return n <= 1;  // a "/" at the end, or the path is "" or "/"
  return !dots(from, n);
}

}  // namespace

std::optional<std::string_view> NormalPathView(std::string_view path, std::string& scratch) {
  if (IsNormalPath(path)) return path;
  if (!NormalPathInto(path, scratch)) return std::nullopt;
  return std::string_view(scratch);
}

bool NormalPathInto(std::string_view path, std::string& out) {
  out.clear();
  bool climbs = false;
  const bool absolute = Absolute(path);
  EachComponent(path, [&](std::string_view component) {
    if (component == "..") {
      climbs = true;
      return false;
    }
    if (!out.empty() || absolute) out.push_back('/');
    out.append(component);
    return true;
  });
  if (climbs) return false;
  if (absolute && out.empty()) out.push_back('/');
  return true;
}

std::optional<std::string> NormalFolderName(std::string_view name) {
  std::string out;
  bool above = false;
  const bool absolute = Absolute(name);
  EachComponent(name, [&](std::string_view component) {
    if (component != "..") {
      if (!out.empty() || absolute) out.push_back('/');
      out.append(component);
      return true;
    }
    const size_t slash = out.rfind('/');
    if (slash != std::string::npos) {
      out.resize(slash);
    } else if (!out.empty()) {
      out.clear();
    } else if (!absolute) {
      above = true;
      return false;
    }
    return true;
  });
  if (above) return std::nullopt;
  if (absolute && out.empty()) out.push_back('/');
  return out;
}

bool InFolder(std::string_view folder, std::string_view path) {
  if (folder.empty() || path.size() < folder.size()) return false;
  if (path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

bool PathInFolder(std::string_view folder, std::string_view path) {
  const std::optional<std::string> name = NormalFolderName(folder);
  std::string normal;
  return name && NormalPathInto(path, normal) && InFolder(*name, normal);
}

}  // namespace ivl
