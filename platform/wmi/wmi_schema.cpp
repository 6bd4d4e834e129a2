/*
 * Holds the fixed class table of both namespaces and looks classes and properties up in it. The
 * table is built once on first use and never changes, so the pointers FindWmiClass and
 * FindWmiProperty return stay valid for the rest of the program; ISWbemObject keeps such a
 * pointer. Lookups are linear scans over case-free names, and the first match wins.
 */
#include "platform/wmi/wmi_schema.h"

#include "platform/metabase/metabase_key.h"

namespace ivl::wmi {

namespace {

using T = WmiType;

const std::vector<WmiClassDef>& Classes() {
  // Keyed classes are the views. Classes with empty key lists exist only as array elements named
  // by elementClass, and both Get with keys and Put_ refuse them. Property order here is the slot
  // order of an object's values and the field order of an encoded element.
  static const std::vector<WmiClassDef> classes = {
      {cls::kSite,
       WmiNamespace::WebAdministration,
       {{"Name", T::Text}, {"ID", T::Text}, {"ServerAutoStart", T::Boolean}},
       {"Name"}},
      {cls::kIsapiFiltersSection,
       WmiNamespace::WebAdministration,
       {{"Location", T::Text},
        {"Path", T::Text},
        {"IsapiFilters", T::ObjectArray, cls::kIsapiFilterElement}},
       {"Location", "Path"}},
      {cls::kIsapiFilterElement,
       WmiNamespace::WebAdministration,
       {{"Name", T::Text}, {"Path", T::Text}, {"Enabled", T::Boolean}},
       {}},
      {cls::kVirtualDirectory,
       WmiNamespace::WebAdministration,
       {{"SiteName", T::Text},
        {"ApplicationPath", T::Text},
        {"Path", T::Text},
        {"PhysicalPath", T::Text}},
       {"SiteName", "ApplicationPath", "Path"}},
      {cls::kHandlersSection,
       WmiNamespace::WebAdministration,
       {{"Location", T::Text},
        {"Path", T::Text},
        {"Handlers", T::ObjectArray, cls::kHandlerAction}},
       {"Location", "Path"}},
      {cls::kHandlerAction,
       WmiNamespace::WebAdministration,
       {{"Name", T::Text},
        {"Path", T::Text},
        {"Verb", T::Text},
        {"Modules", T::Text},
        {"ScriptProcessor", T::Text},
        {"ResourceType", T::Integer},
        {"RequireAccess", T::Integer},
        {"PreCondition", T::Text}},
       {}},
      {cls::kIsapiCgiRestrictionSection,
       WmiNamespace::WebAdministration,
       {{"Location", T::Text},
        {"Path", T::Text},
        {"IsapiCgiRestriction", T::ObjectArray, cls::kIsapiCgiRestrictionElement}},
       {"Location", "Path"}},
      {cls::kIsapiCgiRestrictionElement,
       WmiNamespace::WebAdministration,
       {{"Path", T::Text}, {"Allowed", T::Boolean}, {"Description", T::Text}, {"GroupId", T::Text}},
       {}},
      {cls::kIIsWebVirtualDirSetting,
       WmiNamespace::MicrosoftIISv2,
       {{"Name", T::Text}, {"Path", T::Text}, {"ScriptMaps", T::ObjectArray, cls::kScriptMap}},
       {"Name"}},
      {cls::kScriptMap,
       WmiNamespace::MicrosoftIISv2,
       {{"Extensions", T::Text},
        {"Flags", T::Integer},
        {"IncludedVerbs", T::Text},
        {"ScriptProcessor", T::Text}},
       {}},
  };
  return classes;
}

}  // namespace

// The namespace is checked too, so a class of the other namespace is not found, as with Site in
// root/MicrosoftIISv2.
const WmiClassDef* FindWmiClass(WmiNamespace ns, std::string_view name) {
  for (const WmiClassDef& def : Classes())
    if (def.ns == ns && MetabaseNameEquals(def.name, name)) return &def;
  return nullptr;
}

// Returns the position in the class's property list, which is also the slot in an object's values.
int PropertyIndex(const WmiClassDef& cls, std::string_view name) {
  for (size_t i = 0; i < cls.properties.size(); ++i)
    if (MetabaseNameEquals(cls.properties[i].name, name)) return static_cast<int>(i);
  return -1;
}

// The result points into the static table, never into a copy.
const WmiPropertyDef* FindWmiProperty(const WmiClassDef& cls, std::string_view name) {
  const int index = PropertyIndex(cls, name);
  return index < 0 ? nullptr : &cls.properties[static_cast<size_t>(index)];
}

}  // namespace ivl::wmi
