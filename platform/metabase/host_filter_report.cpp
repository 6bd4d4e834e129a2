/*
 * Turns one worker's filter report into a line-based text and back, writes it as "filters-<pid>"
 * in the host's folder, and gathers a host's reports for the console. ReadHostFilterReport first
 * picks a "w3svc-<pid>" folder whose host still runs and whose first readable report names the
 * wanted metabase. It then merges the sites of every report in that folder whose worker still
 * runs.
 */
#include "platform/metabase/host_filter_report.h"

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <sstream>
#include <system_error>

#include "platform/metabase/metabase_file.h"

namespace ivl {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHostFolderPrefix = "w3svc-";
constexpr std::string_view kReportPrefix = "filters-";

// The whole text must be the number: "123" gives 123, while "12a", "0", "-5" and "" are refused.
bool ParsePid(std::string_view text, pid_t& pid) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, pid);
  return ec == std::errc() && ptr == end && pid > 0;
}

// Signal 0 only probes; EPERM means the process exists under another user, so it counts as alive.
bool Alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// A line's text without a trailing CR or LF: a problem never spans lines.
std::string OneLine(std::string_view text) {
  // Every CR or LF becomes a blank, not only a trailing one: "gone\nnext" gives "gone next", so a
  // value cannot start a line of its own.
  std::string line(text);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

bool ReadReport(const fs::path& file, WorkerFilterReport& report) {
  try {
    std::string text;
    return ReadWholeFile(file, text) && ParseWorkerFilterReport(text, report);
  } catch (const std::exception&) {
    return false;  // gone or unreadable: as if not written yet
  }
}

// equivalent() fails when either path is missing; the fallback compares the paths with their
// existing parts resolved.
bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

}  // namespace

std::string FormatWorkerFilterReport(const WorkerFilterReport& report) {
  std::string text = "metabase " + OneLine(report.metabase) + "\n";
  text += "workers " + std::to_string(report.workers) + "\n";
  for (const SiteFilterState& site : report.sites) {
    text += "site " + OneLine(site.siteId) + (site.unavailable ? " 503 " : " ready");
    if (site.unavailable) {
      text += OneLine(site.problem);
    } else {
      for (size_t i = 0; i < site.filters.size(); ++i)
        text += (i == 0 ? " " : ",") + OneLine(site.filters[i]);
    }
    text += "\n";
  }
  return text;
}

// Lines of other kinds are skipped, and a "workers" count that is not a number leaves 0. The whole
// text is refused when a site line has no state after its id, when its state is neither "503" nor
// "ready", or when there is no "metabase" line.
bool ParseWorkerFilterReport(const std::string& text, WorkerFilterReport& report) {
  report = {};
  std::istringstream lines(text);
  std::string line;
  bool sawMetabase = false;
  while (std::getline(lines, line)) {
    if (line.starts_with("metabase ")) {
      report.metabase = line.substr(9);
      sawMetabase = true;
    } else if (line.starts_with("workers ")) {
      const std::string_view count = std::string_view(line).substr(8);
      std::from_chars(count.data(), count.data() + count.size(), report.workers);
    } else if (line.starts_with("site ")) {
      const std::string_view rest = std::string_view(line).substr(5);
      const size_t blank = rest.find(' ');
      if (blank == std::string_view::npos) return false;
      SiteFilterState site;
      site.siteId = std::string(rest.substr(0, blank));
      const std::string_view state = rest.substr(blank + 1);
      if (state.starts_with("503")) {
        site.unavailable = true;
        // "503" alone gives an empty problem; otherwise the reason starts after "503 ".
        site.problem = std::string(state.size() > 4 ? state.substr(4) : std::string_view());
      } else if (state.starts_with("ready")) {
        std::string_view names = state.substr(5);
        if (names.starts_with(' ')) names.remove_prefix(1);
        while (!names.empty()) {
          const size_t comma = names.find(',');
          site.filters.emplace_back(names.substr(0, comma));
          names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
        }
      } else {
        return false;
      }
      report.sites.push_back(std::move(site));
    }
  }
  return sawMetabase;
}

bool WriteWorkerFilterReport(const fs::path& instanceDir, const WorkerFilterReport& report) {
  try {
    // The file is named by the writer's own pid, so workers never overwrite each other's reports.
    ReplaceFileAtomically(instanceDir / (std::string(kReportPrefix) + std::to_string(::getpid())),
                          FormatWorkerFilterReport(report));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

HostFilterReport ReadHostFilterReport(const fs::path& runtimeDir, const fs::path& metabase) {
  HostFilterReport result;
  std::error_code ec;
  fs::file_time_type newest{};
  fs::path folder;
  // Through ec, a missing runtime folder simply yields no entries, and hostPid stays 0.
  for (const fs::directory_entry& entry : fs::directory_iterator(runtimeDir, ec)) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    if (!name.starts_with(kHostFolderPrefix) ||
        !ParsePid(std::string_view(name).substr(kHostFolderPrefix.size()), pid) || !Alive(pid))
      continue;
    // The host's folder serves one metabase: its reports say which.
    bool ours = false;
    // Only the first readable report decides; a folder without one yet is not taken.
    for (const fs::directory_entry& file : fs::directory_iterator(entry.path(), ec)) {
      WorkerFilterReport report;
      if (file.path().filename().string().starts_with(kReportPrefix) &&
          ReadReport(file.path(), report)) {
        ours = SameFile(report.metabase, metabase);
        break;
      }
    }
    std::error_code timeError;
    const fs::file_time_type time = fs::last_write_time(entry.path(), timeError);
    // Among matching folders the last written wins; on equal times, the one met later replaces the
    // earlier.
    if (!ours || (result.hostPid != 0 && time < newest)) continue;
    result.hostPid = pid;
    newest = time;
    folder = entry.path();
  }
  if (result.hostPid == 0) return result;
  for (const fs::directory_entry& file : fs::directory_iterator(folder, ec)) {
    const std::string name = file.path().filename().string();
    pid_t worker = 0;
    if (!name.starts_with(kReportPrefix) ||
        !ParsePid(std::string_view(name).substr(kReportPrefix.size()), worker) || !Alive(worker))
      continue;
    WorkerFilterReport report;
    if (!ReadReport(file.path(), report)) continue;
    ++result.workersReported;
    // The count comes from the last report read.
    result.workers = report.workers;
    for (const SiteFilterState& site : report.sites) {
      if (site.unavailable) {
        // emplace keeps the first entry of a site, so the first reason wins here and the first
        // filter list in ready.
        result.unavailable.emplace(site.siteId, site.problem);
      } else {
        result.ready.emplace(site.siteId, site.filters);
      }
    }
  }
  // A site that is ready in one worker but 503 in another ends up only in unavailable.
  for (const auto& [siteId, problem] : result.unavailable) result.ready.erase(siteId);
  return result;
}

}  // namespace ivl
