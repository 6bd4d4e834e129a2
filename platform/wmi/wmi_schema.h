// The classes the two web-server namespaces offer: their properties with types, their keys, and
// for object arrays the class of the elements.
#pragma once

#include <string_view>
#include <vector>

namespace ivl::wmi {

enum class WmiNamespace {
  WebAdministration,  // "root/WebAdministration": the IIS 7 view
  MicrosoftIISv2,     // "root/MicrosoftIISv2": the IIS 6 view
};

enum class WmiType { Text, Integer, Boolean, ObjectArray };

struct WmiPropertyDef {
  std::string_view name;
  WmiType type;
  std::string_view elementClass = {};  // for object arrays
};

struct WmiClassDef {
  std::string_view name;
  WmiNamespace ns;
  std::vector<WmiPropertyDef> properties;
  std::vector<std::string_view> keys;  // in object-path order
};

// Names ignore letter case. Null when the namespace has no such class / the class no such property.
const WmiClassDef* FindWmiClass(WmiNamespace ns, std::string_view name);
const WmiPropertyDef* FindWmiProperty(const WmiClassDef& cls, std::string_view name);
int PropertyIndex(const WmiClassDef& cls, std::string_view name);  // -1 when missing

// Class names used by the web-server views.
namespace cls {
inline constexpr std::string_view kSite = "Site";
inline constexpr std::string_view kIsapiFiltersSection = "IsapiFiltersSection";
inline constexpr std::string_view kIsapiFilterElement = "IsapiFilterElement";
inline constexpr std::string_view kVirtualDirectory = "VirtualDirectory";
inline constexpr std::string_view kHandlersSection = "HandlersSection";
inline constexpr std::string_view kHandlerAction = "HandlerAction";
inline constexpr std::string_view kIsapiCgiRestrictionSection = "IsapiCgiRestrictionSection";
inline constexpr std::string_view kIsapiCgiRestrictionElement = "IsapiCgiRestrictionElement";
inline constexpr std::string_view kIIsWebVirtualDirSetting = "IIsWebVirtualDirSetting";
inline constexpr std::string_view kScriptMap = "ScriptMap";
}  // namespace cls

// The only configuration path of the sections.
inline constexpr std::string_view kAppHostPath = "MACHINE/WEBROOT/APPHOST";

}  // namespace ivl::wmi
