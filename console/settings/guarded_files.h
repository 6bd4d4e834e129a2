// Loading and saving the console's settings files under their named semaphores: wait without a
// time limit, act only when the semaphore was obtained, release it also when the file operation
// raises. A semaphore that is missing (null) or cannot be obtained makes them do nothing, quietly.
#pragma once

#include <string>

#include "base/exceptions.h"
#include "console/settings/config_file_state.h"
#include "core/config/halm_config.h"
#include "core/config/halm_options.h"
#include "platform/ipc/named_semaphore.h"

namespace ivl {

void LoadConfigGuarded(TAllSitesSecure& config, NamedSemaphore* semaphore,
                       const std::string& fileName);
// Writes a new file beside FileName and renames it over FileName, so a failed write (full disk,
// file size limit) leaves the previous file whole; EFCreateError or EWriteError tells why. The
// new file keeps the old one's permissions. True when the semaphore was obtained and the file
// written; false when nothing was done because the semaphore was missing or not obtained. Once
// written, the program beside the console that compiles the filter's pattern databases of the
// rules ("ivl-build-prefilters") is started, detached; whether it starts or succeeds does not
// change the result.
// With State, the file is written only when it still holds what State recorded (read under the
// same hold of the semaphore); otherwise EConfigFileChanged and nothing is written. Once written,
// State records the new file and Config as its baseline, and the file counts as whole.
bool SaveConfigFile(const TAllSitesSecure& config, NamedSemaphore* semaphore,
                    const std::string& fileName, ConfigFileState* state = nullptr);

// "config.dat" was changed by another program after the console last looked at it.
class EConfigFileChanged : public Exception {
 public:
  using Exception::Exception;
};
void SaveOptionsGuarded(const TIVLCCOptions& options, NamedSemaphore* semaphore,
                        const std::string& fileName);

}  // namespace ivl
