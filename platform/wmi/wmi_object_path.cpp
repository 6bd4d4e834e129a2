/*
 * Parses and formats object paths with a hand-written scanner that accepts only the exact forms,
 * with no spaces and no escaping.
 */
#include "platform/wmi/wmi_object_path.h"

namespace ivl::wmi {

namespace {

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A quoted value at `pos`; moves past its closing quote.
std::optional<std::string> QuotedValue(std::string_view text, size_t& pos) {
  // Either quote kind opens a value, and only the same kind closes it, so Class='a"b' keeps the
  // double quote. pos moves only on success.
  if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\'')) return std::nullopt;
  const char quote = text[pos];
  const size_t end = text.find(quote, pos + 1);
  if (end == std::string_view::npos) return std::nullopt;
  std::string value(text.substr(pos + 1, end - pos - 1));
  pos = end + 1;
  return value;
}

}  // namespace

std::optional<ObjectPath> ParseObjectPath(std::string_view text) {
  ObjectPath path;
  size_t pos = 0;
  while (pos < text.size() && IsNameChar(text[pos])) ++pos;
  // A path must start with a class name made of letters, digits and underscores; a bare name
  // returns without keys.
  if (pos == 0) return std::nullopt;
  path.className = text.substr(0, pos);
  if (pos == text.size()) return path;

  path.hasKeys = true;
  // Shorthand form: the quoted value must end the text, so Class='x' is accepted but Class='x'y is
  // not.
  if (text[pos] == '=') {
    ++pos;
    std::optional<std::string> value = QuotedValue(text, pos);
    if (!value || pos != text.size()) return std::nullopt;
    path.keys.emplace_back(std::string(), std::move(*value));
    return path;
  }
  if (text[pos] != '.') return std::nullopt;
  ++pos;
  while (true) {
    const size_t nameStart = pos;
    while (pos < text.size() && IsNameChar(text[pos])) ++pos;
    // Each key needs a name directly followed by '='. A trailing comma fails here on the empty
    // name.
    if (pos == nameStart || pos >= text.size() || text[pos] != '=') return std::nullopt;
    std::string name(text.substr(nameStart, pos - nameStart));
    ++pos;
    std::optional<std::string> value = QuotedValue(text, pos);
    if (!value) return std::nullopt;
    path.keys.emplace_back(std::move(name), std::move(*value));
    // After a value only the end or a comma may follow; Site.Name="a"b stops at 'b'.
    if (pos == text.size()) return path;
    if (text[pos] != ',') return std::nullopt;
    ++pos;
  }
}

// Always writes the named form with double quotes, even for one key. An empty key list gives the
// bare class name.
std::string FormatObjectPath(std::string_view className,
                             const std::vector<std::pair<std::string, std::string>>& keys) {
  std::string path(className);
  for (size_t i = 0; i < keys.size(); ++i) {
    path += i == 0 ? '.' : ',';
    path += keys[i].first;
    path += "=\"";
    path += keys[i].second;
    path += '"';
  }
  return path;
}

}  // namespace ivl::wmi
