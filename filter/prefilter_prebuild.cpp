/*
 * Builds the site policies of a model once, with a folder, and then drops them: building them is
 * the whole work. One overload takes a model already in memory. The other first loads the model
 * from a file while holding the config file's shared semaphore, then calls the first overload.
 * Both return false and give the reason as text in Error, exceptions included.
 */
#include "filter/prefilter_prebuild.h"

#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/last_error.h"
#include "core/config/halm_config.h"
#include "core/ipc/shared_semaphore.h"
#include "filter/site_policy.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/ipc/scoped_lock.h"

namespace ivl {

bool PrebuildPrefilters(const TAllSitesSecure& root, const std::string& folder,
                        std::string& error) noexcept {
  try {
    // An empty result is taken as no runtime directory and is told with the last error's reason.
    const std::string dir = folder.empty() ? EnsureRuntimeDir() : folder;
    if (dir.empty()) {
      error = "no runtime directory: " + LastErrorReason();
      return false;
    }
    std::error_code ec;
    // With the error code, is_directory does not throw, and a path that cannot be checked counts
    // as not a folder.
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
      const ScopedLock held = semaphore ? ScopedLock(*semaphore, kInfinite) : ScopedLock();
      if (!held) {
        error = "cannot take the semaphore of \"" + fileName + "\": " + LastErrorReason();
        return false;
      }
      // The model is loaded inside this block, so the semaphore is released before the policies
      // are built.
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
