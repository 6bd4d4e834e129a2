// The console's one view of the local web server: the sites, each with its ISAPI filter list,
// its root virtual directory and the tree of virtual and web directories below it. Two
// implementations fill it (the IIS 6 model over ADSI and the IIS 7 model over WMI); everything
// else in the console reaches the web server only through these classes.
//
// Every enumeration replaces the objects it covers: a pointer taken before it must not be used
// after it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/exceptions.h"
#include "console/webserver/model_list.h"

namespace ivl {

// An operation the object's class does not provide.
class EAbstractError : public Exception {
 public:
  EAbstractError() : Exception("Abstract Error") {}
};

// Root of the model's directory entries, so that one directory list can hold the entries of
// either implementation.
class TModelObject {
 public:
  TModelObject() = default;
  TModelObject(const TModelObject&) = delete;
  TModelObject& operator=(const TModelObject&) = delete;
  virtual ~TModelObject() = default;
};

class TWebServer;
class TFilters;
class TFilter;
class TVirtualDir;
class TVirtualDirs;
class TWebDirectory;
class TWebDirectorys;

// The sites of the web server.
class TWebServers : public TModelList<TWebServer> {
 public:
  // Connects to the local web server; nothing when already open.
  virtual void Open() = 0;
  // Disconnects; EnumWebServers then does nothing until the next Open.
  virtual void Close() = 0;
  // When open: frees every server, then makes one per site in the platform's order.
  virtual void EnumWebServers() = 0;
  // The first server whose comment, trimmed, equals the trimmed text ignoring case; null if none.
  virtual TWebServer* FindWebServerByComment(std::string_view comment);

  TWebServer* Get(int32_t index) const { return Item(index); }
};

// One site.
class TWebServer : public TModelObject {
 public:
  // The site's name as the administrator sees it.
  virtual std::string GetComment() = 0;
  virtual void SetComment(std::string_view value) = 0;
  // The root virtual directory; raises EAbstractError where the implementation has none.
  virtual TVirtualDir* GetRootDir();
  virtual TFilters& Filters() = 0;
  // The site identifier: the name of the site's rules in the configuration.
  virtual std::string SiteID() = 0;
  // The site's directory list; raises EAbstractError where the implementation has none.
  virtual TWebDirectorys* WebDirectorys();
  virtual void Start() = 0;
  virtual void Stop() = 0;

  TVirtualDir* RootDir() { return GetRootDir(); }
};

// One entry of a filter list; each implementation adds what it keeps.
class TFilter : public TModelObject {};

// The ISAPI filters of one site.
class TFilters : public TModelList<TFilter> {
 public:
  // The entry whose filter name equals Name ignoring case, or null.
  virtual TFilter* FindFilter(std::string_view name) = 0;
  // Registers the filter Name with the library Path in the site and brings the list in step.
  virtual TFilter* AddFilter(std::string_view name, std::string_view path) = 0;
  // Takes the filter Name out of the site and brings the list in step.
  virtual bool DeleteFilter(std::string_view name) = 0;
  // Frees every entry and reads the site's filters again.
  virtual void EnumFilters() = 0;

  TFilter* Get(int32_t index) const { return Item(index); }
};

// A virtual directory: maps a URL path to a physical path. Its entries are its child virtual
// directories.
class TVirtualDir : public TModelList<TVirtualDir>, public TModelObject {
 public:
  virtual std::string GetPath() = 0;
  virtual void SetPath(std::string_view value) = 0;
  // The child virtual directory at Index, or null.
  virtual TVirtualDir* Get(int32_t index) { return Item(index); }
  virtual TWebDirectorys* WebDirectorys() = 0;
  // Frees the child virtual directories and reads them again.
  virtual void EnumVirtualDirs() = 0;
  // Frees the web-directory entries and reads them again.
  virtual void EnumDirectorys() = 0;
};

// A list of virtual directories (those below a web directory).
class TVirtualDirs : public TModelList<TVirtualDir> {
 public:
  TVirtualDir* Get(int32_t index) const { return Item(index); }
};

// A physical sub-folder of a site with settings of its own. It has no path operation: only the
// paths of virtual directories become allowed folders.
class TWebDirectory : public TModelObject {
 public:
  virtual TVirtualDirs* VirtualDirs() = 0;
  virtual TWebDirectorys* WebDirectorys() = 0;
  virtual void EnumDirectorys() = 0;
  virtual void EnumVirtualDirs() = 0;
};

// A list of directory entries: TWebDirectory objects in the IIS 6 model, the IIS 7 model's own
// directory objects there; a caller knows which implementation it has.
class TWebDirectorys : public TModelList<TModelObject> {
 public:
  virtual TModelObject* Get(int32_t index) { return Item(index); }
  virtual void ClearAll() { ClearItems(); }
};

}  // namespace ivl
