#include "filter/prefilter/prefilter_prebuild.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/last_error.h"
#include "core/config/halm_config.h"
#include "core/ipc/shared_semaphore.h"
#include "filter/site_policy.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/ipc/scoped_lock.h"

namespace ivl {

namespace {

// A console's save holds the semaphore for a moment; a holder that keeps it longer (stopped,
// hung) ends the build: the filter compiles what it needs when it starts.
constexpr uint32_t kConfigSemaphorePrebuildWaitMs = 10000;

}  // namespace

bool PrebuildPrefilters(const TAllSitesSecure& root, const std::string& folder,
                        std::string& error) noexcept {
  try {
    const std::string dir = folder.empty() ? EnsureRuntimeDir() : folder;
    if (dir.empty()) {
      error = "no runtime directory: " + LastErrorReason();
      return false;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
      error = "\"" + dir + "\" is not a folder";
      return false;
    }
    // Unusable patterns are told by the filter when it starts; here they only stay out.
    const TSitePolicies policies(
        root, [](std::string_view) {}, true, dir);
    return true;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  return false;
}

bool PrebuildPrefilters(const std::string& fileName, const std::string& folder,
                        std::string& error) noexcept {
  try {
    TAllSitesSecure root;
    {
      SemaphoreHandle semaphore;
      CreateSharedSemaphore(semaphore, kConfigFileSemaphore);
      if (!semaphore) {
        error = "cannot take the semaphore of \"" + fileName + "\": " + LastErrorReason();
        return false;
      }
      std::string problem;
      const ScopedLock held =
          TakeSharedSemaphore(*semaphore, kConfigSemaphorePrebuildWaitMs, problem);
      if (!held) {
        error = problem + "; nothing was compiled";
        return false;
      }
      root.LoadFromFile(fileName);
    }
    return PrebuildPrefilters(root, folder, error);
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  return false;
}

}  // namespace ivl
