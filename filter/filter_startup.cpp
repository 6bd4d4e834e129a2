#include "filter/filter_startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/ansi_text.h"
#include "base/last_error.h"
#include "base/unique_fd.h"
#include "base/write_all.h"
#include "core/base/stream.h"
#include "core/diag/debug_trace.h"
#include "core/ipc/pipe_client.h"
#include "core/ipc/shared_semaphore.h"
#include "filter/attack_record.h"
#include "filter/lang_vornex.h"
#include "filter/module_path.h"
#include "platform/ipc/message_socket.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/ipc/scoped_lock.h"

namespace ivl {
namespace {

void FillVersion(isapi::HTTP_FILTER_VERSION& version) {
  std::memset(version.lpszFilterDesc, 0, sizeof version.lpszFilterDesc);
  std::memcpy(version.lpszFilterDesc, kFilterDescription, std::strlen(kFilterDescription));
  version.dwFlags = kFilterFlags;
}

// Runs Load, a step of loading Root; on any error Root gets the default rules over what was read
// before it, and the reason is returned.
template <typename Load>
std::optional<std::string> LoadSecureConfig(TAllSitesSecure& root, Load load) {
  try {
    load();
    return std::nullopt;
  } catch (const std::exception& e) {
    root.SetDefaults();
    return std::string(e.what());
  } catch (...) {
    root.SetDefaults();
    return std::string("unknown error");
  }
}

// What the first worker of a web host read of "config.dat", kept in the host's folder
// (IVL_HOST_INSTANCE_DIR) for the host's life: the file's bytes, or that it was missing or could
// not be read. Workers started later, after a crash too, load this instead of the file.
struct TConfigCopy {
  bool missing = false;
  std::optional<std::string> error;
  std::string bytes;
};

constexpr std::string_view kCopyTag = "ivl-config-copy 1";

// Empty outside a web host that keeps a folder for its workers.
std::string HostCopyPath(const std::string& fileName) {
  const char* dir = std::getenv("IVL_HOST_INSTANCE_DIR");
  if (dir == nullptr || *dir == '\0') return {};
  uint64_t hash = 14695981039346656037ull;  // FNV-1a: one copy per filter folder
  for (const char c : fileName) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return fmt::format("{}/config-{:016x}.dat", dir, hash);
}

std::optional<TConfigCopy> ReadHostCopy(const std::string& path) {
  std::string text;
  try {
    text = ReadWholeFile(path);
  } catch (...) {
    return std::nullopt;
  }
  const size_t end = text.find('\n');
  if (end == std::string::npos) return std::nullopt;
  const std::string_view head = std::string_view(text).substr(0, end);
  TConfigCopy copy;
  if (head == fmt::format("{} read", kCopyTag)) {
    copy.bytes = text.substr(end + 1);
  } else if (head == fmt::format("{} missing", kCopyTag)) {
    copy.missing = true;
  } else if (head.starts_with(fmt::format("{} failed ", kCopyTag))) {
    copy.error = std::string(head.substr(kCopyTag.size() + 8));
  } else {
    return std::nullopt;
  }
  return copy;
}

bool WriteHostCopy(const std::string& path, const TConfigCopy& copy) {
  std::string text(kCopyTag);
  if (copy.missing) {
    text += " missing\n";
  } else if (copy.error) {
    std::string reason = *copy.error;
    std::replace(reason.begin(), reason.end(), '\n', ' ');
    text += " failed " + reason + "\n";
  } else {
    text += " read\n";
    text += copy.bytes;
  }
  const std::string temp = path + ".tmp";
  const UniqueFd fd(
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid()) return false;
  if (!WriteAll(fd.Get(), text) || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    errno = error;
    return false;
  }
  return true;
}

void LoadDefaultConfig(TAllSitesSecure& root) { root.SetDefaults(); }

void Tell(const TErrorSink& onError, const std::string& text) {
  if (onError) onError(text);
}

}  // namespace

bool LoadConfiguration(TAllSitesSecure& root, const std::string& fileName,
                       const TErrorSink& onError) {
  SemaphoreHandle semaphore;
  CreateSharedSemaphore(semaphore, kConfigFileSemaphore);
  ScopedLock held = semaphore ? ScopedLock(*semaphore, kInfinite) : ScopedLock();
  if (!held) {
    const std::string message = LastErrorMessage();
    const std::string_view reason = Trim(message);
    Tell(onError, fmt::format("\"{}\" is not read: cannot take the semaphore \"{}\" ({}); no "
                              "site is protected",
                              fileName, kConfigFileSemaphore, reason));
    return true;
  }
  std::optional<std::string> error;
  std::string bytes;
  bool missing = false;
  const std::string copy = HostCopyPath(fileName);
  if (!copy.empty() && ::access(copy.c_str(), F_OK) == 0) {
    // A sibling read the file first: this host runs those rules for its whole life.
    std::optional<TConfigCopy> read = ReadHostCopy(copy);
    if (!read) {
      held.Release();
      Tell(onError,
           fmt::format("the web host's copy \"{}\" of \"{}\" cannot be read: the filter "
                       "does not start, so its sites answer 503 rather than go unprotected",
                       copy, fileName));
      return false;
    }
    missing = read->missing;
    error = std::move(read->error);
    bytes = std::move(read->bytes);
    if (missing || error) LoadDefaultConfig(root);
  } else {
    if (::access(fileName.c_str(), F_OK) == 0) {
      // Only the reading needs the semaphore (the console writes the file under it): workers that
      // start together parse their copies side by side.
      error = LoadSecureConfig(root, [&] { bytes = ReadWholeFile(fileName); });
    } else {
      missing = true;
      LoadDefaultConfig(root);
    }
    if (!copy.empty() && !WriteHostCopy(copy, TConfigCopy{missing, error, bytes}))
      Tell(onError,
           fmt::format("cannot keep the rules of \"{}\" for the web host in \"{}\" ({}): a "
                       "worker started again reads the file anew",
                       fileName, copy, std::strerror(errno)));
  }
  held.Release();
  if (!missing && !error) {
    error = LoadSecureConfig(root, [&] {
      TMemoryStream buffer(std::move(bytes));
      root.LoadFromStream(buffer);
    });
  }
  if (missing) {
    Tell(onError, fmt::format("\"{}\" does not exist: the default rules apply and no site is "
                              "protected",
                              fileName));
  } else if (error) {
    // The container reads the whole file before the model is touched, so only a value that does
    // not convert leaves earlier sites loaded.
    Tell(onError, fmt::format("\"{}\" cannot be read ({}): the default rules apply and the sites "
                              "it could not load are not protected",
                              fileName, *error));
  }
  return true;
}

std::unique_ptr<TFilterState> StartFilter(isapi::HTTP_FILTER_VERSION* version,
                                          const std::string& moduleFileName) noexcept {
  try {
    DebugOut("GetFilterVersion has been called");
    // The segment and the pipe would be made for the wrong group: the host answers 503 instead.
    if (const std::string problem = ObjectGroupError(); !problem.empty()) {
      LogFilterError(problem);
      return nullptr;
    }
    auto state = std::make_unique<TFilterState>();

    const std::string folder = ExtractFilePath(moduleFileName);
    state->ModulePath = AddTrailingBackslash(folder);
    DebugOut("ModulePath={}", state->ModulePath);
    state->ModulePath = StripLongPathPrefix(state->ModulePath);
    DebugOut("Convert ModulePath={}", state->ModulePath);
    state->ErrorPagePath = state->ModulePath + kBlockPageFileName;
    state->blockPage = std::make_unique<TBlockPage>(state->ErrorPagePath);
    const char* check = std::getenv("IVL_PREFILTER_CHECK");
    state->checkPrefilter = check != nullptr && std::string_view(check) == "1";

    try {
      LoadLanguage(state->ModulePath, state->texts);
    } catch (const std::exception& e) {
      DebugOut("LoadLanguage Fail: {}", e.what());
      return nullptr;
    }

    state->codes = AttackCodes(state->texts);

    if (version == nullptr) {
      DebugOut("GetFilterVersion Fail: no version record");
      return nullptr;
    }
    FillVersion(*version);

    state->g_AllSitesSecure = std::make_unique<TAllSitesSecure>();
    if (!LoadConfiguration(*state->g_AllSitesSecure,
                           AddTrailingBackslash(folder) + kConfigFileName))
      return nullptr;
    // The compiled prefilters are shared with the other workers through the runtime directory.
    state->policies = std::make_unique<TSitePolicies>(*state->g_AllSitesSecure, LogFilterError,
                                                      true, EnsureRuntimeDir());
    DebugOut("Prefilters read from the runtime directory: {}",
             state->policies->PrefiltersFromCache());

    state->alerts = std::make_unique<TAlertChannel>(MessageSocketPath(kPopupPipeName));
    try {
      state->stream =
          std::make_unique<TSharedMemoryStream>(kIronveilMapFileName, kIronveilMapFileCapacity);
    } catch (const std::exception& e) {
      DebugOut("Create Shared Memory Stream Fail: {}", e.what());
      return nullptr;
    }
    return state;
  } catch (const std::exception& e) {
    DebugOut("GetFilterVersion Fail: {}", e.what());
  } catch (...) {
    DebugOut("GetFilterVersion Fail");
  }
  return nullptr;
}

void StopFilter(std::unique_ptr<TFilterState>& state) noexcept {
  DebugOut("TerminateFilter has been called");
  try {
    if (state) {
      state->policies.reset();
      state->g_AllSitesSecure.reset();
      state->stream.reset();
    }
    state.reset();
  } catch (...) {
  }
  DebugOut("End of TerminateFilter");
}

}  // namespace ivl
