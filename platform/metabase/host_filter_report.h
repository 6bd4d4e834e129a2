// What the web host made of its sites' filters, as the console reads it after a restart: each
// worker, once it has loaded its filters, leaves a small report in the host's own folder of the
// runtime folder ("w3svc-<host pid>", removed when the host stops), one file per worker
// ("filters-<worker pid>"). A site whose filter did not load answers 503; its report line says
// why, in the words of the host's log.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ivl {

struct SiteFilterState {
  std::string siteId;
  bool unavailable = false;          // some filter of the site is not ready: it answers 503
  std::string problem;               // why, when unavailable
  std::vector<std::string> filters;  // the names of its filters, when every one is ready
};

// One worker's report.
struct WorkerFilterReport {
  std::string metabase;  // the metabase file the host serves
  int workers = 0;       // how many workers the host runs
  std::vector<SiteFilterState> sites;
};

// The file's text, and back; a text that is not a report gives nothing (false).
std::string FormatWorkerFilterReport(const WorkerFilterReport& report);
bool ParseWorkerFilterReport(const std::string& text, WorkerFilterReport& report);

// Writes this worker's report into InstanceDir (whole or not at all); false when it could not.
bool WriteWorkerFilterReport(const std::filesystem::path& instanceDir,
                             const WorkerFilterReport& report);

// What the running host of a metabase reported, read from the runtime folder.
struct HostFilterReport {
  pid_t hostPid = 0;        // 0: no running host of that metabase has a folder there
  int workers = 0;          // how many workers the host runs
  int workersReported = 0;  // how many of its living workers have reported
  // The sites that answer 503 in some worker, with the first reason given.
  std::map<std::string, std::string> unavailable;
  // The sites every reporting worker serves through their filters, and the filters' names.
  std::map<std::string, std::vector<std::string>> ready;

  bool Found() const { return hostPid != 0; }
  // Every worker has reported.
  bool Complete() const { return Found() && workers > 0 && workersReported >= workers; }
};

// Looks for the folder of a living host of Metabase in RuntimeDir (the newest when several) and
// reads the reports of its living workers.
HostFilterReport ReadHostFilterReport(const std::filesystem::path& runtimeDir,
                                      const std::filesystem::path& metabase);

}  // namespace ivl
