// Starting the outside updater beside the console.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace ivl {

inline constexpr const char* kUpdaterProgram = "RAZUpdater";

// Starts the console's folder + "RAZUpdater" with Params as its arguments ("/Manual" from the
// update page) and does not wait for it. Params blank after trimming gives no arguments. A
// missing updater gives no message.
void CallRAZUpdater(std::string_view params);

// Starts Program directly (no shell): its arguments are Params split at blanks and control
// characters, nothing in them is interpreted. The child is reaped in the background. The
// child's process id, or -1 when it could not be started (errno says why).
pid_t StartDetachedProgram(const std::string& program, std::string_view params);

}  // namespace ivl
