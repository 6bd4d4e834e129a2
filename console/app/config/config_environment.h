// What the configuration pages' commands work on: the console's process-wide objects, handed in
// by the console's session, plus the two calls that leave the process (name resolution and the
// web-service restart, and the web host's report of what it loaded), which tests replace to stay
// on loopback and in their own registry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/base/windows_version.h"
#include "console/settings/config_file_state.h"
#include "console/webserver/web_server_object.h"
#include "core/config/halm_config.h"
#include "platform/ipc/named_semaphore.h"
#include "platform/metabase/host_filter_report.h"

namespace ivl {

// "config.dat" changed on disk since the console read or wrote it: what the administrator is
// shown before anything is written.
struct ConfigConflict {
  std::string fileName;
  std::string copyName;                     // where the other file is kept when written over
  bool readable = true;                     // the file on disk now is whole
  std::vector<std::string> fileChanges;     // what the other program changed
  std::vector<std::string> unsavedChanges;  // the console's own changes not saved yet
  std::string Question() const;             // all of the above, in words
};

enum class ConflictAnswer {
  kTakeIn,     // read the file again: the console's unsaved changes are dropped
  kWriteOver,  // keep the other file as CopyName, then write the console's configuration
  kCancel,     // write nothing
};

struct ConfigEnvironment {
  TWebServers* webServers = nullptr;
  TAllSitesSecure* allSitesSecure = nullptr;
  NamedSemaphore* configSemaphore = nullptr;
  std::string configFileName;
  uint8_t windowsVersion = kDefaultWindowsVersion;
  // The first IPv4 address of a host name as "a.b.c.d", "" when it does not resolve.
  std::function<std::string(std::string_view)> resolveHost;
  // Stops and starts the web service; true once it runs again (the last error tells why not).
  std::function<bool()> restartWebService;
  // What the running web host reported of its sites' filters.
  std::function<HostFilterReport()> readHostReport;
  // Whether "config.dat" was read whole (null: nothing known, as whole), and the question put
  // to the administrator before a file that was not is written over (unset: the answer is no).
  ConfigFileState* configFileState = nullptr;
  std::function<bool(const std::string&)> confirmReplace;
  // The question put when the file changed on disk since the console read it (unset: cancel).
  std::function<ConflictAnswer(const ConfigConflict&)> resolveConflict;

  // HostToIPv4, RestartIISService and the report in the runtime folder (of the host serving
  // the metabase the console works on) where the fields are empty.
  std::string ResolveHost(std::string_view host) const;
  bool RestartWebService() const;
  HostFilterReport HostReport() const;
};

// Before "config.dat" is written. A file changed on disk since the console read or wrote it is
// shown (its changes and the console's unsaved ones) and the administrator chooses: take it in
// (the configuration is read again, as at start-up, and nothing is written: kTakenIn), write
// over it (a copy of it is kept beside it first) or cancel. A file the console could not read
// whole is written over only when the administrator agrees, and only after a copy of it was kept
// beside it. kWrite when the save may go on; kStop with the reason in Errors.
enum class WritePermit { kWrite, kTakenIn, kStop };
WritePermit PrepareConfigWrite(const ConfigEnvironment& env, std::vector<std::string>& errors);
// The same, true only for kWrite.
bool MayWriteConfigFile(const ConfigEnvironment& env, std::vector<std::string>& errors);
// Writes the configuration to "config.dat" (see SaveConfigFile), recording it in the file state;
// true when written, else the reason in Errors.
bool WriteConfigFile(const ConfigEnvironment& env, std::vector<std::string>& errors);

}  // namespace ivl
