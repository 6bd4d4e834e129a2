#include "core/util/metabase_path.h"

namespace ivl {

std::string MetabasePathToUrlPath(std::string_view path) {
  if (const size_t scheme = path.find("://"); scheme != std::string_view::npos)
    path.remove_prefix(scheme + 3);
  // Host, service and site number, each with its "/".
  for (int segment = 0; segment < 3; ++segment) {
    const size_t slash = path.find('/');
    if (slash == std::string_view::npos) return "/";
    path.remove_prefix(slash + 1);
  }
  // The root segment; the rest keeps its leading "/".
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) return "/";
  path.remove_prefix(slash);
  return std::string(path);
}

}  // namespace ivl
