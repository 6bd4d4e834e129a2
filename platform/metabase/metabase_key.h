// One key of the metabase: a name, a class, named properties and child keys kept in stored order.
// A key is a handle into its Metabase; it stays valid while the Metabase lives and the key is
// not deleted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace ivl {

class MetabaseKey {
 public:
  MetabaseKey() = default;
  explicit MetabaseKey(pugi::xml_node node) : node_(node) {}

  bool Valid() const { return static_cast<bool>(node_); }
  explicit operator bool() const { return Valid(); }

  // The key's own name ("W3SVC", "1", "ROOT"); empty for the root.
  std::string Name() const;
  // The metabase class ("IIsWebServer"...); empty for the root.
  std::string Class() const;
  // The full path from the root, in stored letter case: "/LM/W3SVC/1/ROOT"; "/" for the root.
  std::string Path() const;
  bool IsRoot() const;
  MetabaseKey Parent() const;

  // Children in stored order.
  std::vector<MetabaseKey> Children() const;
  // Only the children of this class (compared exactly, letter case included).
  std::vector<MetabaseKey> Children(std::string_view cls) const;
  // The child of that name, compared without regard to letter case; invalid when missing.
  MetabaseKey Child(std::string_view name) const;
  // The key at a path relative to this one ("1/ROOT"); invalid when some part is missing.
  MetabaseKey Find(std::string_view relativePath) const;
  // Appends a new child; throws EMetabaseError when the name is taken or not a valid key name.
  MetabaseKey CreateChild(std::string_view name, std::string_view cls);
  // Removes the child with everything below it; false when there is none.
  bool DeleteChild(std::string_view name);

  // Properties: a property holds one text or a list of texts.
  bool Has(std::string_view property) const;
  // The property's text (the first one of a list); nothing when the property is missing.
  std::optional<std::string> Get(std::string_view property) const;
  // The property's text, or `fallback` when missing.
  std::string GetOr(std::string_view property, std::string_view fallback) const;
  // Every text of the property (one for a plain property, none when missing).
  std::vector<std::string> GetList(std::string_view property) const;
  void Put(std::string_view property, std::string_view value);
  void PutList(std::string_view property, const std::vector<std::string>& values);
  bool Remove(std::string_view property);
  // Property names in stored order.
  std::vector<std::string> PropertyNames() const;

  pugi::xml_node Node() const { return node_; }
  friend bool operator==(const MetabaseKey& a, const MetabaseKey& b) { return a.node_ == b.node_; }

 private:
  pugi::xml_node FindProperty(std::string_view property) const;
  pugi::xml_node PropertyForWrite(std::string_view property);

  pugi::xml_node node_;
};

// Key and property names compare without regard to ASCII letter case.
bool MetabaseNameEquals(std::string_view a, std::string_view b);
// Splits "/LM/W3SVC//1/" into its names, dropping empty parts.
std::vector<std::string_view> SplitMetabasePath(std::string_view path);

}  // namespace ivl
