// Start-up and shut-down of one loaded filter: the work behind GetFilterVersion and
// TerminateFilter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "filter/filter_log.h"
#include "filter/filter_state.h"
#include "platform/isapi/http_filter.h"

namespace ivl {

inline constexpr const char* kFilterDescription = "CV_VORNEX";
inline constexpr isapi::DWORD kFilterFlags =
    isapi::SF_NOTIFY_ORDER_HIGH | isapi::SF_NOTIFY_PREPROC_HEADERS | isapi::SF_NOTIFY_URL_MAP;
inline constexpr const char* kConfigFileName = "config.dat";
inline constexpr const char* kBlockPageFileName = "Tavrel.html";

// Starts the filter whose library file is ModuleFileName: texts, version record, "config.dat"
// (once, under the configuration semaphore), compiled patterns, the report segment. Null, with
// the reason traced, when the texts or the segment cannot be set up. Never throws.
std::unique_ptr<TFilterState> StartFilter(isapi::HTTP_FILTER_VERSION* version,
                                          const std::string& moduleFileName) noexcept;

// Frees the configuration and closes the segment; traced. Never throws.
void StopFilter(std::unique_ptr<TFilterState>& state) noexcept;

// How long the filter's start waits for the configuration semaphore: a console's save holds it
// for a moment; a holder that keeps it longer (stopped, hung) must not hold every worker's start.
inline constexpr uint32_t kConfigSemaphoreStartWaitMs = 10000;

// Loads "config.dat" of FileName into Root while holding the configuration semaphore, waited for
// at most WaitMs (past it: false, told with the semaphore and its holder where known). True only
// when Root holds the whole file: a file that is missing, cannot be read, is cut short, holds
// bytes past its data or a FilterType that does not convert, and a semaphore that cannot be
// taken, each give false, told to OnError with the file and what is wrong (for a cut, the
// byte): the filter must then not start, so its sites answer 503 rather than go unprotected.
// In a worker of a web host that keeps a folder for its workers (IVL_HOST_INSTANCE_DIR), the
// first load keeps what it read there (the bytes, or that the file was missing or unreadable),
// with its length and checksum, and every later one loads that, so all workers of the host run
// the rules it started with, or none. False too (told to OnError, naming the copy) when that
// copy is not whole, is missing though the host saw it kept (IVL_HOST_INSTANCE_FILES), or cannot
// be written. Never the file in place of the host's copy.
bool LoadConfiguration(TAllSitesSecure& root, const std::string& fileName,
                       const TErrorSink& onError = LogFilterError,
                       uint32_t waitMs = kConfigSemaphoreStartWaitMs);

}  // namespace ivl
