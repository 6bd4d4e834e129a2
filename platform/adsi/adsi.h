// The directory-service layer over the web server's metabase: objects are bound by
// "IIS://LocalHost/<path>" (LocalHost being the metabase's "/LM" key), enumerated in stored
// order, read and changed through a property cache and written back with SetInfo.
//
// The free functions report failures as status codes and never raise; the object methods raise
// EOleSysError with the code and its text. Every binding and read sees the file as it is now
// (the parsed file is kept while its stamp shows no change), and every write is a
// read-modify-write of the whole file under its lock, so what the web host sees is always whole
// and a change made by another process is never lost.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/adsi/adsi_error.h"

namespace ivl::adsi {

// IADs: one metabase key.
class IADs {
 public:
  IADs() = default;
  IADs(const IADs&) = delete;
  IADs& operator=(const IADs&) = delete;
  virtual ~IADs() = default;

  // The key's relative name under its parent.
  virtual std::string Name() const = 0;
  // The key's metabase class, as stored.
  virtual std::string Class() const = 0;
  // The path the object was bound by ("IIS://LocalHost/w3svc/1").
  virtual std::string ADsPath() const = 0;

  // A property from the cache, as text; a property the key does not have reads as "".
  virtual std::string Get(std::string_view property) = 0;
  // Changes only the cache.
  virtual void Put(std::string_view property, std::string_view value) = 0;
  // Writes the cached changes (and a new object itself) to the metabase.
  virtual void SetInfo() = 0;
  // Reloads the cache from the metabase; unwritten changes are dropped.
  virtual void GetInfo() = 0;

  // Calls by name, as a script makes them: a property read or write ("ServerComment"), or a
  // method without arguments ("SetInfo", "GetInfo", and on sites "Start", "Stop"). An unknown
  // method raises DISP_E_UNKNOWNNAME.
  std::string InvokeGet(std::string_view name) { return Get(name); }
  void InvokePut(std::string_view name, std::string_view value) { Put(name, value); }
  virtual void InvokeMethod(std::string_view name) = 0;
};

// IADsContainer: the children of one metabase key.
class IADsContainer {
 public:
  IADsContainer() = default;
  IADsContainer(const IADsContainer&) = delete;
  IADsContainer& operator=(const IADsContainer&) = delete;
  virtual ~IADsContainer() = default;

  // The child of that name (letter case free); raises E_PATH_NOT_FOUND when there is none.
  virtual std::shared_ptr<IADs> GetObject(std::string_view cls, std::string_view name) = 0;
  // A new child, written by its SetInfo (which raises E_ALREADY_EXISTS if the name is taken).
  virtual std::shared_ptr<IADs> Create(std::string_view cls, std::string_view name) = 0;
  // Removes the child and everything below it at once; raises E_PATH_NOT_FOUND when missing
  // and E_ADS_UNKNOWN_OBJECT when the child is of another class.
  virtual void Delete(std::string_view cls, std::string_view name) = 0;

  virtual std::string ContainerPath() const = 0;
};

// An enumerator over a container's direct children, in stored order, taken when it was built.
class IEnumVARIANT {
 public:
  explicit IEnumVARIANT(std::vector<std::shared_ptr<IADs>> children)
      : children_(std::move(children)) {}
  std::vector<std::shared_ptr<IADs>>& Children() { return children_; }
  size_t& Position() { return position_; }

 private:
  std::vector<std::shared_ptr<IADs>> children_;
  size_t position_ = 0;
};

// Binds a key: S_OK with the object, or a failure code (E_ADS_BAD_PATHNAME for a path that is
// not "IIS://LocalHost/...", E_PATH_NOT_FOUND for a missing key, E_FAIL for an unreadable
// metabase) and no object.
HRESULT ADsGetObject(std::string_view path, std::shared_ptr<IADsContainer>& container);
HRESULT ADsGetObject(std::string_view path, std::shared_ptr<IADs>& object);

// The extended error of this thread's last failed ADsGetObject: its code and what the metabase
// layer said ("<file>: Metabase is not valid XML: ..."), or S_OK and "" after a bind that
// succeeded. A quiet failure of a caller can so still say why.
HRESULT ADsGetLastError(std::string& text);

HRESULT ADsBuildEnumerator(const std::shared_ptr<IADsContainer>& container,
                           std::unique_ptr<IEnumVARIANT>& enumerator);
// Up to Count children; S_OK when Count were delivered, S_FALSE when fewer (none at the end).
HRESULT ADsEnumerateNext(IEnumVARIANT& enumerator, uint32_t count,
                         std::vector<std::shared_ptr<IADs>>& elements, uint32_t& fetched);

// The metabase file the layer works on: $IVL_METABASE or the host's default.
std::filesystem::path MetabaseFile();

}  // namespace ivl::adsi
