/*
 * Presents metabase keys as instances of the instrumentation classes and writes instances back
 * into them. Sites are the web-server children of the web-service key, virtual directories are
 * found by walking each site's root, directory settings are looked up by a path below the machine
 * key, and sections are reached by a (Location, Path) pair. Array properties round-trip as lists
 * of text through DecodeElement and EncodeElement, except ISAPI filters, which are stored as child
 * keys plus a comma-separated load order. Writes and methods resolve the same keys that loads do,
 * then change them.
 */
#include "platform/wmi/wmi_views.h"

#include <algorithm>

#include "base/ansi_text.h"
#include "platform/metabase/metabase_layout.h"
#include "platform/wmi/wmi_element_codec.h"

namespace ivl::wmi {

namespace {

using Keys = std::vector<std::string>;

// The path may be absent; callers test the result before using it.
MetabaseKey WebService(const Metabase& metabase) { return metabase.Find(mb::kWebServicePath); }

// A site by its name ("ServerComment"), letter case ignored; the first one wins. A site whose
// name is exactly the one asked for comes first, so that two sites whose names differ only in
// letter case each reach their own key.
MetabaseKey SiteByName(const Metabase& metabase, std::string_view name) {
  const MetabaseKey service = WebService(metabase);
  if (!service) return {};
  // Only children of the web-server class count as sites; the list is read once and scanned twice.
  const std::vector<MetabaseKey> sites = service.Children(mb::kWebServerClass);
  for (const MetabaseKey& site : sites)
    if (site.GetOr(mb::kServerComment, "") == name) return site;
  for (const MetabaseKey& site : sites)
    if (AnsiSameText(site.GetOr(mb::kServerComment, ""), name)) return site;
  return {};
}

// A section's location: "" is the web service itself, anything else a site name.
MetabaseKey LocationKey(const Metabase& metabase, const Keys& keys) {
  // Sections take exactly two keys, Location then Path, and Path must equal kAppHostPath. So
  // {"Shop", kAppHostPath} reaches that site's key and {"", kAppHostPath} the service itself. Any
  // other count or path gives an empty key, and the caller returns null or raises
  // WBEM_E_NOT_FOUND.
  if (keys.size() != 2 || !MetabaseNameEquals(keys[1], kAppHostPath)) return {};
  return keys[0].empty() ? WebService(metabase) : SiteByName(metabase, keys[0]);
}

WmiObjectRef NewInstance(const WmiClassDef& cls, const std::filesystem::path& file) {
  return std::make_shared<ISWbemObject>(cls, false, file);
}

const WmiClassDef& ElementClass(const WmiClassDef& cls, std::string_view arrayProperty) {
  // Both lookups are dereferenced as they come, so the property must exist on cls and name an
  // element class known in cls's namespace.
  return *FindWmiClass(cls.ns, FindWmiProperty(cls, arrayProperty)->elementClass);
}

WmiObjectArray StoredArray(const WmiClassDef& cls, std::string_view arrayProperty,
                           const MetabaseKey& key, const std::filesystem::path& file) {
  WmiObjectArray array;
  const WmiClassDef& element = ElementClass(cls, arrayProperty);
  // Each stored list entry decodes to one element, and the array keeps the stored order.
  for (const std::string& text : key.GetList(arrayProperty))
    array.push_back(DecodeElement(element, text, file));
  return array;
}

// The array's elements, each checked to be of the property's element class.
WmiObjectArray CheckedArray(const ISWbemObject& instance, std::string_view arrayProperty) {
  const TWmiValue value = instance.Property(arrayProperty);
  // A null property reads as an empty array, so writing it stores an empty list.
  if (value.IsNull()) return {};
  // A text, number or truth value here is a type mismatch rather than an empty array.
  if (!value.IsArray()) throw EOleException(WBEM_E_TYPE_MISMATCH);
  WmiObjectArray array = value.AsArray();
  const std::string_view elementClass =
      FindWmiProperty(instance.ClassDef(), arrayProperty)->elementClass;
  for (const WmiObjectRef& element : array) {
    // Every element is checked before the caller encodes any, so one null or wrongly classed
    // element means nothing is written.
    if (!element) throw EOleException(WBEM_E_INVALID_PARAMETER);
    if (!MetabaseNameEquals(element->Class(), elementClass))
      throw EOleException(WBEM_E_TYPE_MISMATCH);
  }
  return array;
}

void WriteStoredArray(const ISWbemObject& instance, std::string_view arrayProperty,
                      MetabaseKey key) {
  std::vector<std::string> texts;
  for (const WmiObjectRef& element : CheckedArray(instance, arrayProperty))
    texts.push_back(EncodeElement(*element));
  // The list is built from the array alone, in the array's order.
  key.PutList(arrayProperty, texts);
}

// --- Site ---

WmiObjectRef SiteInstance(const MetabaseKey& site, const std::filesystem::path& file) {
  auto instance = NewInstance(*FindWmiClass(WmiNamespace::WebAdministration, cls::kSite), file);
  instance->SetProperty("Name", site.GetOr(mb::kServerComment, ""));
  // The site's key name serves as its ID.
  instance->SetProperty("ID", site.Name());
  // Auto-start is reported off only for a stored "FALSE". A missing value defaults to "TRUE", and
  // any other text, such as "0", also reports true.
  instance->SetProperty("ServerAutoStart",
                        !MetabaseNameEquals(site.GetOr(mb::kServerAutoStart, "TRUE"), "FALSE"));
  return instance;
}

// --- IsapiFiltersSection: the site's "Filters" key ---

std::vector<std::string> LoadOrderNames(const MetabaseKey& filters) {
  std::vector<std::string> names;
  const std::string order = filters.GetOr(mb::kFilterLoadOrder, "");
  size_t pos = 0;
  // Splits on commas and trims each piece, dropping empty ones. For "a,,b": "a", then an empty
  // piece, then "b", after which pos is 5 and the loop ends. An empty order yields one empty piece
  // and no names.
  while (pos <= order.size()) {
    size_t end = order.find(',', pos);
    if (end == std::string::npos) end = order.size();
    const std::string_view name = Trim(std::string_view(order).substr(pos, end - pos));
    if (!name.empty()) names.emplace_back(name);
    pos = end + 1;
  }
  return names;
}

WmiObjectArray FilterElements(const MetabaseKey& site, const std::filesystem::path& file) {
  WmiObjectArray array;
  const MetabaseKey filters = site.Child(mb::kFiltersKey);
  // Without a Filters key the section lists no filters.
  if (!filters) return array;
  const WmiClassDef& element =
      *FindWmiClass(WmiNamespace::WebAdministration, cls::kIsapiFilterElement);
  // Keys already added, so a name listed twice in the load order yields one element and the second
  // pass adds only unlisted filters.
  std::vector<MetabaseKey> seen;
  auto add = [&](const MetabaseKey& filter, bool enabled) {
    auto object = NewInstance(element, file);
    object->SetProperty("Name", filter.Name());
    object->SetProperty("Path", filter.GetOr(mb::kFilterPath, ""));
    object->SetProperty("Enabled", enabled);
    array.push_back(object);
    seen.push_back(filter);
  };
  // Loaded filters in load order, then those the load order leaves out (not loaded).
  for (const std::string& name : LoadOrderNames(filters)) {
    const MetabaseKey filter = filters.Child(name);
    // Load-order names with no child key of the filter class are skipped.
    if (!filter || filter.Class() != mb::kFilterClass) continue;
    if (std::find(seen.begin(), seen.end(), filter) != seen.end()) continue;
    add(filter, true);
  }
  for (const MetabaseKey& filter : filters.Children(mb::kFilterClass))
    if (std::find(seen.begin(), seen.end(), filter) == seen.end()) add(filter, false);
  return array;
}

void WriteFilterElements(const ISWbemObject& instance, MetabaseKey site) {
  const WmiObjectArray array = CheckedArray(instance, "IsapiFilters");
  std::vector<std::string> names;
  for (const WmiObjectRef& element : array) {
    // All names are checked before anything changes. An empty name or one with '/' is invalid, and
    // names equal under MetabaseNameEquals are duplicates, so a rejected array leaves the stored
    // filters untouched.
    const std::string name = element->Property("Name").AsText();
    if (name.empty() || name.find('/') != std::string::npos)
      throw EOleException(WBEM_E_INVALID_PARAMETER);
    for (const std::string& other : names)
      if (MetabaseNameEquals(other, name)) throw EOleException(E_DUPLICATE_ENTRY);
    names.push_back(name);
  }
  MetabaseKey filters = site.Child(mb::kFiltersKey);
  // With no Filters key, an empty array needs nothing; otherwise the key is created first.
  if (!filters) {
    if (array.empty()) return;
    filters = site.CreateChild(mb::kFiltersKey, mb::kFiltersClass);
  }
  // Stored filters whose name matches no element are deleted; matching ones keep their key and any
  // values not written below.
  for (const MetabaseKey& filter : filters.Children(mb::kFilterClass)) {
    const std::string stored = filter.Name();
    bool kept = false;
    for (const std::string& name : names) kept = kept || MetabaseNameEquals(name, stored);
    if (!kept) filters.DeleteChild(stored);
  }
  std::string order;
  for (const WmiObjectRef& element : array) {
    const std::string name = element->Property("Name").AsText();
    MetabaseKey filter = filters.Child(name);
    if (!filter) filter = filters.CreateChild(name, mb::kFilterClass);
    const TWmiValue path = element->Property("Path");
    // A null Path leaves the stored path as it is, so a newly created filter then has none.
    if (!path.IsNull()) filter.Put(mb::kFilterPath, path.AsText());
    const TWmiValue enabled = element->Property("Enabled");
    // A null Enabled counts as enabled. Only enabled filters join the order: A enabled, B disabled
    // and C null write "A,C", while B's key remains.
    if (enabled.IsNull() || enabled.AsBoolean()) {
      if (!order.empty()) order += ',';
      order += name;
    }
  }
  // Written even when empty, so disabling every filter leaves an empty load order.
  filters.Put(mb::kFilterLoadOrder, order);
}

// --- VirtualDirectory: every virtual-directory key of every site ---

void CollectVirtualDirs(const MetabaseKey& key, const std::string& urlPath,
                        const std::string& siteName, const std::filesystem::path& file,
                        std::vector<WmiObjectRef>& out) {
  const WmiClassDef& cls = *FindWmiClass(WmiNamespace::WebAdministration, cls::kVirtualDirectory);
  // Only virtual-directory keys become instances; plain directories are still walked so virtual
  // directories below them are found.
  if (key.Class() == mb::kWebVirtualDirClass) {
    auto instance = NewInstance(cls, file);
    instance->SetProperty("SiteName", siteName);
    instance->SetProperty("ApplicationPath", "/");
    // The root has an empty urlPath and reports "/"; a child "img" under "app" reports "/app/img".
    // ApplicationPath is "/" for every instance.
    instance->SetProperty("Path", urlPath.empty() ? "/" : urlPath);
    instance->SetProperty("PhysicalPath", key.GetOr(mb::kPath, ""));
    out.push_back(instance);
  }
  for (const MetabaseKey& child : key.Children()) {
    if (child.Class() != mb::kWebVirtualDirClass && child.Class() != mb::kWebDirectoryClass)
      continue;
    CollectVirtualDirs(child, urlPath + "/" + child.Name(), siteName, file, out);
  }
}

// --- IIsWebVirtualDirSetting: a directory key by its name below "/LM" ---

MetabaseKey DirSettingKey(const Metabase& metabase, const Keys& keys) {
  // Exactly one non-empty key, taken as a path below mb::kMachinePath. For example, {"x/ROOT"}
  // looks up kMachinePath + "/x/ROOT", and a key of any other class gives an empty key.
  if (keys.size() != 1 || keys[0].empty()) return {};
  const MetabaseKey key = metabase.Find(std::string(mb::kMachinePath) + "/" + keys[0]);
  return key && key.Class() == mb::kWebVirtualDirClass ? key : MetabaseKey();
}

bool Is(const WmiClassDef& cls, std::string_view name) {
  // Class names are compared with MetabaseNameEquals, as element classes are.
  return MetabaseNameEquals(cls.name, name);
}

}  // namespace

std::vector<WmiObjectRef> EnumerateInstances(const WmiClassDef& cls, const Metabase& metabase,
                                             const std::filesystem::path& file) {
  std::vector<WmiObjectRef> instances;
  const MetabaseKey service = WebService(metabase);
  // Only Site and VirtualDirectory are enumerable; without a web-service key both yield an empty
  // list.
  if (Is(cls, cls::kSite)) {
    if (service)
      for (const MetabaseKey& site : service.Children(mb::kWebServerClass))
        instances.push_back(SiteInstance(site, file));
    return instances;
  }
  if (Is(cls, cls::kVirtualDirectory)) {
    if (service)
      for (const MetabaseKey& site : service.Children(mb::kWebServerClass))
        if (const MetabaseKey root = site.Child(mb::kRootKey))
          CollectVirtualDirs(root, "", site.GetOr(mb::kServerComment, ""), file, instances);
    return instances;
  }
  throw EOleException(WBEM_E_NOT_SUPPORTED);
}

WmiObjectRef LoadInstance(const WmiClassDef& cls, const Keys& keys, const Metabase& metabase,
                          const std::filesystem::path& file) {
  if (Is(cls, cls::kSite)) {
    // A Site takes exactly one key, its name, resolved as SiteByName does.
    const MetabaseKey site = keys.size() == 1 ? SiteByName(metabase, keys[0]) : MetabaseKey();
    return site ? SiteInstance(site, file) : nullptr;
  }
  if (Is(cls, cls::kVirtualDirectory)) {
    // Virtual directories have no direct lookup. Every instance is built and compared with
    // AnsiSameText in cls.keys order, so the first match wins and each load walks the whole tree.
    for (const WmiObjectRef& instance : EnumerateInstances(cls, metabase, file)) {
      bool match = keys.size() == cls.keys.size();
      for (size_t i = 0; match && i < keys.size(); ++i)
        match = AnsiSameText(instance->Property(cls.keys[i]).AsText(), keys[i]);
      if (match) return instance;
    }
    return nullptr;
  }
  if (Is(cls, cls::kIIsWebVirtualDirSetting)) {
    const MetabaseKey key = DirSettingKey(metabase, keys);
    if (!key) return nullptr;
    auto instance = NewInstance(cls, file);
    // Name is the key as given, not the stored form of the path.
    instance->SetProperty("Name", keys[0]);
    instance->SetProperty("Path", key.GetOr(mb::kPath, ""));
    instance->SetProperty("ScriptMaps", StoredArray(cls, "ScriptMaps", key, file));
    return instance;
  }
  // The remaining classes are sections addressed by (Location, Path).
  const MetabaseKey location = LocationKey(metabase, keys);
  if (!location) return nullptr;
  auto instance = NewInstance(cls, file);
  instance->SetProperty("Location", keys[0]);
  instance->SetProperty("Path", keys[1]);
  if (Is(cls, cls::kIsapiFiltersSection)) {
    instance->SetProperty("IsapiFilters", FilterElements(location, file));
  } else if (Is(cls, cls::kHandlersSection)) {
    instance->SetProperty("Handlers", StoredArray(cls, "Handlers", location, file));
  } else if (Is(cls, cls::kIsapiCgiRestrictionSection)) {
    instance->SetProperty("IsapiCgiRestriction",
                          StoredArray(cls, "IsapiCgiRestriction", location, file));
  } else {
    // A located key with a class that is not one of the three sections yields null, as a missing
    // location does.
    return nullptr;
  }
  return instance;
}

void WriteInstance(const ISWbemObject& instance, Metabase& metabase) {
  const WmiClassDef& cls = instance.ClassDef();
  Keys keys;
  // Key values are read back as text in cls.keys order. A null key reads as "", so a null Location
  // addresses the web service itself, and a key holding an array raises EVariantError.
  for (std::string_view key : cls.keys) keys.push_back(instance.Property(key).AsText());

  if (Is(cls, cls::kIIsWebVirtualDirSetting)) {
    MetabaseKey key = DirSettingKey(metabase, keys);
    if (!key) throw EOleException(WBEM_E_NOT_FOUND);
    const TWmiValue path = instance.Property("Path");
    // Path is written only when set and different from the stored value; ScriptMaps is always
    // written, and null stores an empty list.
    if (!path.IsNull() && path.AsText() != key.GetOr(mb::kPath, ""))
      key.Put(mb::kPath, path.AsText());
    WriteStoredArray(instance, "ScriptMaps", key);
    return;
  }
  const bool section = Is(cls, cls::kIsapiFiltersSection) || Is(cls, cls::kHandlersSection) ||
                       Is(cls, cls::kIsapiCgiRestrictionSection);
  // Site and VirtualDirectory instances are not writable here.
  if (!section) throw EOleException(WBEM_E_NOT_SUPPORTED);
  MetabaseKey location = LocationKey(metabase, keys);
  if (!location) throw EOleException(WBEM_E_NOT_FOUND);
  if (Is(cls, cls::kIsapiFiltersSection)) {
    WriteFilterElements(instance, location);
  } else if (Is(cls, cls::kHandlersSection)) {
    WriteStoredArray(instance, "Handlers", location);
  } else {
    WriteStoredArray(instance, "IsapiCgiRestriction", location);
  }
}

void RunMethod(const WmiClassDef& cls, const Keys& keys, std::string_view method,
               Metabase& metabase) {
  // Method names are compared with MetabaseNameEquals, and only a Site has methods.
  const bool start = MetabaseNameEquals(method, "Start");
  if (!Is(cls, cls::kSite) || (!start && !MetabaseNameEquals(method, "Stop")))
    throw EOleException(WBEM_E_INVALID_METHOD);
  MetabaseKey site = keys.size() == 1 ? SiteByName(metabase, keys[0]) : MetabaseKey();
  if (!site) throw EOleException(WBEM_E_NOT_FOUND);
  // A stopped site stays stopped when the web service starts again.
  site.Put(mb::kServerAutoStart, start ? "TRUE" : "FALSE");
  // Both values are only stored on the site's key: "2" for Start and "4" for Stop.
  site.Put("ServerState", start ? "2" : "4");
}

}  // namespace ivl::wmi
