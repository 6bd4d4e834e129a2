/*
 * Builds the debug log header from uname, sysinfo, the caption set by SetMainFormCaption, the
 * program path and the current time. The caption is the only shared state and is guarded by
 * g_captionMutex, so it may be set and read on different threads.
 */
#include "core/diag/system_info_header.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <mutex>

#include "base/program_path.h"
#include "core/base/date_time.h"
#include "core/base/rtl_object.h"

namespace ivl {

namespace {

std::mutex g_captionMutex;
std::string g_mainFormCaption;

// "6.1" from a kernel release such as "6.1.0-18-amd64".
std::string MajorMinor(std::string_view release) {
  // For "6.1.0-18-amd64", the digits and first dot pass, and the second dot at index 3 stops the
  // scan, giving "6.1". For "5.15-x", the '-' stops it, giving "5.15".
  size_t end = 0;
  int dots = 0;
  while (end < release.size()) {
    const char c = release[end];
    if (c == '.' && ++dots == 2) break;
    if (c != '.' && (c < '0' || c > '9')) break;
    ++end;
  }
  return std::string(release.substr(0, end));
}

}  // namespace

void SetMainFormCaption(std::string_view caption) {
  std::lock_guard lock(g_captionMutex);
  g_mainFormCaption = caption;
}

std::string GetSystemInfoHeader() {
  std::string header = "\r\n";
  utsname names{};
  if (::uname(&names) == 0) {
    header +=
        std::string(names.sysname) + " " + MajorMinor(names.release) + " (Build " + names.release;
    if (names.version[0] != '\0') header += std::string(": ") + names.version;
    header += ")\r\n";
    struct sysinfo memory {};
    if (::sysinfo(&memory) == 0) {
      // totalram counts mem_unit-sized units. It is widened before multiplying so the product does
      // not wrap in unsigned long; for example, 4,000,000 units of 4096 bytes give 16,000,000 KiB.
      const unsigned long long kib =
          static_cast<unsigned long long>(memory.totalram) * memory.mem_unit / 1024;
      header += std::string("Memory Available to ") + names.sysname + ": " +
                InsertThousandSeparators(std::to_string(kib), ",") + "Kb\r\n";
    }
  }
  {
    // The lock is held only while the caption is read.
    std::lock_guard lock(g_captionMutex);
    if (!g_mainFormCaption.empty()) header += "Programm Name : " + g_mainFormCaption + "\r\n";
  }
  header += "Exe Name : " + ProgramPath() + "\r\n";
  header += "Debug Log Opened " + TDateTime::Now().Format(kDateTimePattern) + "\r\n";
  header += "\r\n";
  return header;
}

}  // namespace ivl
