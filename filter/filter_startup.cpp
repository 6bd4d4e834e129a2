#include "filter/filter_startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/ansi_text.h"
#include "base/errno_text.h"
#include "base/exceptions.h"
#include "base/fnv1a.h"
#include "base/last_error.h"
#include "base/replace_file.h"
#include "base/write_all.h"
#include "core/base/kst_base.h"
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

// Where "config.dat" (its bytes, whole) is damaged, told as "is ..."; nothing when Root holds all
// of it.
std::optional<std::string> ParseConfig(TAllSitesSecure& root, const std::string& bytes) {
  if (bytes.empty()) return "is empty";
  TMemoryStream buffer(bytes);
  TKSTFile file;
  try {
    file.LoadFromStream(buffer);
  } catch (const EReadPastEnd& e) {
    return fmt::format(
        "is cut short or damaged: it ends at byte {}, inside the {} bytes its data at byte {} "
        "needs",
        e.Size(), e.Needed(), e.Position());
  } catch (const std::exception& e) {
    return fmt::format("is damaged ({})", e.what());
  }
  // Bytes past the end of the data were not written by any saver of the file.
  if (const int64_t end = buffer.GetPosition(); end != static_cast<int64_t>(bytes.size())) {
    return fmt::format("is damaged: its data ends at byte {}, and {} more bytes follow", end,
                       static_cast<int64_t>(bytes.size()) - end);
  }
  try {
    root.LoadFromSection(file);
  } catch (const EConvertError& e) {
    // Only a site's FilterType converts: the site being loaded is the last one made.
    const TSiteSecure* site = std::as_const(root).Sites().Get(root.Count() - 1);
    return fmt::format("is damaged: the \"FilterType\" of its site \"{}\" does not convert ({})",
                       site != nullptr ? site->SiteName() : std::string(), e.what());
  } catch (const std::exception& e) {
    return fmt::format("cannot be loaded ({})", e.what());
  }
  return std::nullopt;
}

// What the first worker of a web host read of "config.dat", kept in the host's folder
// (IVL_HOST_INSTANCE_DIR) for the host's life: the file's bytes, or that it was missing or could
// not be read. Workers started later, after a crash too, load this instead of the file.
struct TConfigCopy {
  bool missing = false;
  std::optional<std::string> error;
  std::string bytes;
};

// A copy is a header line, "<tag> <length> <checksum>", then a body of exactly that length and
// checksum: "read" and the file's bytes, "missing", or "failed" and the reason, on its first line.
constexpr std::string_view kCopyTag = "ivl-config-copy 2";

// Empty outside a web host that keeps a folder for its workers.
std::string HostFolderPath() {
  const char* dir = std::getenv("IVL_HOST_INSTANCE_DIR");
  return dir == nullptr ? std::string() : std::string(dir);
}

// One copy per filter folder.
std::string HostCopyName(const std::string& fileName) {
  return fmt::format("config-{:016x}.dat", Fnv1a(fileName));
}

// Whether the host has seen its workers keep this copy (IVL_HOST_INSTANCE_FILES, names separated
// by commas): a copy it has seen can only be missing because it was removed.
bool KeptByHost(std::string_view name) {
  const char* kept = std::getenv("IVL_HOST_INSTANCE_FILES");
  std::string_view names = kept == nullptr ? std::string_view() : std::string_view(kept);
  while (!names.empty()) {
    const size_t comma = names.find(',');
    if (names.substr(0, comma) == name) return true;
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
  }
  return false;
}

std::string CopyText(const TConfigCopy& copy) {
  std::string body;
  if (copy.missing) {
    body = "missing\n";
  } else if (copy.error) {
    std::string reason = *copy.error;
    std::replace(reason.begin(), reason.end(), '\n', ' ');
    body = "failed " + reason + "\n";
  } else {
    body = "read\n" + copy.bytes;
  }
  return fmt::format("{} {} {:016x}\n", kCopyTag, body.size(), Fnv1a(body)) + body;
}

// The copy in Text, or nothing with Why telling what is wrong with it.
std::optional<TConfigCopy> ParseCopy(std::string_view text, std::string& why) {
  const size_t end = text.find('\n');
  const std::string_view head = text.substr(0, end);
  unsigned long long length = 0;
  unsigned long long checksum = 0;
  int used = 0;
  const std::string headText(head);
  if (end == std::string_view::npos || !head.starts_with(kCopyTag) ||
      std::sscanf(headText.c_str() + kCopyTag.size(), " %llu %16llx%n", &length, &checksum,
                  &used) != 2 ||
      kCopyTag.size() + static_cast<size_t>(used) != head.size()) {
    why = "it does not begin with its header";
    return std::nullopt;
  }
  const std::string_view body = text.substr(end + 1);
  if (body.size() != length) {
    why = fmt::format("it holds {} bytes where its header gives {}", body.size(), length);
    return std::nullopt;
  }
  if (Fnv1a(body) != checksum) {
    why = "its checksum does not match";
    return std::nullopt;
  }
  const size_t line = body.find('\n');
  const std::string_view first = body.substr(0, line);
  TConfigCopy copy;
  if (first == "read") {
    copy.bytes = std::string(body.substr(line + 1));
  } else if (first == "missing") {
    copy.missing = true;
  } else if (first.starts_with("failed ")) {
    copy.error = std::string(first.substr(7));
  } else {
    why = "its body is of no known kind";
    return std::nullopt;
  }
  return copy;
}

// Nothing with Why when Path cannot be read or is not a whole copy.
std::optional<TConfigCopy> ReadHostCopy(const std::string& path, std::string& why) {
  std::string text;
  try {
    text = ReadWholeFile(path);
  } catch (const std::exception& e) {
    why = std::string(Trim(e.what()));
    return std::nullopt;
  }
  return ParseCopy(text, why);
}

// Written whole or not at all: to a file of its own first, on disk before it takes the copy's
// name, so that no crash can leave a part of it under that name. False with Why otherwise.
bool WriteHostCopy(const std::string& folder, const std::string& name, const TConfigCopy& copy,
                   std::string& why) {
  // A name with a dot first: the host takes no note of a file being written.
  TFileReplacement file(folder + "/" + name, 0600,
                        fmt::format("{}/.{}.{}", folder, name, ::getpid()));
  if (file.Valid() && WriteAll(file.Fd(), CopyText(copy)) &&
      file.Commit() == TFileReplacement::TResult::Done)
    return true;
  why = ErrnoText(errno);
  return false;
}

void Tell(const TErrorSink& onError, const std::string& text) {
  if (onError) onError(text);
}

}  // namespace

bool LoadConfiguration(TAllSitesSecure& root, const std::string& fileName,
                       const TErrorSink& onError, uint32_t waitMs) {
  // Rules that cannot be had whole protect nothing: the filter then does not start, and the host
  // answers its sites with 503.
  const auto refuseFile = [&](const std::string& problem) {
    Tell(onError, fmt::format("\"{}\" {}: the filter does not start, so its sites answer 503 "
                              "rather than go unprotected",
                              fileName, problem));
    return false;
  };
  SemaphoreHandle semaphore;
  CreateSharedSemaphore(semaphore, kConfigFileSemaphore);
  if (!semaphore) {
    const std::string message = LastErrorMessage();
    return refuseFile(fmt::format("is not read: cannot take the semaphore \"{}\" ({})",
                                  kConfigFileSemaphore, Trim(message)));
  }
  std::string notHeld;
  ScopedLock held = TakeSharedSemaphore(*semaphore, waitMs, notHeld);
  if (!held) return refuseFile("is not read: " + notHeld);
  std::optional<std::string> error;
  std::string bytes;
  bool missing = false;
  const std::string folder = HostFolderPath();
  const std::string copyName = HostCopyName(fileName);
  const std::string copy = folder + "/" + copyName;
  // The filter of a web host's worker runs the rules its host started with or none at all: it
  // never falls back to the file, which may have changed or gone since.
  const auto refuse = [&](const std::string& problem) {
    held.Release();
    Tell(onError, fmt::format("the web host's copy \"{}\" of \"{}\" {}: the filter does not "
                              "start, so its sites answer 503 rather than go unprotected",
                              copy, fileName, problem));
    return false;
  };
  struct stat copyStat {};
  if (!folder.empty() && ::stat(copy.c_str(), &copyStat) == 0 && !S_ISREG(copyStat.st_mode)) {
    // Nothing to read there: said as it is, and no other rules in its place.
    return refuse(S_ISDIR(copyStat.st_mode) ? "is a directory, not a copy of the rules"
                                            : "is not a regular file");
  }
  if (!folder.empty() && ::access(copy.c_str(), F_OK) == 0) {
    // A sibling read the file first: this host runs those rules for its whole life, or, when the
    // file was missing or unreadable then, none.
    std::string why;
    std::optional<TConfigCopy> read = ReadHostCopy(copy, why);
    if (!read) return refuse("is damaged (" + why + ")");
    missing = read->missing;
    error = std::move(read->error);
    bytes = std::move(read->bytes);
  } else if (!folder.empty() && KeptByHost(copyName)) {
    return refuse(
        "is missing (the host runs the rules it started with; restart it to load the "
        "file anew)");
  } else if (!folder.empty() && ::access(folder.c_str(), F_OK) != 0) {
    return refuse(fmt::format("cannot be kept: its folder is missing ({})", ErrnoText(errno)));
  } else {
    if (::access(fileName.c_str(), F_OK) == 0) {
      // Only the reading needs the semaphore (the console writes the file under it): workers that
      // start together parse their copies side by side.
      try {
        bytes = ReadWholeFile(fileName);
      } catch (const std::exception& e) {
        error = std::string(Trim(e.what()));
      }
    } else if (errno == ENOENT) {
      missing = true;
    } else {
      error = ErrnoText(errno);  // there, perhaps, but out of reach
    }
    std::string why;
    if (!folder.empty() &&
        !WriteHostCopy(folder, copyName, TConfigCopy{missing, error, bytes}, why))
      return refuse("cannot be written (" + why + ")");
  }
  held.Release();
  if (missing) return refuseFile("does not exist");
  if (error) return refuseFile("cannot be read (" + *error + ")");
  if (std::optional<std::string> problem = ParseConfig(root, bytes)) return refuseFile(*problem);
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
    DebugOut("Prefilters read from the runtime directory: {}; patterns translated: {}",
             state->policies->PrefiltersFromCache(),
             state->policies->PrefilterPatternsTranslated());

    state->alerts = std::make_unique<TAlertChannel>(MessageSocketPath(kPopupPipeName));
    // A segment that cannot be had is logged and tried again later; the checks go on.
    state->segment = std::make_unique<TReportSegment>(kIronveilMapFileName,
                                                      kIronveilMapFileCapacity, LogFilterError);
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
      state->segment.reset();
    }
    state.reset();
  } catch (...) {
  }
  DebugOut("End of TerminateFilter");
}

}  // namespace ivl
