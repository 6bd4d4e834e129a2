// The IIS 6 web-server model: the sites of the local web server read and changed through the
// directory-service layer ("IIS://LocalHost/w3svc/..."). Binding failures are quiet (the object
// then lacks its directory objects and reads as empty); every other failing call raises
// adsi::EOleSysError with the platform's code and text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/webserver/web_server_object.h"
#include "platform/adsi/adsi.h"

namespace ivl {

class TIISWebServer;
class TIISWebFilters;
class TIISWebVirtualDir;
class TIISWebDirectory;
class TIISWebDirectorys;

class TIISWebServers : public TWebServers {
 public:
  TIISWebServers() = default;
  ~TIISWebServers() override;

  void Open() override;
  void Close() override;
  void EnumWebServers() override;

  TIISWebServer* Get(int32_t index) const;
  void ClearAll() { ClearItems(); }
  // The site ids under the web service, in the order the directory delivers them.
  void EnumWebServersObj(std::vector<std::string>& names);

  const std::string& Machine() const { return machine_; }
  bool Opened() const { return opened_; }
  const std::shared_ptr<adsi::IADsContainer>& Container() const { return container_; }
  // Why the last Open failed (the directory service's extended error); S_OK after one that
  // succeeded.
  adsi::HRESULT OpenError(std::string& text) const {
    text = openErrorText_;
    return openError_;
  }

 private:
  friend class TIISWebServer;

  std::shared_ptr<adsi::IADsContainer> container_;
  std::string machine_ = "LocalHost";
  bool opened_ = false;
  adsi::HRESULT openError_ = adsi::S_OK;
  std::string openErrorText_;
};

class TIISWebServer : public TWebServer {
 public:
  // Makes the server in Owner's list. Under a closed list it has no directory object; when its
  // site cannot be got it is taken out again and the error goes on.
  static TIISWebServer& Create(TIISWebServers& owner, std::string_view siteId);
  ~TIISWebServer() override;

  std::string GetComment() override;
  void SetComment(std::string_view value) override;
  TVirtualDir* GetRootDir() override;
  TFilters& Filters() override;
  std::string SiteID() override { return id_; }
  void Start() override;
  void Stop() override;

  TIISWebServers& Owner() const { return *owner_; }
  const std::shared_ptr<adsi::IADs>& ADs() const { return ads_; }

 private:
  TIISWebServer(TIISWebServers& owner, std::string_view siteId) : owner_(&owner), id_(siteId) {}
  adsi::IADs& Site();

  TIISWebServers* owner_;
  std::shared_ptr<adsi::IADs> ads_;
  std::string id_;
  std::unique_ptr<TIISWebFilters> filterList_;
  std::unique_ptr<TIISWebVirtualDir> rootDir_;
};

// One filter: its name is the ADSI name of its "IIsFilter" key, read each time.
class TIISWebFilter : public TFilter {
 public:
  explicit TIISWebFilter(std::shared_ptr<adsi::IADs> ads) : ads_(std::move(ads)) {}
  std::string Name() const { return ads_->Name(); }
  const std::shared_ptr<adsi::IADs>& ADs() const { return ads_; }

 private:
  std::shared_ptr<adsi::IADs> ads_;
};

class TIISWebFilters : public TFilters {
 public:
  TIISWebFilters(TIISWebServer& owner, std::string adsPath);
  ~TIISWebFilters() override;

  TFilter* FindFilter(std::string_view name) override;
  TFilter* AddFilter(std::string_view name, std::string_view path) override;
  bool DeleteFilter(std::string_view name) override;
  void EnumFilters() override;

  TIISWebFilter* Get(int32_t index) const;
  void GetIISFiltersObjs();
  std::string GetFilterLoadOrder();
  void SetFilterLoadOrder(std::string_view value);
  void ClearAll() { ClearItems(); }

  TIISWebServer& Owner() const { return *owner_; }
  const std::string& AdsPath() const { return adsPath_; }

 private:
  TIISWebServer* owner_;
  std::string adsPath_;
  std::shared_ptr<adsi::IADsContainer> iisFilters_;
  std::shared_ptr<adsi::IADs> filtersAds_;
};

class TIISWebVirtualDirs;

// A virtual directory; its entries are its child virtual directories.
class TIISWebVirtualDir : public TVirtualDir {
 public:
  // Owner and OwnerClass name what holds the directory, for the trace: the server for a root,
  // otherwise the TIISWebVirtualDir or TIISWebVirtualDirs it is made into.
  TIISWebVirtualDir(TIISWebServer& server, std::string adsPath, const void* owner = nullptr,
                    std::string_view ownerClass = "TIISWebServer");
  ~TIISWebVirtualDir() override;

  std::string GetPath() override;
  void SetPath(std::string_view value) override;
  TIISWebVirtualDir* Get(int32_t index) override;
  TWebDirectorys* WebDirectorys() override;
  void EnumVirtualDirs() override;
  void EnumDirectorys() override;

  TIISWebServer* GetWebServer() const { return server_; }
  void ClearAll() { ClearItems(); }
  void EnumVirtualDirsObj(std::vector<std::string>& names);
  void EnumDirectorysObj(std::vector<std::string>& names);
  const std::string& AdsPath() const { return adsPath_; }
  bool Bound() const { return static_cast<bool>(ads_); }

 private:
  TIISWebServer* server_;
  std::string adsPath_;
  std::shared_ptr<adsi::IADsContainer> container_;
  std::shared_ptr<adsi::IADs> ads_;
  std::unique_ptr<TIISWebDirectorys> dirList_;
};

class TIISWebVirtualDirs : public TVirtualDirs {
 public:
  TIISWebVirtualDir* Get(int32_t index) const;
  TIISWebVirtualDir& Add(std::unique_ptr<TIISWebVirtualDir> dir) { return AddItem(std::move(dir)); }
  void ClearAll() { ClearItems(); }
};

class TIISWebDirectory : public TWebDirectory {
 public:
  TIISWebDirectory(TIISWebServer& server, std::string adsPath);
  ~TIISWebDirectory() override;

  TIISWebVirtualDirs* VirtualDirs() override { return virtualDirList_.get(); }
  TWebDirectorys* WebDirectorys() override;
  void EnumDirectorys() override;
  void EnumVirtualDirs() override;

  TIISWebServer* GetWebServer() const { return server_; }
  void EnumVirtualDirsObj(std::vector<std::string>& names);
  void EnumDirectorysObj(std::vector<std::string>& names);
  const std::string& AdsPath() const { return adsPath_; }
  bool Bound() const { return static_cast<bool>(ads_); }

 private:
  TIISWebServer* server_;
  std::string adsPath_;
  std::shared_ptr<adsi::IADsContainer> container_;
  std::shared_ptr<adsi::IADs> ads_;
  std::unique_ptr<TIISWebVirtualDirs> virtualDirList_;
  std::unique_ptr<TIISWebDirectorys> dirList_;
};

class TIISWebDirectorys : public TWebDirectorys {
 public:
  TIISWebDirectory* Get(int32_t index) override;
  TIISWebDirectory& Add(std::unique_ptr<TIISWebDirectory> dir) { return AddItem(std::move(dir)); }
};

}  // namespace ivl
