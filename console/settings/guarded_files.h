// Loading and saving the console's settings files under their named semaphores: wait a few
// seconds at most, act only when the semaphore was obtained, release it also when the file
// operation raises. A semaphore that is missing (null) makes them do nothing, quietly (the console
// said so when it started); one that is not obtained in time raises ESettingsFileBusy, and the
// file is neither read nor written.
#pragma once

#include <cstdint>
#include <string>

#include "base/exceptions.h"
#include "console/settings/config_file_state.h"
#include "core/config/halm_config.h"
#include "core/config/halm_options.h"
#include "platform/ipc/named_semaphore.h"
#include "platform/ipc/wait_result.h"

namespace ivl {

// How long the console waits for the semaphore of "config.dat" and of "IVLCCOpt.dat": another
// program's save holds it for a moment; a holder that keeps it longer (stopped, hung) must not
// hang the console.
inline constexpr uint32_t kConfigFileWaitMs = 5000;
inline constexpr uint32_t kOptionFileWaitMs = 5000;

// A settings file's semaphore was not obtained in time (or at all): the message names the file,
// that nothing was read or written, the semaphore and its holder where known.
class ESettingsFileBusy : public Exception {
 public:
  using Exception::Exception;
};

// The message of ESettingsFileBusy for Semaphore not obtained after a wait of WaitMs, right after
// the wait; Action is "read" or "saved".
std::string SettingsFileBusyText(const std::string& fileName, const char* action,
                                 const NamedSemaphore& semaphore, WaitResult result,
                                 uint32_t waitMs);

void LoadConfigGuarded(TAllSitesSecure& config, NamedSemaphore* semaphore,
                       const std::string& fileName);
// Writes a new file beside FileName and renames it over FileName, so a failed write (full disk,
// file size limit) leaves the previous file whole; EFCreateError or EWriteError tells why. The
// new file keeps the old one's permissions. True when the semaphore was obtained and the file
// written; false when nothing was done because the semaphore was missing; ESettingsFileBusy when
// it was not obtained in time. Once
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
