// The start-up figures: how long GetFilterVersion takes with each rule list, beside
// libmodsecurity's start with the same rules, timed alike on both sides (the library is loaded
// before the clock starts on both: the filter's copy is dlopened first, libmodsecurity is linked
// in). For one worker and for four worker processes starting together; the first start after a
// rule change with nothing compiled before, and with the databases compiled when the rules were
// saved (ivl-build-prefilters, ivl-protect-site); with four workers and the largest list, the
// memory the mapped databases take, and the restart after one edited pattern.
#include "bench/filter/startup_figures.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/processors.h"
#include "bench/filter/engines.h"
#include "core/config/halm_config.h"
#include "filter/corpus/corpus.h"
#include "filter/filter_test_harness.h"
#include "filter/prefilter/prefilter_prebuild.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/ipc/test_support.h"

namespace ivl::bench {
namespace {

using Clock = std::chrono::steady_clock;
using Configure = std::function<void(TSiteSecure&)>;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

size_t EnvCount(const char* name, size_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  const long n = std::atol(value);
  return n > 0 ? static_cast<size_t>(n) : fallback;
}

TAllSitesSecure& RootWith(TAllSitesSecure& root, const Configure& configure) {
  root.SetDefaults();
  TSiteSecure& site = root.AddSite("1", "www.example.test");
  site.FilterType = ftProtect;
  site.LockFolders.FindOrAdd("/srv/www");
  configure(site);
  return root;
}

std::string ModSecRules(const Configure& configure) {
  TAllSitesSecure root;
  TAllSitesSecure& r = RootWith(root, configure);
  return ModSecRulesFor(*dynamic_cast<const TSiteSecure*>(r.Get(0)));
}

// A copy of the filter with the rules written beside it, not loaded yet.
std::unique_ptr<test::LoadedFilter> FilterWith(const Configure& configure) {
  auto filter = std::make_unique<test::LoadedFilter>();
  TAllSitesSecure root;
  filter->WriteConfig(RootWith(root, configure));
  return filter;
}

std::set<std::string> DatabaseFiles() {
  std::set<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(RuntimeDir(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("prefilter-") && name.ends_with(".db")) names.insert(name);
  }
  return names;
}

// What the save pays: ivl-build-prefilters' work on the written "config.dat".
double Prebuild(const test::LoadedFilter& filter) {
  const auto start = Clock::now();
  std::string error;
  if (!PrebuildPrefilters(filter.Dir().File("config.dat"), {}, error))
    throw std::runtime_error("prebuild: " + error);
  return Since(start);
}

struct OneStart {
  double load = 0;   // dlopen of a fresh copy (not in the start figure)
  double start = 0;  // GetFilterVersion
};

OneStart StartFilter(test::LoadedFilter& filter) {
  OneStart s;
  auto at = Clock::now();
  filter.Load();
  s.load = Since(at);
  at = Clock::now();
  if (filter.Start() != isapi::kTrue) throw std::runtime_error("GetFilterVersion failed");
  s.start = Since(at);
  return s;
}

double StartModSec(const std::string& rules) {
  return MakeModSecEngine(rules, {}, false)->StartSeconds();
}

// N processes that start together: each does Prepare, then all are let go at once and each does
// Start; the time from letting them go until the last has started. While they all still run,
// Running sees their process ids.
double StartTogether(size_t n, const std::function<void(size_t)>& prepare,
                     const std::function<void(size_t)>& start,
                     const std::function<void(const std::vector<pid_t>&)>& running = {}) {
  std::fflush(stdout);  // a child must not carry what this process has not written yet
  int ready[2], go[2], done[2];
  if (::pipe(ready) != 0 || ::pipe(go) != 0 || ::pipe(done) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<pid_t> pids;
  for (size_t i = 0; i < n; ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      char byte = 'p';
      int status = 0;
      try {
        prepare(i);
        if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(1);
        start(i);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "worker %zu: %s\n", i, e.what());
        status = 1;
      }
      byte = 's';
      if (::write(ready[1], &byte, 1) != 1 || ::read(done[0], &byte, 1) != 1) ::_exit(1);
      ::_exit(status);
    }
    pids.push_back(pid);
  }
  const auto gather = [&] {
    for (size_t i = 0; i < n; ++i) {
      char byte = 0;
      if (::read(ready[0], &byte, 1) != 1) throw std::runtime_error("a worker died");
    }
  };
  gather();
  const std::string letGo(n, 'g');
  const auto at = Clock::now();
  if (::write(go[1], letGo.data(), n) != static_cast<ssize_t>(n))
    throw std::runtime_error("pipe write failed");
  gather();
  const double seconds = Since(at);
  if (running) running(pids);
  if (::write(done[1], letGo.data(), n) != static_cast<ssize_t>(n))
    throw std::runtime_error("pipe write failed");
  bool failed = false;
  for (const pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  for (const int fd : {ready[0], ready[1], go[0], go[1], done[0], done[1]}) ::close(fd);
  if (failed) throw std::runtime_error("a worker failed");
  return seconds;
}

double FiltersTogether(size_t n, const Configure& configure,
                       const std::function<void(const std::vector<pid_t>&)>& running = {}) {
  std::vector<std::unique_ptr<test::LoadedFilter>> filters;
  for (size_t i = 0; i < n; ++i) filters.push_back(FilterWith(configure));
  return StartTogether(
      n, [&](size_t i) { filters[i]->Load(); },
      [&](size_t i) {
        if (filters[i]->Start() != isapi::kTrue) throw std::runtime_error("GetFilterVersion");
      },
      running);
}

double ModSecTogether(size_t n, const std::string& rules) {
  return StartTogether(
      n, [](size_t) {}, [&](size_t) { (void)MakeModSecEngine(rules, {}, false); });
}

// Kilobytes of the mappings of Pid whose path holds Needle (all mappings when empty): Rss, Pss.
std::pair<double, double> MappedKb(pid_t pid, std::string_view needle) {
  std::ifstream in(fmt::format("/proc/{}/smaps", pid));
  std::string line;
  bool counted = false;
  double rss = 0, pss = 0;
  while (std::getline(in, line)) {
    const bool header = !line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
                        line.find('-') < line.find(' ');
    if (header) {
      counted = needle.empty() || line.find(needle) != std::string::npos;
      continue;
    }
    if (!counted) continue;
    std::istringstream fields(line);
    std::string key;
    double kb = 0;
    fields >> key >> kb;
    if (key == "Rss:") rss += kb;
    if (key == "Pss:") pss += kb;
  }
  return {rss, pss};
}

struct RuleList {
  const char* name;
  Configure configure;
};

void DefaultRules(TSiteSecure&) {}

Configure Regexes(size_t count) {
  return [count](TSiteSecure& site) { SetSitePatterns(site, MakeRegexPatterns(count)); };
}

// The list with one pattern in the middle replaced by a regular expression of no literal.
Configure EditedRegexes(size_t count) {
  return [count](TSiteSecure& site) {
    std::vector<BenchPattern> patterns = MakeRegexPatterns(count);
    patterns[count / 2].pattern = "(?:qv|xj)\\d[a-z]{2}\\W";
    SetSitePatterns(site, patterns);
  };
}

}  // namespace

void ForgetCompiledPrefilters() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(RuntimeDir(), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename().string().starts_with("prefilter-"))
      std::filesystem::remove(it->path(), ec);
  }
}

int StartUpFigures(std::string_view only) {
  ::unsetenv("IVL_TRACE");
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it is measured
  const testing::TempRuntimeDir runtime;     // the segment and compiled databases of this run
  const size_t starts = EnvCount("IVL_BENCH_STARTS", 3);
  const size_t workers = EnvCount("IVL_BENCH_WORKERS", 4);
  const size_t largest = EnvCount("IVL_BENCH_LARGEST", 20000);
  const std::vector<RuleList> lists = {
      {"default rules", DefaultRules},
      {"200 regexes", Regexes(200)},
      {"2000 regexes", Regexes(2000)},
      {"20000 regexes", Regexes(largest)},
  };
  // libmodsecurity takes about a minute of processor time a worker for the largest list.
  const size_t largeStarts = std::min(starts, EnvCount("IVL_BENCH_LARGE_STARTS", 1));
  const auto startsOf = [&](const RuleList& list) {
    return std::string_view(list.name) == "20000 regexes" ? largeStarts : starts;
  };
  double modsecLargest = 0;  // four workers
  double load = 0;
  {
    std::vector<double> loads;
    for (int i = 0; i < 3; ++i) {
      test::LoadedFilter filter;
      const auto at = Clock::now();
      filter.Load();
      loads.push_back(Since(at));
    }
    load = Median(loads);
  }
  fmt::print(
      "{} processors usable; load average {}; median of {} starts each (IVL_BENCH_STARTS)\n",
      UsableProcessors(),
      [] {
        std::ifstream in("/proc/loadavg");
        std::string a, b, c;
        in >> a >> b >> c;
        return a + " " + b + " " + c;
      }(),
      starts);
  fmt::print(
      "Both sides timed from a loaded library to rules ready: GetFilterVersion; msc_init and "
      "the rules. Loading a fresh CV_VORNEX.so copy takes {:.3f} s more, outside these.\n\n",
      load);
  fmt::print("one worker:\n");
  fmt::print("{:<16} {:>10} {:>10} {:>10} {:>10} {:>11} {:>9} {:>9}\n", "rules", "compiling",
             "save pays", "prebuilt", "unchanged", "libmodsec", "ratio", "ratio");
  fmt::print("{:<16} {:>10} {:>10} {:>10} {:>10} {:>11} {:>9} {:>9}\n", "", "(s)", "(s)", "(s)",
             "(s)", "(s)", "compiling", "prebuilt");
  for (const RuleList& list : lists) {
    if (!only.empty() && only != list.name) continue;
    std::vector<double> compiling, save, prebuilt, unchanged, modsec;
    const std::string rules = ModSecRules(list.configure);
    for (size_t i = 0; i < startsOf(list); ++i) {
      // Interleaved, so that a busy moment of the machine touches every column.
      ForgetCompiledPrefilters();
      compiling.push_back(StartFilter(*FilterWith(list.configure)).start);
      unchanged.push_back(StartFilter(*FilterWith(list.configure)).start);
      ForgetCompiledPrefilters();
      const auto filter = FilterWith(list.configure);
      save.push_back(Prebuild(*filter));
      prebuilt.push_back(StartFilter(*filter).start);
      modsec.push_back(StartModSec(rules));
    }
    const double m = Median(modsec);
    fmt::print("{:<16} {:>10.3f} {:>10.3f} {:>10.3f} {:>10.3f} {:>11.3f} {:>8.2f}x {:>8.2f}x\n",
               list.name, Median(compiling), Median(save), Median(prebuilt), Median(unchanged), m,
               Median(compiling) / m, Median(prebuilt) / m);
  }
  fmt::print(
      "(compiling: the first start after a rule change, nothing compiled before; save pays: "
      "ivl-build-prefilters' work when the rules are saved; prebuilt: the first start after "
      "that; unchanged: a start that finds what an earlier one compiled; ratio: to libmodsec)\n\n");

  fmt::print("{} workers starting together (wall time until the last is ready):\n", workers);
  fmt::print("{:<16} {:>10} {:>10} {:>11} {:>9} {:>9}\n", "rules", "compiling", "prebuilt",
             "libmodsec", "ratio", "ratio");
  for (const RuleList& list : lists) {
    if (!only.empty() && only != list.name) continue;
    std::vector<double> compiling, prebuilt, modsec;
    const std::string rules = ModSecRules(list.configure);
    for (size_t i = 0; i < startsOf(list); ++i) {
      ForgetCompiledPrefilters();
      compiling.push_back(FiltersTogether(workers, list.configure));
      ForgetCompiledPrefilters();
      Prebuild(*FilterWith(list.configure));
      prebuilt.push_back(FiltersTogether(workers, list.configure));
      modsec.push_back(ModSecTogether(workers, rules));
    }
    const double m = Median(modsec);
    modsecLargest = m;
    fmt::print("{:<16} {:>10.3f} {:>10.3f} {:>11.3f} {:>8.2f}x {:>8.2f}x\n", list.name,
               Median(compiling), Median(prebuilt), m, Median(compiling) / m, Median(prebuilt) / m);
  }

  if (!only.empty() && only != "20000 regexes") return 0;
  if (modsecLargest == 0) modsecLargest = ModSecTogether(workers, ModSecRules(Regexes(largest)));
  // The largest list with four workers: the memory of the databases, and one edit.
  fmt::print("\n{} regexes, {} workers:\n", largest, workers);
  ForgetCompiledPrefilters();
  FiltersTogether(workers, Regexes(largest), [&](const std::vector<pid_t>& pids) {
    double dbRss = 0, dbPss = 0, allPss = 0;
    for (const pid_t pid : pids) {
      const auto [rss, pss] = MappedKb(pid, "/prefilter-");
      dbRss += rss;
      dbPss += pss;
      allPss += MappedKb(pid, "").second;
    }
    fmt::print(
        "  mapped databases: {:.2f} MB resident in each worker, {:.2f} MB proportional over "
        "all {} (one copy, shared); each worker's whole proportional set {:.1f} MB\n",
        dbRss / 1024 / static_cast<double>(pids.size()), dbPss / 1024, pids.size(),
        allPss / 1024 / static_cast<double>(pids.size()));
  });
  const std::set<std::string> before = DatabaseFiles();
  std::vector<double> restart, save, prebuiltRestart;
  size_t compiledParts = 0;
  for (size_t i = 0; i < largeStarts; ++i) {
    // Back to the list before the edit, its databases all there.
    std::error_code ec;
    for (const std::string& name : DatabaseFiles())
      if (!before.contains(name)) std::filesystem::remove(RuntimeDir() + "/" + name, ec);
    restart.push_back(FiltersTogether(workers, EditedRegexes(largest)));
    compiledParts = DatabaseFiles().size() - before.size();
    for (const std::string& name : DatabaseFiles())
      if (!before.contains(name)) std::filesystem::remove(RuntimeDir() + "/" + name, ec);
    save.push_back(Prebuild(*FilterWith(EditedRegexes(largest))));
    prebuiltRestart.push_back(FiltersTogether(workers, EditedRegexes(largest)));
  }
  // libmodsecurity's restart after an edit is its first start, measured above.
  fmt::print(
      "  one pattern edited, restart: {:.3f} s compiling at the start ({} database(s) "
      "compiled), or {:.3f} s at the save and {:.3f} s at the start; libmodsecurity {:.3f} s "
      "({:.2f}x, {:.2f}x)\n",
      Median(restart), compiledParts, Median(save), Median(prebuiltRestart), modsecLargest,
      Median(restart) / modsecLargest, Median(prebuiltRestart) / modsecLargest);
  return 0;
}

}  // namespace ivl::bench
