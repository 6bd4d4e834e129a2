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

// A request target as RFC 9112 allows it for GET: origin-form ("/a?b") or absolute-form
// ("http://host:port/a?b"), whose authority then names the host and whose path and query are
// handled as origin-form. Anything else (asterisk-form, authority-form) is passed on unchanged
// and refused later.
struct RequestTarget {
  bool valid = true;            // false: an absolute-form target with a bad scheme or authority
  std::string_view originForm;  // path and query (of the target given)
  bool addSlash = false;        // absolute-form without a path: originForm follows a "/"
  std::optional<std::string_view> authority;  // absolute-form only: "host[:port]"
};
RequestTarget ParseRequestTarget(std::string_view target);

// A Host field value (or authority) of RFC 9110: host (reg-name, IPv4 or "[IP-literal]") and
// an optional ":port"; no user information. The empty value is allowed for a Host field.
bool ValidHostField(std::string_view value);

// A decoded path as a path-absolute URL for a Location field: every byte outside the unreserved
// characters, sub-delimiters, ":", "@" and "/" percent-encoded, and leading slashes folded into
// one, so the result can never be read as another host ("//host") or a scheme.
std::string EncodeUrlPath(std::string_view decodedPath);

// Decodes %XX once and folds "//" into "/"; nothing for a target that is not a safe origin path
// (see above) or holds a bad escape.
std::optional<std::string> DecodeUrlPath(std::string_view rawPath);
// The same into `out`, whose capacity is reused; false (out unspecified) where the above gives
// nothing.
bool DecodeUrlPath(std::string_view rawPath, std::string& out);

struct MappedUrl {
  const VirtualDir* vdir = nullptr;
  std::string relative;  // below the virtual directory, no leading "/" ("" for the folder itself)
  std::string physical;  // vdir->physical + "/" + relative, as the URL-map notification shows it
};

// The longest virtual-directory prefix (letter case free, on segment boundaries) of a decoded path.
std::optional<MappedUrl> MapUrl(const SiteConfig& site, std::string_view decodedPath);
// The same into `out`, whose capacity is reused; false when no virtual directory fits.
bool MapUrl(const SiteConfig& site, std::string_view decodedPath, MappedUrl& out);

}  // namespace ivl
