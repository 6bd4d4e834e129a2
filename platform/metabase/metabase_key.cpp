/*
 * Gives handles onto a metabase held as a pugixml tree. A key is a "Key" element with Name and
 * Class attributes. A property is a "Property" element holding either a Value attribute or a list
 * of "Item" children with Value attributes. The root is the document's top element, which is not
 * itself a Key element. Key and property names compare with ASCII letter case folded, and the
 * first match in stored order wins. Reads return an empty or invalid result when something is
 * missing. Writes throw EMetabaseError on an invalid key, the root, or a bad or duplicate name.
 */
#include "platform/metabase/metabase_key.h"

#include <algorithm>

#include "platform/metabase/metabase_error.h"

namespace ivl {

namespace {

constexpr const char* kKeyElement = "Key";
constexpr const char* kPropertyElement = "Property";
constexpr const char* kItemElement = "Item";
constexpr const char* kNameAttr = "Name";
constexpr const char* kClassAttr = "Class";
constexpr const char* kValueAttr = "Value";

// Only a–z are folded. Other bytes, such as those of UTF-8 letters, must match exactly.
char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsKey(pugi::xml_node n) {
  return n.type() == pugi::node_element && std::string_view(n.name()) == kKeyElement;
}

// A name may not be empty, hold '/', or hold a control byte below 0x20. "a/b" would be split into
// two names when a path is parsed, so it could never be found.
bool ValidKeyName(std::string_view name) {
  if (name.empty()) return false;
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return c == '/' || static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

// Folding keeps lengths, so a size mismatch can end the comparison at once: "W3SVC" equals
// "w3svc".
bool MetabaseNameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// The loop runs while pos <= size, so a last part with no slash after it is still taken. Empty
// parts are skipped: "/LM//1/" gives "LM" and "1". The views point into `path`, which must outlive
// them.
std::vector<std::string_view> SplitMetabasePath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    if (next > pos) parts.push_back(path.substr(pos, next - pos));
    pos = next + 1;
  }
  return parts;
}

std::string MetabaseKey::Name() const { return node_.attribute(kNameAttr).value(); }

std::string MetabaseKey::Class() const { return node_.attribute(kClassAttr).value(); }

// An invalid handle is not the root; only a valid node that is not a Key element is.
bool MetabaseKey::IsRoot() const { return node_ && !IsKey(node_); }

// For a top-level key such as "LM", node_.parent() is the document's top element, so the parent is
// the root.
MetabaseKey MetabaseKey::Parent() const {
  if (!node_ || IsRoot()) return {};
  return MetabaseKey(node_.parent());
}

// Names are collected from the key upward until a non-Key node, then joined in reverse. ROOT under
// 1 under W3SVC under LM gives "/LM/W3SVC/1/ROOT", in stored letter case.
std::string MetabaseKey::Path() const {
  if (!node_) return {};
  std::vector<std::string> names;
  for (pugi::xml_node n = node_; n && IsKey(n); n = n.parent())
    names.emplace_back(n.attribute(kNameAttr).value());
  if (names.empty()) return "/";
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    path += '/';
    path += *it;
  }
  return path;
}

std::vector<MetabaseKey> MetabaseKey::Children() const {
  std::vector<MetabaseKey> result;
  // On an invalid handle, pugixml's null node has no children, so the list is empty.
  for (pugi::xml_node n : node_.children(kKeyElement)) result.emplace_back(n);
  return result;
}

std::vector<MetabaseKey> MetabaseKey::Children(std::string_view cls) const {
  std::vector<MetabaseKey> result;
  for (pugi::xml_node n : node_.children(kKeyElement)) {
    if (cls == n.attribute(kClassAttr).value()) result.emplace_back(n);
  }
  return result;
}

// When a hand-edited file holds "Dup" and "dup", the first one in stored order is returned.
MetabaseKey MetabaseKey::Child(std::string_view name) const {
  for (pugi::xml_node n : node_.children(kKeyElement)) {
    if (MetabaseNameEquals(name, n.attribute(kNameAttr).value())) return MetabaseKey(n);
  }
  return {};
}

// An empty or all-slash path returns this key itself. Once a part is missing, the invalid key is
// carried to the end.
MetabaseKey MetabaseKey::Find(std::string_view relativePath) const {
  MetabaseKey key = *this;
  for (std::string_view part : SplitMetabasePath(relativePath)) {
    if (!key) break;
    key = key.Child(part);
  }
  return key;
}

// The checks run in order: a valid handle, a valid name, then no sibling whose name matches
// without case. The child is appended, so stored order is creation order.
MetabaseKey MetabaseKey::CreateChild(std::string_view name, std::string_view cls) {
  if (!node_) throw EMetabaseError("Metabase key not found");
  if (!ValidKeyName(name)) throw EMetabaseError("Invalid metabase key name");
  if (Child(name)) throw EMetabaseError("Metabase key already exists");
  pugi::xml_node n = node_.append_child(kKeyElement);
  n.append_attribute(kNameAttr).set_value(std::string(name).c_str());
  n.append_attribute(kClassAttr).set_value(std::string(cls).c_str());
  return MetabaseKey(n);
}

// The first case-insensitive match is removed, with its whole subtree.
bool MetabaseKey::DeleteChild(std::string_view name) {
  MetabaseKey child = Child(name);
  if (!child) return false;
  return node_.remove_child(child.node_);
}

pugi::xml_node MetabaseKey::FindProperty(std::string_view property) const {
  for (pugi::xml_node n : node_.children(kPropertyElement)) {
    if (MetabaseNameEquals(property, n.attribute(kNameAttr).value())) return n;
  }
  return {};
}

bool MetabaseKey::Has(std::string_view property) const {
  return static_cast<bool>(FindProperty(property));
}

// A Value attribute wins; otherwise the first Item's value is used. A property with neither, as
// PutList with an empty list leaves it, gives "" rather than nothing.
std::optional<std::string> MetabaseKey::Get(std::string_view property) const {
  pugi::xml_node p = FindProperty(property);
  if (!p) return std::nullopt;
  if (pugi::xml_attribute v = p.attribute(kValueAttr)) return std::string(v.value());
  if (pugi::xml_node item = p.child(kItemElement))
    return std::string(item.attribute(kValueAttr).value());
  return std::string();
}

std::string MetabaseKey::GetOr(std::string_view property, std::string_view fallback) const {
  std::optional<std::string> value = Get(property);
  return value ? *value : std::string(fallback);
}

// A plain property gives one text; a list gives each Item in stored order.
std::vector<std::string> MetabaseKey::GetList(std::string_view property) const {
  std::vector<std::string> values;
  pugi::xml_node p = FindProperty(property);
  if (!p) return values;
  if (pugi::xml_attribute v = p.attribute(kValueAttr)) {
    values.emplace_back(v.value());
    return values;
  }
  for (pugi::xml_node item : p.children(kItemElement))
    values.emplace_back(item.attribute(kValueAttr).value());
  return values;
}

// Properties are refused on an invalid key or the root, and so is an empty name. An existing
// property is emptied and reused. It keeps its stored position and its stored name case, so
// Put("servercomment") keeps the name "ServerComment".
pugi::xml_node MetabaseKey::PropertyForWrite(std::string_view property) {
  if (!node_ || IsRoot()) throw EMetabaseError("Metabase key not found");
  if (property.empty()) throw EMetabaseError("Invalid metabase property name");
  pugi::xml_node p = FindProperty(property);
  if (p) {
    p.remove_attribute(kValueAttr);
    while (pugi::xml_node item = p.child(kItemElement)) p.remove_child(item);
    return p;
  }
  // Properties stay ahead of child keys so a file reads top-down.
  pugi::xml_node firstKey = node_.child(kKeyElement);
  p = firstKey ? node_.insert_child_before(kPropertyElement, firstKey)
               : node_.append_child(kPropertyElement);
  p.append_attribute(kNameAttr).set_value(std::string(property).c_str());
  return p;
}

void MetabaseKey::Put(std::string_view property, std::string_view value) {
  pugi::xml_node p = PropertyForWrite(property);
  p.append_attribute(kValueAttr).set_value(std::string(value).c_str());
}

// The values are appended in order. An empty list leaves an empty property that Has still finds.
void MetabaseKey::PutList(std::string_view property, const std::vector<std::string>& values) {
  pugi::xml_node p = PropertyForWrite(property);
  for (const std::string& value : values) {
    p.append_child(kItemElement).append_attribute(kValueAttr).set_value(value.c_str());
  }
}

// Only the first matching property is removed; false when there is none.
bool MetabaseKey::Remove(std::string_view property) {
  pugi::xml_node p = FindProperty(property);
  return p && node_.remove_child(p);
}

std::vector<std::string> MetabaseKey::PropertyNames() const {
  std::vector<std::string> names;
  for (pugi::xml_node n : node_.children(kPropertyElement))
    names.emplace_back(n.attribute(kNameAttr).value());
  return names;
}

}  // namespace ivl
