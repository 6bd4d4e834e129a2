// Putting the request filter into a site's ISAPI filter list and taking it out, and registering
// the companion POST-inspection extension (which is not part of this system: the console only
// tells the web server about the file and takes that registration away again).
//   IIS 6: the extension is a wildcard script map of the site's root ("root/MicrosoftIISv2").
//   IIS 7: an allowed entry of the server's ISAPI/CGI restriction list and a handler of the site
//          ("root/WebAdministration").
// Every failing call raises the layer's exception; nothing done before it is undone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "console/webserver/web_server_object.h"
#include "platform/wmi/wmi.h"

namespace ivl {

// The request filter's name in the filter lists, and the files of the program folder.
inline constexpr const char* kRequestFilterName = "CV_VORNEX";
inline constexpr const char* kRequestFilterLibrary = "CV_VORNEX.so";
inline constexpr const char* kExtensionLibrary = "CV_FENLOCKExt.so";
inline constexpr const char* kExtensionHandlerName = "CV_FENLOCK";
inline constexpr const char* kRestrictionDescription = "Ironveil";

// The program folder the console works on (ConsoleProgramDir) followed by the file name: a
// console run from elsewhere on that folder registers the files the folder holds.
std::string RequestFilterLibraryPath();
std::string ExtensionLibraryPath();

// Registers the program folder's filter library under FilterName, replacing an entry of that name.
// Nothing for a null server.
void InstallSiteFilter(TWebServer* server, std::string_view filterName);
// The server's DeleteFilter of that name. Nothing for a null server.
void UninstallSiteFilter(TWebServer* server, std::string_view filterName);
// Whether the server's filter list holds that name; false for a null server.
bool HasFilter(TWebServer* server, std::string_view filterName);

// The index of the first script map whose "ScriptProcessor" equals ProcessorName exactly, or -1.
int32_t IndexOfExt(const wmi::WmiObjectArray& scriptMaps, std::string_view processorName);
bool ExistExt(const wmi::WmiObjectArray& scriptMaps, std::string_view processorName);

// Adds the allowed restriction entry for the extension file (without looking for one first).
void AddToIIS7ServiceExtensionList(std::string_view path);

// The class-level helpers of the IIS 6 provider.
class TwmiObject {
 public:
  TwmiObject() = delete;
  static std::shared_ptr<wmi::ISWbemLocator> CreateLocator();
  // "root/MicrosoftIISv2" on ".".
  static std::shared_ptr<wmi::ISWbemServices> ConnectServer(wmi::ISWbemLocator& locator);
  static wmi::WmiObjectRef NewScriptMap(wmi::ISWbemServices& services);
  // IIsWebVirtualDirSetting='W3SVC/<SiteID>/Root'.
  static wmi::WmiObjectRef GetRootSetting(wmi::ISWbemServices& services, std::string_view siteId);
};

namespace iis6 {
// Adds the wildcard script map with the quoted processor path to the site's root, unless one with
// that processor is there. Only for an IIS 6 server; nothing for any other.
void InstallSiteExt(TWebServer* server, std::string_view processorName);
// Removes the first script map with the quoted processor path. Only for an IIS 6 server.
void UnInstallSiteExt(TWebServer* server, std::string_view processorName);
}  // namespace iis6

namespace iis7 {
// Appends the extension's handler to the site's handlers (the site named by GetComment). Nothing
// for a null server, as for the IIS 6 forms.
void InstallSiteExt(TWebServer* server, std::string_view processorName);
// Removes every handler of the site whose processor is that path, letter case ignored. Nothing
// for a null server.
void UnInstallSiteExt(TWebServer* server, std::string_view processorName);
}  // namespace iis7

}  // namespace ivl
