// Loading and saving the console's settings files under their named semaphores: wait without a
// time limit, act only when the semaphore was obtained, release it also when the file operation
// raises. A semaphore that is missing (null) or cannot be obtained makes them do nothing, quietly.
#pragma once

#include <string>

#include "core/config/halm_config.h"
#include "core/config/halm_options.h"
#include "platform/ipc/named_semaphore.h"

namespace ivl {

void LoadConfigGuarded(TAllSitesSecure& config, NamedSemaphore* semaphore, const std::string& fileName);
void SaveConfigFile(const TAllSitesSecure& config, NamedSemaphore* semaphore, const std::string& fileName);
void SaveOptionsGuarded(const TIVLCCOptions& options, NamedSemaphore* semaphore, const std::string& fileName);

}  // namespace ivl
