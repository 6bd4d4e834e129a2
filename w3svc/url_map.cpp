/*
 * Turns a request target into a path inside a site. ParseRequestTarget separates origin-form from
 * absolute-form and checks any authority with ValidHostField. TargetPath and TargetQuery split off
 * the query. DecodeUrlPath decodes escapes once and refuses climbing segments and bad bytes.
 * MapUrl joins the decoded path to a virtual directory's folder. EncodeUrlPath goes the other way,
 * for a Location. The two-argument forms fill a caller's buffer, and the optional-returning forms
 * wrap them.
 */
#include "w3svc/url_map.h"

#include "base/hex_digits.h"
#include "platform/metabase/metabase_key.h"

namespace ivl {

namespace {

// Skips the leading '/' and checks each '/'-separated segment, including an empty trailing one;
// "/a/../b" fails on its second segment. It runs on decoded text, so an encoded "%2e%2e" is caught
// as well.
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

bool IsUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool IsSubDelim(char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=': return true;
    default: return false;
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Only `a` is lowered, so `b` must be given in lower case, as the scheme names are.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

bool ValidHostField(std::string_view value) {
  std::string_view host = value;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    // A bracketed literal needs at least one character inside, so "[]" fails, and only ":port" may
    // follow the ']'.
    if (close == std::string_view::npos || close < 2) return false;
    for (char c : host.substr(1, close - 1)) {
      if (!(IsUnreserved(c) || IsSubDelim(c) || c == ':')) return false;
    }
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    port = rest.empty() ? rest : rest.substr(1);
  } else {
    // The first ':' splits off the port, so an unbracketed "::1" fails on its empty host and
    // "a:b:c" fails on a port that is not all digits.
    size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    for (size_t i = 0; i < host.size(); ++i) {
      char c = host[i];
      if (c == '%') {
        if (PercentEscapeByte(host.substr(i)) < 0) return false;
        i += 2;
      } else if (!(IsUnreserved(c) || IsSubDelim(c))) {
        return false;
      }
    }
    // An empty value passes, but ":80" does not.
    if (host.empty() && colon != std::string_view::npos) return false;
  }
  // At most five digits; "host:" with an empty port passes.
  if (port.size() > 5) return false;
  for (char c : port) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

RequestTarget ParseRequestTarget(std::string_view target) {
  RequestTarget t;
  size_t schemeEnd = target.find("://");
  // A '/' or '?' before "://" means the "://" lies in the path or query, so the target stays
  // origin-form.
  if (target.empty() || target.front() == '/' || schemeEnd == std::string_view::npos ||
      target.find_first_of("/?") < schemeEnd) {
    t.originForm = target;
    return t;
  }
  std::string_view scheme = target.substr(0, schemeEnd);
  std::string_view rest = target.substr(schemeEnd + 3);
  size_t authorityEnd = std::min(rest.find('/'), rest.find('?'));
  std::string_view authority = rest.substr(0, authorityEnd);
  rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  if (!(EqualsNoCase(scheme, "http") || EqualsNoCase(scheme, "https")) || authority.empty() ||
      !ValidHostField(authority)) {
    t.valid = false;
    return t;
  }
  t.authority = authority;
  t.originForm = rest;
  t.addSlash = rest.empty() || rest.front() == '?';
  return t;
}

std::string EncodeUrlPath(std::string_view path) {
  std::string out = "/";
  out.reserve(path.size() + 1);
  size_t i = 0;
  while (i < path.size() && path[i] == '/') ++i;
  for (; i < path.size(); ++i) {
    char c = path[i];
    if (c == '/' && out.back() == '/') continue;
    if (IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '@' || c == '/') {
      out.push_back(c);
    } else {
      AppendPercentEscape(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::string_view TargetPath(std::string_view target) { return target.substr(0, target.find('?')); }

std::string_view TargetQuery(std::string_view target) {
  size_t q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

std::optional<std::string> DecodeUrlPath(std::string_view raw) {
  std::string out;
  if (!DecodeUrlPath(raw, out)) return std::nullopt;
  return out;
}

bool DecodeUrlPath(std::string_view raw, std::string& out) {
  out.clear();
  if (raw.empty() || raw.front() != '/') return false;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      const int byte = PercentEscapeByte(raw.substr(i));
      if (byte < 0) return false;
      c = static_cast<char>(byte);
      i += 2;
    }
    // The checks run on the decoded byte, so "%00" and "%5C" are refused like their plain forms,
    // and a decoded "%2F" is folded too.
    if (c == '\0' || c == '\\' || c == '#') return false;
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  return SafeSegments(out);
}

std::optional<MappedUrl> MapUrl(const SiteConfig& site, std::string_view path) {
  MappedUrl m;
  if (!MapUrl(site, path, m)) return std::nullopt;
  return m;
}

bool MapUrl(const SiteConfig& site, std::string_view path, MappedUrl& m) {
  // The first virtual directory in site.vdirs order that fits is taken, so a longer prefix must
  // come before a shorter one it extends. Example: with "/images" mapped to "/srv/images",
  // "/Images/a.png" gives relative "a.png" and physical "/srv/images/a.png", while "/imagesX"
  // fails the boundary test. Path must be non-empty for the "/" prefix's substr(1).
  for (const VirtualDir& v : site.vdirs) {
    std::string_view prefix = v.urlPrefix;
    std::string_view rest;
    if (prefix == "/") {
      rest = path.substr(1);
    } else if (path.size() >= prefix.size() &&
               MetabaseNameEquals(path.substr(0, prefix.size()), prefix) &&
               (path.size() == prefix.size() || path[prefix.size()] == '/')) {
      rest = path.substr(std::min(path.size(), prefix.size() + 1));
    } else {
      continue;
    }
    m.vdir = &v;
    m.relative.assign(rest);
    // A root folder of "/" would otherwise give "//" before the relative part.
    if (v.physical == "/") {
      m.physical.assign("/");
    } else {
      m.physical.assign(v.physical);
      m.physical.push_back('/');
    }
    m.physical.append(rest);
    return true;
  }
  return false;
}

}  // namespace ivl
