// Making the web-server model for the Windows version at hand.
#pragma once

#include <cstdint>
#include <memory>

#include "console/webserver/web_server_object.h"

namespace ivl {

// Version 16 makes the IIS 7 model, every other version the IIS 6 model; it is stored in
// WebServers (replacing what was there), opened and enumerated. Errors of the model go on to the
// caller; so does a metabase the IIS 6 model could not read (its Open alone is quiet).
void CreateIISObjct(std::unique_ptr<TWebServers>& webServers, uint8_t version);

}  // namespace ivl
