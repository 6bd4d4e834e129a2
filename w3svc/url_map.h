// From the request target to a file of the site: the path is percent-decoded once, anything that
// could climb out of the site (a "." or ".." segment, plain or encoded, a backslash, a NUL) is
// refused, and the longest virtual-directory prefix picks the folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "w3svc/web_config.h"

namespace ivl {

// The path part of a request target ("/a/b.htm" of "/a/b.htm?x=1"); the query after the first "?".
std::string_view TargetPath(std::string_view target);
std::string_view TargetQuery(std::string_view target);

// Decodes %XX once and folds "//" into "/"; nothing for a target that is not a safe origin path
// (see above) or holds a bad escape.
std::optional<std::string> DecodeUrlPath(std::string_view rawPath);

struct MappedUrl {
  const VirtualDir* vdir = nullptr;
  std::string relative;  // below the virtual directory, no leading "/" ("" for the folder itself)
  std::string physical;  // vdir->physical + "/" + relative, as the URL-map notification shows it
};

// The longest virtual-directory prefix (letter case free, on segment boundaries) of a decoded path.
std::optional<MappedUrl> MapUrl(const SiteConfig& site, std::string_view decodedPath);

}  // namespace ivl
