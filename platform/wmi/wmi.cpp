/*
 * Turns scripting-style management calls into reads and writes of one metabase file. A locator
 * checks the computer, the credentials and the namespace, then hands out services bound to that
 * namespace and to the metabase path. The services parse object paths and look the class up in the
 * schema. Each read loads a fresh copy of the metabase, and each write runs inside
 * Metabase::Update. Objects hold one value per schema property and write nothing until Put_.
 * Metabase errors raised inside Guarded surface as EOleException with WBEM_E_FAILED, and every
 * other failure carries the code of the first check it fails.
 */
#include "platform/wmi/wmi.h"

#include "platform/metabase/metabase.h"
#include "platform/metabase/metabase_error.h"
#include "platform/wmi/wmi_object_path.h"
#include "platform/wmi/wmi_views.h"

namespace ivl::wmi {

namespace {

// Runs one metabase step and rethrows an EMetabaseError as WBEM_E_FAILED with the metabase's own
// message, so callers only ever catch EOleException. The unreadable-file test relies on that
// message naming the file. Other exceptions pass through unchanged.
template <typename F>
auto Guarded(F&& step) {
  try {
    return step();
  } catch (const EMetabaseError& error) {
    throw EOleException(WBEM_E_FAILED, error.what());
  }
}

// The value converted to the property's kind; WBEM_E_TYPE_MISMATCH when it cannot be.
TWmiValue Coerced(const WmiPropertyDef& property, const TWmiValue& value) {
  // A null value is kept as it is for every kind, so any property can be set back to null.
  if (value.IsNull()) return value;
  // Scalar kinds refuse arrays and convert everything else through the As accessors; an
  // EVariantError from a failed conversion falls through to the mismatch below. Object arrays
  // accept any array without checking the element class, and the tests show a wrong element class
  // refused only when Put_ writes it.
  try {
    switch (property.type) {
      case WmiType::Text:
        if (value.IsArray()) break;
        return TWmiValue(value.AsText());
      case WmiType::Integer:
        if (value.IsArray()) break;
        return TWmiValue(value.AsInteger());
      case WmiType::Boolean:
        if (value.IsArray()) break;
        return TWmiValue(value.AsBoolean());
      case WmiType::ObjectArray:
        if (value.IsArray()) return value;
        break;
    }
  } catch (const EVariantError&) {
  }
  throw EOleException(WBEM_E_TYPE_MISMATCH);
}

// The path's key values in the class's key order.
std::vector<std::string> OrderedKeys(const WmiClassDef& cls, const ObjectPath& path) {
  std::vector<std::string> values;
  // The path must name exactly as many keys as the class has. A key-less class, such as an array
  // element, can never be fetched by keys.
  if (path.keys.size() != cls.keys.size() || cls.keys.empty())
    throw EOleException(WBEM_E_INVALID_OBJECT_PATH);
  // The one-key shorthand has one unnamed key. The size check above already proved that the class
  // has exactly one key, so this value is taken as that key.
  if (path.keys.size() == 1 && path.keys[0].first.empty()) return {path.keys[0].second};
  // Each class key must appear exactly once under a case-free name, and the order in the path does
  // not matter. For example, Site.Id="7" has one key as Site does, but nothing matches "Name", so
  // it is an invalid path rather than a site not found.
  for (std::string_view key : cls.keys) {
    const std::string* found = nullptr;
    for (const auto& [name, value] : path.keys) {
      if (!MetabaseNameEquals(name, key)) continue;
      // A key name given twice is refused even when both values agree.
      if (found != nullptr) throw EOleException(WBEM_E_INVALID_OBJECT_PATH);
      found = &value;
    }
    if (found == nullptr) throw EOleException(WBEM_E_INVALID_OBJECT_PATH);
    values.push_back(*found);
  }
  return values;
}

// No other computer is ever reached: "", "." and "localhost" in any letter case all mean this one.
bool IsLocalComputer(std::string_view server) {
  return server.empty() || server == "." || MetabaseNameEquals(server, "localhost");
}

// Backslashes become slashes before the case-free match, so "root\WebAdministration" is accepted.
// ns is left untouched when nothing matches.
bool NamespaceOf(std::string_view name, WmiNamespace& ns) {
  std::string normal(name);
  for (char& c : normal)
    if (c == '\\') c = '/';
  if (MetabaseNameEquals(normal, "root/WebAdministration")) {
    ns = WmiNamespace::WebAdministration;
    return true;
  }
  if (MetabaseNameEquals(normal, "root/MicrosoftIISv2")) {
    ns = WmiNamespace::MicrosoftIISv2;
    return true;
  }
  return false;
}

}  // namespace

// Fixed text for the codes this layer raises; any other code gets "Unexpected error".
std::string WbemStatusText(HRESULT code) {
  switch (code) {
    case WBEM_E_FAILED: return "Generic failure";
    case WBEM_E_NOT_FOUND: return "Not found";
    case WBEM_E_TYPE_MISMATCH: return "Type mismatch";
    case WBEM_E_INVALID_PARAMETER: return "Invalid parameter";
    case WBEM_E_NOT_SUPPORTED: return "Not supported";
    case WBEM_E_INVALID_NAMESPACE: return "Invalid namespace";
    case WBEM_E_INVALID_CLASS: return "Invalid class";
    case WBEM_E_INVALID_OPERATION: return "Invalid operation";
    case WBEM_E_INVALID_METHOD: return "Invalid method";
    case WBEM_E_INVALID_OBJECT_PATH: return "Invalid object path";
    case WBEM_E_LOCAL_CREDENTIALS: return "User credentials cannot be used for local connections";
    case RPC_S_SERVER_UNAVAILABLE: return "The RPC server is unavailable.";
    case E_DUPLICATE_ENTRY: return "Cannot add duplicate collection entry";
    case CO_E_CLASSSTRING: return "Invalid class string";
    default: return "Unexpected error";
  }
}

// --- ISWbemObject ---

ISWbemObject::ISWbemObject(const WmiClassDef& cls, bool isClass, std::filesystem::path file)
    : cls_(&cls), isClass_(isClass), file_(std::move(file)), values_(cls.properties.size()) {}

// Names resolve through the schema without regard to case, so "name" and "Id" read Name and ID.
TWmiValue ISWbemObject::Property(std::string_view name) const {
  const int index = PropertyIndex(*cls_, name);
  if (index < 0) throw EOleException(WBEM_E_NOT_FOUND);
  return values_[static_cast<size_t>(index)];
}

// The value is coerced to the property's kind before it is stored. Nothing reaches the metabase
// until Put_.
void ISWbemObject::SetProperty(std::string_view name, const TWmiValue& value) {
  const int index = PropertyIndex(*cls_, name);
  if (index < 0) throw EOleException(WBEM_E_NOT_FOUND);
  values_[static_cast<size_t>(index)] =
      Coerced(cls_->properties[static_cast<size_t>(index)], value);
}

// Only an instance of a keyed view can be written; class objects and key-less array elements
// refuse. WriteInstance runs inside Metabase::Update, and the tests show a failure there leaving
// the stored file as it was.
void ISWbemObject::Put_() {
  if (isClass_ || cls_->keys.empty()) throw EOleException(WBEM_E_INVALID_OPERATION);
  Guarded([&] {
    Metabase::Update(file_, [&](Metabase& metabase) { WriteInstance(*this, metabase); });
  });
}

// Key values come from the current properties in the class's key order. They are written in the
// named form even for one-key classes, e.g. Site.Name="Shop".
std::string ISWbemObject::Path_() const {
  if (isClass_ || cls_->keys.empty()) return {};
  std::vector<std::pair<std::string, std::string>> keys;
  for (std::string_view key : cls_->keys)
    keys.emplace_back(std::string(key), Property(key).AsText());
  return FormatObjectPath(cls_->name, keys);
}

// --- ISWbemServices ---

WmiObjectRef ISWbemServices::Get(std::string_view objectPath) {
  // Checks run in this order: path syntax, class in this namespace, keys, then the stored
  // instance. So a class from the other namespace fails as INVALID_CLASS before its keys are
  // looked at.
  const std::optional<ObjectPath> path = ParseObjectPath(objectPath);
  if (!path) throw EOleException(WBEM_E_INVALID_OBJECT_PATH);
  const WmiClassDef* cls = FindWmiClass(ns_, path->className);
  if (cls == nullptr) throw EOleException(WBEM_E_INVALID_CLASS);
  // A bare class name gives a fresh class object without reading the metabase; it serves as a new
  // element for an object array.
  if (!path->hasKeys) return std::make_shared<ISWbemObject>(*cls, true, file_);
  const std::vector<std::string> keys = OrderedKeys(*cls, *path);
  WmiObjectRef instance =
      Guarded([&] { return LoadInstance(*cls, keys, Metabase::Load(file_), file_); });
  if (!instance) throw EOleException(WBEM_E_NOT_FOUND);
  return instance;
}

// Reloads the file on every call; the order of the result is whatever EnumerateInstances yields.
std::vector<WmiObjectRef> ISWbemServices::InstancesOf(std::string_view className) {
  const WmiClassDef* cls = FindWmiClass(ns_, className);
  if (cls == nullptr) throw EOleException(WBEM_E_INVALID_CLASS);
  return Guarded([&] { return EnumerateInstances(*cls, Metabase::Load(file_), file_); });
}

void ISWbemServices::ExecMethod(std::string_view objectPath, std::string_view methodName) {
  const std::optional<ObjectPath> path = ParseObjectPath(objectPath);
  // A method needs an instance, so a bare class name counts as an invalid path here.
  if (!path || !path->hasKeys) throw EOleException(WBEM_E_INVALID_OBJECT_PATH);
  const WmiClassDef* cls = FindWmiClass(ns_, path->className);
  if (cls == nullptr) throw EOleException(WBEM_E_INVALID_CLASS);
  const std::vector<std::string> keys = OrderedKeys(*cls, *path);
  // The method runs inside Metabase::Update; the tests show Start and Stop writing ServerAutoStart
  // on the named site only.
  Guarded([&] {
    Metabase::Update(file_,
                     [&](Metabase& metabase) { RunMethod(*cls, keys, methodName, metabase); });
  });
}

// --- ISWbemLocator ---

std::shared_ptr<ISWbemServices> ISWbemLocator::ConnectServer(
    std::string_view server, std::string_view nameSpace, std::string_view user,
    std::string_view password, std::string_view /*locale*/, std::string_view /*authority*/,
    int32_t /*securityFlags*/) {
  // Checks run in this order: computer, credentials, namespace. Locale, authority and security
  // flags are ignored.
  if (!IsLocalComputer(server)) throw EOleException(RPC_S_SERVER_UNAVAILABLE);
  if (!user.empty() || !password.empty()) throw EOleException(WBEM_E_LOCAL_CREDENTIALS);
  WmiNamespace ns{};
  if (!NamespaceOf(nameSpace, ns)) throw EOleException(WBEM_E_INVALID_NAMESPACE);
  // The metabase path is fixed here and kept by the services; the tests set IVL_METABASE before
  // connecting.
  return std::make_shared<ISWbemServices>(ns, DefaultMetabasePath());
}

// The programmatic name matches in any letter case, and each call makes a new locator that holds
// no state.
std::shared_ptr<ISWbemLocator> CreateOleObject(std::string_view progId) {
  if (!MetabaseNameEquals(progId, "WbemScripting.SWbemLocator"))
    throw EOleException(CO_E_CLASSSTRING);
  return std::make_shared<ISWbemLocator>();
}

}  // namespace ivl::wmi
