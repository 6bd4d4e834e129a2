// The management-instrumentation layer over the web server's metabase, for the console's IIS 7
// query layer and its extension registrations. A locator made by the name
// "WbemScripting.SWbemLocator" connects to "." with "root/WebAdministration" or
// "root/MicrosoftIISv2"; the services get objects by object path or class name, list instances and
// run methods. Every class is a view of the one metabase:
//   Site                        a site key (Name = "ServerComment", ID = the key's name)
//   IsapiFiltersSection         "IsapiFilters" = the site's "Filters" children in load order
//   VirtualDirectory            every virtual-directory key of every site
//   HandlersSection             "Handlers" stored on the site key
//   IsapiCgiRestrictionSection  "IsapiCgiRestriction" stored on the web service key
//   IIsWebVirtualDirSetting     "ScriptMaps" stored on the directory key ('W3SVC/1/Root')
// A section's Location is a site name ("" for the web service). Object paths are written
// Class.Key="value",Key="value" (or Class='value' for a one-key class), values not escaped.
//
// Every failing call raises EOleException with the code and its text.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wmi/wmi_error.h"
#include "platform/wmi/wmi_schema.h"
#include "platform/wmi/wmi_value.h"

namespace ivl::wmi {

// One object: an instance of a view, a class object (made by its bare class name, used as a
// new element of an object array) or an element read from an array.
class ISWbemObject {
 public:
  ISWbemObject(const WmiClassDef& cls, bool isClass, std::filesystem::path file);

  std::string_view Class() const { return cls_->name; }
  const WmiClassDef& ClassDef() const { return *cls_; }

  // Property read and write by name (letter case free); a name the class does not have raises
  // WBEM_E_NOT_FOUND, a value of the wrong kind WBEM_E_TYPE_MISMATCH.
  TWmiValue Property(std::string_view name) const;
  void SetProperty(std::string_view name, const TWmiValue& value);

  // Writes an instance back to the metabase (the writable part of its view).
  void Put_();
  // The object path of an instance ("" for a class object or an element).
  std::string Path_() const;

 private:
  const WmiClassDef* cls_;
  bool isClass_;
  std::filesystem::path file_;
  std::vector<TWmiValue> values_;
};

class ISWbemServices {
 public:
  ISWbemServices(WmiNamespace ns, std::filesystem::path file) : ns_(ns), file_(std::move(file)) {}

  // An instance by object path, or the class object by a bare class name.
  WmiObjectRef Get(std::string_view objectPath);
  // Every instance of the class, in the metabase's order.
  std::vector<WmiObjectRef> InstancesOf(std::string_view className);
  // A method without in-parameters ("Start", "Stop" of a Site).
  void ExecMethod(std::string_view objectPath, std::string_view methodName);

  WmiNamespace Namespace() const { return ns_; }

 private:
  WmiNamespace ns_;
  std::filesystem::path file_;
};

class ISWbemLocator {
 public:
  // Computer "." (or "" or "localhost"); credentials must be empty on the local computer.
  std::shared_ptr<ISWbemServices> ConnectServer(std::string_view server, std::string_view nameSpace,
                                                std::string_view user = {},
                                                std::string_view password = {},
                                                std::string_view locale = {},
                                                std::string_view authority = {},
                                                int32_t securityFlags = 0);
};

// The locator by its programmatic name "WbemScripting.SWbemLocator"; CO_E_CLASSSTRING otherwise.
std::shared_ptr<ISWbemLocator> CreateOleObject(std::string_view progId);

}  // namespace ivl::wmi
