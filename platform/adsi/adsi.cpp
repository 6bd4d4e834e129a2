#include "platform/adsi/adsi.h"

#include <utility>

#include "platform/metabase/metabase.h"
#include "platform/metabase/metabase_cache.h"
#include "platform/metabase/metabase_error.h"
#include "platform/metabase/metabase_layout.h"

namespace ivl::adsi {

namespace {

constexpr std::string_view kScheme = "IIS://";
constexpr std::string_view kMachine = "LocalHost";

// The length test comes first, so a text shorter than the prefix is rejected before its leading
// part is compared case-free.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && MetabaseNameEquals(text.substr(0, prefix.size()), prefix);
}

// "IIS://LocalHost/w3svc/1" -> "/LM/w3svc/1". False for anything else.
bool MetabasePathOf(std::string_view adsPath, std::string& mbPath) {
  if (!StartsWithNoCase(adsPath, kScheme)) return false;
  std::string_view rest = adsPath.substr(kScheme.size());
  const size_t slash = rest.find('/');
  const std::string_view machine = rest.substr(0, slash);
  if (!MetabaseNameEquals(machine, kMachine)) return false;
  mbPath = mb::kMachinePath;
  if (slash != std::string_view::npos) {
    // The remaining path is rebuilt from SplitMetabasePath's parts, each after one '/', with
    // letter case kept as the caller wrote it.
    for (std::string_view part : SplitMetabasePath(rest.substr(slash))) {
      mbPath += '/';
      mbPath += part;
    }
  }
  return true;
}

// Runs a metabase step, turning its failures into the layer's error.
template <typename F>
auto Guarded(F&& step) {
  try {
    return step();
  } catch (const EMetabaseError& error) {
    throw EOleSysError(E_FAIL, error.what());
  }
}

class ADsObject final : public IADs,
                        public IADsContainer,
                        public std::enable_shared_from_this<ADsObject> {
 public:
  ADsObject(std::shared_ptr<MetabaseCache> metabase, std::string adsPath, std::string mbPath)
      : metabase_(std::move(metabase)), adsPath_(std::move(adsPath)), mbPath_(std::move(mbPath)) {}

  // A bound object: its name, class and properties as the key holds them now.
  static std::shared_ptr<ADsObject> FromKey(const std::shared_ptr<MetabaseCache>& metabase,
                                            std::string adsPath, std::string mbPath,
                                            const MetabaseKey& key) {
    auto object = std::make_shared<ADsObject>(metabase, std::move(adsPath), std::move(mbPath));
    object->name_ = key.Name();
    object->class_ = key.Class();
    object->LoadCache(key);
    return object;
  }

  // A child made by Create: nothing is in the metabase until its SetInfo.
  static std::shared_ptr<ADsObject> NewChild(const ADsObject& parent, std::string_view cls,
                                             std::string_view name) {
    // Both paths of a new child are the parent's with "/name" appended, so SetInfo can later
    // recover the parent by cutting at the last '/'.
    auto object =
        std::make_shared<ADsObject>(parent.metabase_, parent.adsPath_ + "/" + std::string(name),
                                    parent.mbPath_ + "/" + std::string(name));
    object->name_ = name;
    object->class_ = cls;
    object->isNew_ = true;
    return object;
  }

  // IADs
  std::string Name() const override { return name_; }
  std::string Class() const override { return class_; }
  std::string ADsPath() const override { return adsPath_; }

  // Reads only the cache, never the metabase, so a change written elsewhere shows only after
  // GetInfo or a new bind.
  std::string Get(std::string_view property) override {
    if (const auto* entry = FindCached(property)) return entry->second;
    return {};
  }

  void Put(std::string_view property, std::string_view value) override {
    if (property.empty()) throw EOleSysError(E_INVALIDARG);
    // An existing entry keeps its stored spelling; a new one takes the caller's.
    if (auto* entry = FindCached(property)) {
      entry->second = value;
    } else {
      cache_.emplace_back(std::string(property), std::string(value));
    }
    // Each property is listed once as dirty, matched case-free, so Put("Path") then Put("path")
    // makes SetInfo write one property.
    for (const std::string& name : dirty_)
      if (MetabaseNameEquals(name, property)) return;
    dirty_.emplace_back(property);
  }

  void SetInfo() override {
    Guarded([&] {
      metabase_->Update([&](Metabase& metabase) {
        MetabaseKey key;
        if (isNew_) {
          // mbPath_ of a new object always holds a '/' put there by NewChild, so the cut yields
          // the parent path.
          const size_t cut = mbPath_.rfind('/');
          MetabaseKey parent = metabase.Find(mbPath_.substr(0, cut));
          if (!parent) throw EOleSysError(E_PATH_NOT_FOUND);
          if (parent.Child(name_)) throw EOleSysError(E_ALREADY_EXISTS);
          key = parent.CreateChild(name_, class_);
        } else {
          key = metabase.Find(mbPath_);
          if (!key) throw EOleSysError(E_PATH_NOT_FOUND);
        }
        // Only names changed by Put are written; other cached values are left as the key holds
        // them.
        for (const std::string& name : dirty_) key.Put(name, FindCached(name)->second);
      });
    });
    // Reached only when the write succeeded, so after a failure the object stays new and its
    // changes stay pending for another SetInfo.
    isNew_ = false;
    dirty_.clear();
  }

  void GetInfo() override {
    // An object made by Create has no key to read from yet.
    if (isNew_) throw EOleSysError(E_ADS_OBJECT_UNBOUND);
    Guarded([&] {
      const std::shared_ptr<const MetabaseSnapshot> metabase = metabase_->Current();
      const MetabaseKey key = metabase->Find(mbPath_);
      if (!key) throw EOleSysError(E_PATH_NOT_FOUND);
      LoadCache(key);
    });
    // Runs only after the cache was reloaded, because an exception from the load skips this line.
    dirty_.clear();
  }

  void InvokeMethod(std::string_view name) override {
    if (MetabaseNameEquals(name, "SetInfo")) return SetInfo();
    if (MetabaseNameEquals(name, "GetInfo")) return GetInfo();
    const bool start = MetabaseNameEquals(name, "Start");
    // The class is compared exactly, unlike method names, which match in any letter case.
    if ((start || MetabaseNameEquals(name, "Stop")) && class_ == mb::kWebServerClass) {
      // A stopped site stays stopped when the web service starts again.
      const std::string autoStart = start ? "TRUE" : "FALSE";
      const std::string state = start ? "2" : "4";
      // Both properties go in one Update. The cache is then set without marking them dirty, since
      // the file already holds them.
      Guarded([&] {
        metabase_->Update([&](Metabase& metabase) {
          MetabaseKey key = metabase.Find(mbPath_);
          if (!key) throw EOleSysError(E_PATH_NOT_FOUND);
          key.Put(mb::kServerAutoStart, autoStart);
          key.Put("ServerState", state);
        });
      });
      SetCached(mb::kServerAutoStart, autoStart);
      SetCached("ServerState", state);
      return;
    }
    // Any other name, and Start or Stop on an object of another class, ends here.
    throw EOleSysError(DISP_E_UNKNOWNNAME);
  }

  // IADsContainer
  std::shared_ptr<IADs> GetObject(std::string_view /*cls*/, std::string_view name) override {
    // cls is ignored. A plain name such as "1" is found by its joined path; an empty name or one
    // holding a '/' goes to Child on this key.
    return Guarded([&]() -> std::shared_ptr<IADs> {
      const std::shared_ptr<const MetabaseSnapshot> metabase = metabase_->Current();
      const bool plainName = !name.empty() && name.find('/') == std::string_view::npos;
      const MetabaseKey child = plainName ? metabase->Find(mbPath_ + "/" + std::string(name))
                                          : metabase->Find(mbPath_).Child(name);
      if (!child) throw EOleSysError(E_PATH_NOT_FOUND);
      // The child object is built from the stored name, so GetObject with "cv_vornex" returns an
      // object named "CV_VORNEX".
      return ChildObject(child);
    });
  }

  std::shared_ptr<IADs> Create(std::string_view cls, std::string_view name) override {
    // Only the name is checked here; nothing reaches the metabase before the child's SetInfo.
    if (name.empty() || name.find('/') != std::string_view::npos)
      throw EOleSysError(E_ADS_BAD_PATHNAME);
    return NewChild(*this, cls, name);
  }

  void Delete(std::string_view cls, std::string_view name) override {
    Guarded([&] {
      metabase_->Update([&](Metabase& metabase) {
        MetabaseKey parent = metabase.Find(mbPath_);
        const MetabaseKey child = parent ? parent.Child(name) : MetabaseKey();
        if (!child) throw EOleSysError(E_PATH_NOT_FOUND);
        // An empty cls skips the class check; a given one must match the stored class exactly.
        if (!cls.empty() && child.Class() != cls) throw EOleSysError(E_ADS_UNKNOWN_OBJECT);
        parent.DeleteChild(name);
      });
    });
  }

  std::string ContainerPath() const override { return adsPath_; }

  // The direct children as the metabase holds them now.
  std::vector<std::shared_ptr<IADs>> Children() {
    return Guarded([&] {
      std::vector<std::shared_ptr<IADs>> children;
      const std::shared_ptr<const MetabaseSnapshot> metabase = metabase_->Current();
      const MetabaseKey key = metabase->Find(mbPath_);
      // A key gone from the file gives an empty list, not an error.
      if (!key) return children;
      for (const MetabaseKey& child : key.Children()) children.push_back(ChildObject(child));
      return children;
    });
  }

 private:
  std::shared_ptr<IADs> ChildObject(const MetabaseKey& child) const {
    const std::string name = child.Name();
    return FromKey(metabase_, adsPath_ + "/" + name, mbPath_ + "/" + name, child);
  }

  // Replaces the whole cache, so unwritten Put values are dropped; a property with no value reads
  // as "".
  void LoadCache(const MetabaseKey& key) {
    cache_.clear();
    for (const std::string& property : key.PropertyNames())
      cache_.emplace_back(property, key.GetOr(property, ""));
  }

  // A linear search that returns the first case-free match. The pointer is into cache_ and must
  // not be held across an emplace_back.
  std::pair<std::string, std::string>* FindCached(std::string_view property) {
    for (auto& entry : cache_)
      if (MetabaseNameEquals(entry.first, property)) return &entry;
    return nullptr;
  }

  void SetCached(std::string_view property, std::string_view value) {
    if (auto* entry = FindCached(property)) {
      entry->second = value;
    } else {
      cache_.emplace_back(std::string(property), std::string(value));
    }
  }

  std::shared_ptr<MetabaseCache> metabase_;
  std::string adsPath_;
  std::string mbPath_;
  std::string name_;
  std::string class_;
  std::vector<std::pair<std::string, std::string>> cache_;
  // Names changed by Put since the last successful SetInfo or GetInfo.
  std::vector<std::string> dirty_;
  // True from Create until the first SetInfo that succeeds.
  bool isNew_ = false;
};

struct LastBindError {
  HRESULT code = S_OK;
  std::string text;
};
// thread_local, so one thread's failure text is never reported to another.
thread_local LastBindError lastBindError;

// Records the failure and returns its code, so each failing path ends in one return.
HRESULT Failure(HRESULT code, std::string text) {
  lastBindError = {code, std::move(text)};
  return code;
}

HRESULT Bind(std::string_view path, std::shared_ptr<ADsObject>& object) {
  // Cleared first, so every failing path leaves the caller with no object.
  object.reset();
  std::string mbPath;
  if (!MetabasePathOf(path, mbPath))
    return Failure(E_ADS_BAD_PATHNAME, StatusText(E_ADS_BAD_PATHNAME));
  try {
    std::shared_ptr<MetabaseCache> cache = SharedMetabaseCache(MetabaseFile());
    const std::shared_ptr<const MetabaseSnapshot> metabase = cache->Current();
    const MetabaseKey key = metabase->Find(mbPath);
    if (!key) return Failure(E_PATH_NOT_FOUND, StatusText(E_PATH_NOT_FOUND));
    object = ADsObject::FromKey(cache, std::string(path), mbPath, key);
    // A successful bind resets the record to S_OK and an empty text.
    lastBindError = {};
    return S_OK;
  } catch (const Exception& error) {
    return Failure(E_FAIL, error.what());
  }
}

}  // namespace

std::string StatusText(HRESULT hr) {
  switch (hr) {
    case S_OK: return "The operation completed successfully.";
    case E_FAIL: return "Unspecified error";
    case E_INVALIDARG: return "The parameter is incorrect.";
    case E_ADS_BAD_PATHNAME: return "An invalid directory pathname was passed";
    case E_ADS_UNKNOWN_OBJECT: return "Unknown directory object";
    case E_ADS_OBJECT_UNBOUND: return "The directory object is not bound to a directory entry";
    case DISP_E_UNKNOWNNAME: return "Unknown name.";
    case E_PATH_NOT_FOUND: return "The system cannot find the path specified.";
    case E_ALREADY_EXISTS: return "Cannot create a file when that file already exists.";
    // Codes not listed share one generic text.
    default: return "Unexpected directory service error";
  }
}

HRESULT ADsGetObject(std::string_view path, std::shared_ptr<IADsContainer>& container) {
  std::shared_ptr<ADsObject> object;
  const HRESULT hr = Bind(path, object);
  // The same object converts to either interface; on failure it is null.
  container = object;
  return hr;
}

HRESULT ADsGetObject(std::string_view path, std::shared_ptr<IADs>& ads) {
  std::shared_ptr<ADsObject> object;
  const HRESULT hr = Bind(path, object);
  ads = object;
  return hr;
}

HRESULT ADsGetLastError(std::string& text) {
  text = lastBindError.text;
  return lastBindError.code;
}

HRESULT ADsBuildEnumerator(const std::shared_ptr<IADsContainer>& container,
                           std::unique_ptr<IEnumVARIANT>& enumerator) {
  enumerator.reset();
  // Only containers made by this layer can be enumerated; any other gives E_INVALIDARG.
  auto object = std::dynamic_pointer_cast<ADsObject>(container);
  if (!object) return E_INVALIDARG;
  try {
    // The children are read once here, so later changes to the key do not show in this enumerator.
    enumerator = std::make_unique<IEnumVARIANT>(object->Children());
    return S_OK;
  } catch (const EOleSysError& error) {
    return error.ErrorCode();
  }
}

HRESULT ADsEnumerateNext(IEnumVARIANT& enumerator, uint32_t count,
                         std::vector<std::shared_ptr<IADs>>& elements, uint32_t& fetched) {
  elements.clear();
  fetched = 0;
  auto& children = enumerator.Children();
  size_t& position = enumerator.Position();
  // The position is kept in the enumerator, so each call continues where the last one stopped.
  // With four children and a count of 1, four calls return S_OK and the fifth returns S_FALSE with
  // fetched 0. A count of 0 returns S_OK with nothing.
  while (fetched < count && position < children.size()) {
    elements.push_back(children[position++]);
    ++fetched;
  }
  return fetched == count ? S_OK : S_FALSE;
}

std::filesystem::path MetabaseFile() { return DefaultMetabasePath(); }

}  // namespace ivl::adsi
