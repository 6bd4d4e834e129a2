// The configuration commands' environment from the console's session.
#pragma once

#include "console/app/config/config_environment.h"
#include "console/app/console_session.h"

namespace ivl {

// The session's web-server model, configuration, semaphore, file and Windows version; the real
// name resolution and web-service restart.
ConfigEnvironment EnvironmentOf(ConsoleSession& session);

}  // namespace ivl
