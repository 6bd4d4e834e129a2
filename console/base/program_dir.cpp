/*
 * Resolves the console's own folder and its working program folder, with "./" as the last
 * fallback.
 */
#include "console/base/program_dir.h"

#include <cstdlib>

#include "base/program_path.h"

namespace ivl {

std::string ProgramFileDir() {
  std::string dir = ProgramFolder();
  return dir.empty() ? "./" : dir;
}

std::string ConsoleProgramDir() {
  const char* dir = std::getenv("IVL_CONSOLE_PROGRAM_DIR");
  if (dir != nullptr && *dir != '\0') {
    std::string result(dir);
    // An empty setting counts as unset; a set one gains a trailing '/', so "/opt/ivl" becomes
    // "/opt/ivl/".
    if (result.back() != '/') result += '/';
    return result;
  }
  return ProgramFileDir();
}

}  // namespace ivl
