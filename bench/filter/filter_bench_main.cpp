// Requests per second per core through HttpFilterProc on a generated corpus, beside
// libmodsecurity 3 with the same rules and with the core rule set, and heap allocations per
// clean request. Usage: filter_bench [seconds per figure]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "alloc_counter.h"
#include "core/config/halm_config.h"
#include "corpus.h"
#include "engines.h"
#include "filter/filter_test_harness.h"

namespace ivl::bench {
namespace {

constexpr size_t kCorpusSize = 10000;
constexpr uint64_t kSeed = 20240601;
constexpr size_t kSitePatterns = 200;

struct Figures {
  std::string name;
  double cleanPerSecond = 0;
  double allPerSecond = 0;
  double allocationsPerClean = 0;
  size_t attacksBlocked = 0;
  size_t cleanBlocked = 0;
  std::vector<bool> verdicts;
};

// Runs the requests round and round for about Seconds (at least one pass for fast engines, at
// least kMinimumRequests for slow ones) and returns requests per second.
constexpr size_t kMinimumRequests = 500;

double RequestsPerSecond(Engine& engine, const std::vector<size_t>& indices, double seconds) {
  using Clock = std::chrono::steady_clock;
  size_t done = 0;
  double elapsed = 0;
  for (;;) {
    engine.BetweenPasses();
    const auto passStart = Clock::now();
    size_t i = 0;
    for (; i < indices.size(); ++i) {
      engine.Check(indices[i]);
      // Slow engines stop inside a pass; the clock is read only every 64 requests.
      if ((i & 63) == 63 && done + i + 1 >= kMinimumRequests &&
          elapsed + std::chrono::duration<double>(Clock::now() - passStart).count() >= seconds) {
        ++i;
        break;
      }
    }
    elapsed += std::chrono::duration<double>(Clock::now() - passStart).count();
    done += i;
    if (elapsed >= seconds && done >= kMinimumRequests) break;
  }
  return static_cast<double>(done) / elapsed;
}

Figures Measure(const std::string& name, Engine& engine, const std::vector<BenchRequest>& corpus,
                const std::vector<size_t>& clean, const std::vector<size_t>& all, double seconds) {
  Figures f;
  f.name = name;
  engine.Prepare(corpus);
  // Warm-up and verdicts.
  engine.BetweenPasses();
  f.verdicts.resize(corpus.size());
  for (const size_t i : all) {
    f.verdicts[i] = engine.Check(i);
    if (f.verdicts[i]) ++(corpus[i].attack ? f.attacksBlocked : f.cleanBlocked);
  }
  engine.BetweenPasses();
  const size_t counted = std::min<size_t>(clean.size(), 2000);
  const uint64_t before = AllocationCount();
  for (size_t k = 0; k < counted; ++k) engine.Check(clean[k]);
  f.allocationsPerClean = static_cast<double>(AllocationCount() - before) / static_cast<double>(counted);
  f.cleanPerSecond = RequestsPerSecond(engine, clean, seconds);
  f.allPerSecond = RequestsPerSecond(engine, all, seconds);
  std::fprintf(stderr, "  measured %s\n", name.c_str());
  return f;
}

void DefaultRules(TSiteSecure&) {}

void SitePatterns(TSiteSecure& site) {
  site.KeywordFilters.Clear();
  site.SqlinjectionFilters.Clear();
  for (const BenchPattern& p : MakePatterns(kSitePatterns)) {
    TPatternFilter& f = (p.sql ? static_cast<TPatternFilters&>(site.SqlinjectionFilters)
                               : static_cast<TPatternFilters&>(site.KeywordFilters))
                            .Add(p.pattern);
    f.URL = p.url;
    f.QueryString = p.query;
    f.Headers = p.headers;
    f.Enabled = true;
  }
}

std::string SiteRulesAsModSec(void (*configure)(TSiteSecure&)) {
  TAllSitesSecure root;
  TSiteSecure& site = root.AddSite("1", "www.example.test");
  configure(site);
  return ModSecRulesFor(site);
}

// The packaged crs-setup.conf only detects ("pass"); the default actions are made to block, as an
// installation that protects would.
std::string CoreRuleSetSetup() {
  std::string setup = test::ReadFile("/etc/modsecurity/crs/crs-setup.conf");
  for (size_t at = 0; (at = setup.find("auditlog,pass\"", at)) != std::string::npos;) {
    setup.replace(at, 14, "auditlog,deny,status:403\"");
  }
  // Request body access stays on: without it libmodsecurity skips the phase in which the rule
  // set decides (the corpus carries no bodies).
  return "SecRuleEngine On\nSecRequestBodyAccess On\nSecResponseBodyAccess Off\n"
         "SecAuditEngine Off\n" + setup;
}

// The request rules of the core rule set, in file order, parsed together with the setup so that
// its default actions apply to them.
std::string CoreRuleSetIncludes() {
  namespace fs = std::filesystem;
  std::vector<std::string> rules;
  for (const auto& entry : fs::directory_iterator("/usr/share/modsecurity-crs/rules")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("REQUEST-") && name.ends_with(".conf")) rules.push_back(entry.path().string());
  }
  std::sort(rules.begin(), rules.end());
  std::string includes;
  for (const std::string& file : rules) includes += "Include " + file + "\n";
  return includes;
}

size_t Agreement(const Figures& a, const Figures& b) {
  size_t same = 0;
  for (size_t i = 0; i < a.verdicts.size(); ++i) same += a.verdicts[i] == b.verdicts[i];
  return same;
}

int Run(double seconds) {
  ::unsetenv("IVL_TRACE");
  test::UseTestRuntimeDir();

  const std::vector<BenchRequest> corpus = MakeCorpus(kCorpusSize, kSeed);
  std::vector<size_t> clean, all;
  size_t headerBytes = 0, minHeader = SIZE_MAX, maxHeader = 0;
  for (size_t i = 0; i < corpus.size(); ++i) {
    all.push_back(i);
    if (!corpus[i].attack) clean.push_back(i);
    headerBytes += corpus[i].allRaw.size();
    minHeader = std::min(minHeader, corpus[i].allRaw.size());
    maxHeader = std::max(maxHeader, corpus[i].allRaw.size());
  }
  fmt::print("corpus: {} requests, {} clean, {} attacks; header blocks {}..{} bytes (mean {})\n",
             corpus.size(), clean.size(), corpus.size() - clean.size(), minHeader, maxHeader,
             headerBytes / corpus.size());
  fmt::print("one thread (figures are per core); a filter request is both notifications\n\n");

  std::vector<Figures> figures;
  {
    auto engine = MakeFilterEngine(DefaultRules);
    figures.push_back(Measure("CV_VORNEX, default rules", *engine, corpus, clean, all, seconds));
  }
  {
    auto engine = MakeFilterEngine(SitePatterns);
    figures.push_back(Measure("CV_VORNEX, 200 patterns", *engine, corpus, clean, all, seconds));
  }
  {
    auto engine = MakeModSecEngine(SiteRulesAsModSec(DefaultRules), {}, false);
    figures.push_back(Measure("libmodsecurity, same default rules", *engine, corpus, clean, all, seconds));
  }
  {
    auto engine = MakeModSecEngine(SiteRulesAsModSec(SitePatterns), {}, false);
    figures.push_back(Measure("libmodsecurity, same 200 patterns", *engine, corpus, clean, all, seconds));
  }
  {
    auto engine = MakeModSecEngine(CoreRuleSetSetup() + CoreRuleSetIncludes(), {}, true);
    figures.push_back(Measure("libmodsecurity, core rule set", *engine, corpus, clean, all, seconds));
  }

  fmt::print("{:<38} {:>14} {:>14} {:>12} {:>10} {:>10}\n", "engine", "clean req/s", "all req/s",
             "allocs/clean", "attacks", "false pos");
  const size_t attacks = corpus.size() - clean.size();
  for (const Figures& f : figures) {
    fmt::print("{:<38} {:>14.0f} {:>14.0f} {:>12.2f} {:>6}/{:<4} {:>10}\n", f.name, f.cleanPerSecond,
               f.allPerSecond, f.allocationsPerClean, f.attacksBlocked, attacks, f.cleanBlocked);
  }
  auto ratio = [&](size_t a, size_t b, const char* what) {
    fmt::print("  {:<60} clean {:>7.1f}x   all {:>7.1f}x\n",
               fmt::format("{} / {} ({})", "CV_VORNEX", "libmodsecurity", what),
               figures[a].cleanPerSecond / figures[b].cleanPerSecond,
               figures[a].allPerSecond / figures[b].allPerSecond);
  };
  fmt::print("\nratios:\n");
  ratio(0, 2, "same default rules");
  ratio(1, 3, "same 200 patterns");
  ratio(0, 4, "default rules vs core rule set");
  ratio(1, 4, "200 patterns vs core rule set");
  fmt::print("\nverdicts equal to libmodsecurity with the same rules: default {}/{}, 200 patterns {}/{}\n",
             Agreement(figures[0], figures[2]), corpus.size(), Agreement(figures[1], figures[3]),
             corpus.size());
  fmt::print("(lock folders have no counterpart in libmodsecurity; every corpus path lies inside them)\n");
  const bool aimMet = figures[0].cleanPerSecond >= 10 * figures[2].cleanPerSecond &&
                      figures[1].cleanPerSecond >= 10 * figures[3].cleanPerSecond &&
                      figures[0].allocationsPerClean == 0 && figures[1].allocationsPerClean == 0;
  fmt::print("aim (>= 10x libmodsecurity with the same rules on clean requests, 0 allocations): {}\n",
             aimMet ? "met" : "NOT met");
  return 0;
}

}  // namespace
}  // namespace ivl::bench

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.5;
  try {
    return ivl::bench::Run(seconds > 0 ? seconds : 1.5);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "filter_bench: %s\n", e.what());
    return 1;
  }
}
