// Names of the web server's keys, classes and properties in the metabase.
#pragma once

namespace ivl::mb {

// Paths; "/LM" is the local machine ("IIS://LocalHost").
inline constexpr const char* kMachinePath = "/LM";
inline constexpr const char* kWebServicePath = "/LM/W3SVC";

// Classes.
inline constexpr const char* kComputerClass = "IIsComputer";
inline constexpr const char* kWebServiceClass = "IIsWebService";
inline constexpr const char* kWebServerClass = "IIsWebServer";
inline constexpr const char* kWebVirtualDirClass = "IIsWebVirtualDir";
inline constexpr const char* kWebDirectoryClass = "IIsWebDirectory";
inline constexpr const char* kFiltersClass = "IIsFilters";
inline constexpr const char* kFilterClass = "IIsFilter";

// Key names below a site.
inline constexpr const char* kRootKey = "ROOT";
inline constexpr const char* kFiltersKey = "Filters";

// Properties.
inline constexpr const char* kServerComment = "ServerComment";
inline constexpr const char* kServerBindings = "ServerBindings";  // list of "ip:port:host"
inline constexpr const char* kPath = "Path";
inline constexpr const char* kDefaultDoc = "DefaultDoc";  // "index.htm,index.html"
inline constexpr const char* kFilterLoadOrder = "FilterLoadOrder";
inline constexpr const char* kFilterPath = "FilterPath";
inline constexpr const char* kServerAutoStart = "ServerAutoStart";  // "FALSE" keeps a site stopped

// Web service settings of the host (on /LM/W3SVC).
inline constexpr const char* kMaxProcesses = "MaxProcesses";  // worker processes
inline constexpr const char* kThreadsPerProcess = "ThreadsPerProcess";
inline constexpr const char* kConnectionTimeout = "ConnectionTimeout";  // idle keep-alive, seconds
inline constexpr const char* kHeaderWaitTimeout =
    "HeaderWaitTimeout";                                            // whole request head, seconds
inline constexpr const char* kMaxRequestBytes = "MaxRequestBytes";  // request head limit
inline constexpr const char* kMinFileBytesPerSec = "MinFileBytesPerSec";
inline constexpr const char* kSendTimeout = "SendTimeout";  // an answer making no progress, seconds

}  // namespace ivl::mb
