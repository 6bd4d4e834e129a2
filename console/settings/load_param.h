// Bringing the configuration in step with the local web server at start-up: every site gets a
// site record, and every record gets its site's virtual-directory folders as allowed folders.
// Nothing here writes "config.dat".
#pragma once

#include <cstdint>
#include <string>

#include "console/settings/config_file_state.h"
#include "console/webserver/web_server_object.h"
#include "core/config/halm_config.h"
#include "platform/ipc/named_semaphore.h"

namespace ivl {

// Loads ConfigFileName under the semaphore when the file exists (a missing file leaves the
// configuration as it is, empty at start-up), then adds a record for every site that has none
// (enabled, filter type ftProtect) and the site's folders: on version 16 the IIS 7 directory
// list, otherwise the IIS 6 tree below the root directory. Existing records and folders are
// left as they are. Errors of the file or of the model go on to the caller. With FileState, a
// damaged file does not stop the load: the sites read whole before the damage are kept, the
// others get records as at a first start, and FileState says what was wrong.
void LoadParam(uint8_t version, TWebServers* webServers, TAllSitesSecure& allSitesSecure,
               NamedSemaphore* configSemaphore, const std::string& configFileName,
               ConfigFileState* fileState = nullptr);

// Adds the virtual directory's path, then walks its child virtual directories and its web
// directories (each list read afresh).
void TestVirtualDir(TSiteSecure& siteSecure, TVirtualDir& virtualDir);
// Walks the virtual directories and web directories below a web directory.
void TestWebDirectory(TSiteSecure& siteSecure, TWebDirectory& webDirectory);
// Adds the physical paths of an IIS 7 site's virtual directories.
void AddAllowedIIS7Dir(TSiteSecure& siteSecure, TWebServer& webServer);

}  // namespace ivl
