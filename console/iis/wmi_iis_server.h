// The IIS 7 web-server model: the sites of the local web server through the instrumentation
// layer, namespace "root/WebAdministration" on ".". Every failing call raises wmi::EOleException
// with the provider's text; nothing here catches it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "console/webserver/web_server_object.h"
#include "platform/wmi/wmi.h"

namespace ivl {

class TIIS7Server;
class TIIS7Filters;
class TIIS7WebDirectorys;

class TIIS7Servers : public TWebServers {
 public:
  TIIS7Servers() = default;
  ~TIIS7Servers() override;

  void Open() override;
  void Close() override;
  void EnumWebServers() override;

  TIIS7Server* Get(int32_t index) const;
  bool Opened() const { return opened_; }
  const std::string& ServerName() const { return serverName_; }
  wmi::ISWbemServices& Services() const;

 private:
  friend class TIIS7Server;

  std::shared_ptr<wmi::ISWbemLocator> locator_;
  std::shared_ptr<wmi::ISWbemServices> services_;
  std::string serverName_ = ".";
  bool opened_ = false;
};

class TIIS7Server : public TWebServer {
 public:
  // Makes the server in Owner's list; one whose making fails is not kept.
  static TIIS7Server& Create(TIIS7Servers& owner, std::string_view name);
  ~TIIS7Server() override;

  std::string GetComment() override { return name_; }
  // An IIS 7 site keeps its name.
  void SetComment(std::string_view /*value*/) override {}
  TFilters& Filters() override;
  std::string SiteID() override { return id_; }
  TWebDirectorys* WebDirectorys() override;
  void Start() override;
  void Stop() override;

  TIIS7Servers& Owner() const { return *owner_; }
  const std::string& Name() const { return name_; }

 private:
  TIIS7Server(TIIS7Servers& owner, std::string_view name) : owner_(&owner), name_(name) {}
  std::string SitePath() const;

  TIIS7Servers* owner_;
  wmi::WmiObjectRef site_;
  std::string name_;
  std::string id_;
  std::unique_ptr<TIIS7Filters> filterList_;
  std::unique_ptr<TIIS7WebDirectorys> dirList_;
};

class TIIS7Filter : public TFilter {
 public:
  TIIS7Filter(std::string_view name, std::string_view path) : name_(name), path_(path) {}
  const std::string& Name() const { return name_; }
  const std::string& Path() const { return path_; }
  void SetName(std::string_view value) { name_ = value; }
  void SetPath(std::string_view value) { path_ = value; }

 private:
  std::string name_;
  std::string path_;
};

class TIIS7Filters : public TFilters {
 public:
  TIIS7Filters(TIIS7Server& server, std::string_view location);
  ~TIIS7Filters() override;

  TFilter* FindFilter(std::string_view name) override;
  TFilter* AddFilter(std::string_view name, std::string_view path) override;
  bool DeleteFilter(std::string_view name) override;
  void EnumFilters() override;

  TIIS7Filter* Get(int32_t index) const;
  void LoadSection();
  const std::string& Location() const { return location_; }

 private:
  std::string SectionPath() const;

  TIIS7Server* server_;
  std::string location_;
  wmi::WmiObjectRef section_;
};

// One virtual directory of an IIS 7 site: only its physical path, environment references
// already replaced.
class TIIS7WebDirectory : public TModelObject {
 public:
  const std::string& PhysicalPath() const { return physicalPath_; }
  void SetPhysicalPath(std::string_view value);

 private:
  std::string physicalPath_;
};

// The virtual directories of one site, read once when the list is made.
class TIIS7WebDirectorys : public TWebDirectorys {
 public:
  explicit TIIS7WebDirectorys(TIIS7Server& server);
  ~TIIS7WebDirectorys() override { ClearAll(); }

  TIIS7WebDirectory* Get(int32_t index) override;

 private:
  TIIS7Server* server_;
};

}  // namespace ivl
