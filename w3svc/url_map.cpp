#include "w3svc/url_map.h"

#include "base/hex_digits.h"
#include "platform/metabase/metabase_key.h"

namespace ivl {

namespace {

bool SafeSegments(std::string_view path) {
  size_t pos = 1;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(pos, slash - pos);
    if (seg == "." || seg == "..") return false;
    pos = slash + 1;
  }
  return true;
}

}  // namespace

std::string_view TargetPath(std::string_view target) { return target.substr(0, target.find('?')); }

std::string_view TargetQuery(std::string_view target) {
  size_t q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

std::optional<std::string> DecodeUrlPath(std::string_view raw) {
  if (raw.empty() || raw.front() != '/') return std::nullopt;
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      if (i + 2 >= raw.size()) return std::nullopt;
      int hi = HexDigit(raw[i + 1]);
      int lo = HexDigit(raw[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0' || c == '\\' || c == '#') return std::nullopt;
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  if (!SafeSegments(out)) return std::nullopt;
  return out;
}

std::optional<MappedUrl> MapUrl(const SiteConfig& site, std::string_view path) {
  for (const VirtualDir& v : site.vdirs) {
    std::string_view prefix = v.urlPrefix;
    std::string_view rest;
    if (prefix == "/") {
      rest = path.substr(1);
    } else if (path.size() >= prefix.size() && MetabaseNameEquals(path.substr(0, prefix.size()), prefix) &&
               (path.size() == prefix.size() || path[prefix.size()] == '/')) {
      rest = path.substr(std::min(path.size(), prefix.size() + 1));
    } else {
      continue;
    }
    MappedUrl m;
    m.vdir = &v;
    m.relative = std::string(rest);
    m.physical = v.physical == "/" ? "/" + m.relative : v.physical + "/" + m.relative;
    return m;
  }
  return std::nullopt;
}

}  // namespace ivl
