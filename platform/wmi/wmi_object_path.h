// Object paths: Class, Class.Key="v",Key="v", Class="v" or Class='v' (one-key classes).
// Values run to the next quote of the same kind; nothing is escaped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ivl::wmi {

struct ObjectPath {
  std::string className;
  bool hasKeys = false;
  // Named keys in path order; a one-key shorthand has one key with an empty name.
  std::vector<std::pair<std::string, std::string>> keys;
};

// Nothing for a text that is not an object path.
std::optional<ObjectPath> ParseObjectPath(std::string_view text);

// Class.Key="v",Key="v" in the class's key order.
std::string FormatObjectPath(std::string_view className,
                             const std::vector<std::pair<std::string, std::string>>& keys);

}  // namespace ivl::wmi
