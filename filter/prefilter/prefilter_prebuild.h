// Compiling the prefilter's databases when the rules are saved (by the console and by
// ivl-protect-site), so that the web host's next start only reads them. What is compiled here is
// exactly what the filter's start would compile, into the folder it reads (the runtime directory),
// under the same rules of trust: the filter uses a file only when root or its own user wrote it and
// no one else may change it, and compiles as before when it finds none.
#pragma once

#include <string>

namespace ivl {

class TAllSitesSecure;

// The program the console starts, detached, after it saved "config.dat"; beside the console.
inline constexpr const char* kPrebuildProgramName = "ivl-build-prefilters";

// Compiles the databases of every site of Root into Folder (the runtime directory when empty).
// False, with the reason in Error, when it could not; never throws.
bool PrebuildPrefilters(const TAllSitesSecure& root, const std::string& folder,
                        std::string& error) noexcept;

// The same for the configuration file FileName, read under its semaphore as the filter reads it.
bool PrebuildPrefilters(const std::string& fileName, const std::string& folder,
                        std::string& error) noexcept;

}  // namespace ivl
