/*
 * Implements the debug log. An atomic holds the on/off switch, which is read lazily. A
 * mutex-guarded file descriptor is opened by the first enabled write and closed by
 * SetDebugLogFileName or CloseDebugLog. Each opening writes the system header before the first
 * stamped line.
 */
#include "core/diag/debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/last_error.h"
#include "base/program_path.h"
#include "base/write_all.h"
#include "core/base/date_time.h"
#include "core/diag/system_info_header.h"

namespace ivl {

namespace {

constexpr int kUnread = -1;
// Three states, so the environment is consulted only on the first query.
std::atomic<int> g_switch{kUnread};  // kUnread, 0 off, 1 on

// Guards the file handle, the file name and every write.
std::mutex g_logMutex;
int g_logFd = -1;
std::string g_logFileName;  // "" = beside the program

std::string DefaultLogFileName() { return ProgramFolder() + "debug.log"; }

void CloseLocked() {
  if (g_logFd >= 0) ::close(g_logFd);
  g_logFd = -1;
}

}  // namespace

bool DebugLogEnabled() noexcept {
  int state = g_switch.load(std::memory_order_acquire);
  if (state == kUnread) [[unlikely]] {
    const char* setting = std::getenv("IVL_DEBUG_LOG");
    // Only the exact value "1" switches it on; "true" or "01" leave it off.
    const int fromEnv = (setting != nullptr && std::strcmp(setting, "1") == 0) ? 1 : 0;
    // SetDebugLogEnabled may have been called meanwhile; it wins.
    if (g_switch.compare_exchange_strong(state, fromEnv, std::memory_order_acq_rel))
      state = fromEnv;
  }
  return state == 1;
}

void SetDebugLogEnabled(bool on) noexcept { g_switch.store(on ? 1 : 0, std::memory_order_release); }

std::string DebugLogFileName() {
  std::lock_guard lock(g_logMutex);
  return g_logFileName.empty() ? DefaultLogFileName() : g_logFileName;
}

void SetDebugLogFileName(std::string_view fileName) {
  std::lock_guard lock(g_logMutex);
  // Closing here makes the next write reopen under the new name, with a fresh header.
  CloseLocked();
  g_logFileName = fileName;
}

void WriteDebugLog(std::string_view text) noexcept {
  if (!DebugLogEnabled()) return;
  try {
    std::lock_guard lock(g_logMutex);
    std::string line;
    if (g_logFd < 0) {
      const std::string name = g_logFileName.empty() ? DefaultLogFileName() : g_logFileName;
      // Owner-only: reports may hold memory contents. O_APPEND keeps other writers' lines whole.
      g_logFd = ::open(name.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (g_logFd < 0) return;
      // The header is added only when this call opened the file, and it goes out in the same write
      // as the line.
      line = GetSystemInfoHeader();
    }
    line += TDateTime::Now().Format(kDateTimePattern);
    line += ' ';
    line += text;
    line += "\r\n";
    WriteAll(g_logFd, line);
  } catch (...) {
  }
}

void CloseDebugLog() noexcept {
  std::lock_guard lock(g_logMutex);
  CloseLocked();
}

std::string LastErrorText() {
  const uint32_t code = GetLastError();
  return "Error Code = " + std::to_string(code) + " : " + SysErrorMessageText(code);
}

}  // namespace ivl
