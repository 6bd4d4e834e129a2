// The per-site work of the console's "/remove": the extension and the request filter come out of
// every site of the local web server. "config.dat" and the restriction-list entry stay.
#pragma once

#include "console/webserver/web_server_object.h"

namespace ivl {

// Re-enumerates the sites, then for each: the extension registration (IIS 6 form on versions 12
// and 14, IIS 7 form on 15 and 16, none otherwise), then the request filter when the site has it.
// The version is read again from the setting. Errors go on to the caller; sites already done stay
// done.
void RemoveAllFilter(TWebServers& webServers);

}  // namespace ivl
