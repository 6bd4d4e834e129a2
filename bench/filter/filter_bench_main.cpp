// Requests per second per core through HttpFilterProc on a generated corpus, beside
// libmodsecurity 3 with the same rules and with the core rule set, and heap allocations per
// clean request. Usage: filter_bench [seconds per figure] | filter_bench startup [list] |
// filter_bench cold
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/processors.h"
#include "bench/filter/alloc_counter.h"
#include "bench/filter/engines.h"
#include "bench/filter/startup_figures.h"
#include "core/config/halm_config.h"
#include "filter/corpus/corpus.h"
#include "filter/filter_test_harness.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/ipc/test_support.h"

namespace ivl::bench {
namespace {

constexpr size_t kCorpusSize = 10000;
constexpr uint64_t kSeed = 20240601;
constexpr size_t kSitePatterns = 200;

constexpr size_t kRounds = 3;

struct Figures {
  std::string name;
  std::vector<double> clean;  // requests per second, one per round
  std::vector<double> all;
  double allocationsPerClean = 0;
  double startSeconds = 0;
  size_t attacksBlocked = 0;
  size_t cleanBlocked = 0;
  std::vector<bool> verdicts;

  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
  double CleanPerSecond() const { return Median(clean); }
  double AllPerSecond() const { return Median(all); }
  // Spread of the rounds, as a fraction of the median.
  double Spread(const std::vector<double>& v) const {
    if (v.empty()) return 0;
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return (*hi - *lo) / Median(v);
  }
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

// Verdicts, allocations and a warm-up; the speed is measured in rounds afterwards.
Figures Prepare(const std::string& name, Engine& engine, const std::vector<BenchRequest>& corpus,
                const std::vector<size_t>& clean, const std::vector<size_t>& all) {
  Figures f;
  f.name = name;
  f.startSeconds = engine.StartSeconds();
  engine.Prepare(corpus);
  engine.BetweenPasses();
  f.verdicts.resize(corpus.size());
  for (const size_t i : all) {
    f.verdicts[i] = engine.Check(i);
    if (f.verdicts[i]) ++(corpus[i].attack ? f.attacksBlocked : f.cleanBlocked);
  }
  engine.BetweenPasses();
  // Host and filter together: the host's buffers are filled inside Check.
  const size_t counted = std::min<size_t>(clean.size(), 2000);
  const uint64_t before = AllocationCount();
  for (size_t k = 0; k < counted; ++k) engine.Check(clean[k]);
  f.allocationsPerClean =
      static_cast<double>(AllocationCount() - before) / static_cast<double>(counted);
  return f;
}

void DefaultRules(TSiteSecure&) {}

void SitePatterns(TSiteSecure& site, size_t count) { SetSitePatterns(site, MakePatterns(count)); }
void Patterns200(TSiteSecure& site) { SitePatterns(site, 200); }
void Patterns2000(TSiteSecure& site) { SitePatterns(site, 2000); }
void Patterns20000(TSiteSecure& site) { SitePatterns(site, 20000); }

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
         "SecAuditEngine Off\n" +
         setup;
}

// The request rules of the core rule set, in file order, parsed together with the setup so that
// its default actions apply to them.
std::string CoreRuleSetIncludes() {
  namespace fs = std::filesystem;
  std::vector<std::string> rules;
  for (const auto& entry : fs::directory_iterator("/usr/share/modsecurity-crs/rules")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("REQUEST-") && name.ends_with(".conf"))
      rules.push_back(entry.path().string());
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
  const testing::TempRuntimeDir runtime;  // the segment and compiled databases of this run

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

  struct Peer {
    std::unique_ptr<Engine> engine;
    Figures figures;
  };
  std::vector<Peer> peers;
  const auto add = [&](const std::string& name, std::unique_ptr<Engine> engine) {
    Figures f = Prepare(name, *engine, corpus, clean, all);
    std::fprintf(stderr, "  prepared %s\n", name.c_str());
    peers.push_back({std::move(engine), std::move(f)});
  };
  add("CV_VORNEX, default rules", MakeFilterEngine(DefaultRules));
  add("CV_VORNEX, 200 patterns", MakeFilterEngine(Patterns200));
  add("CV_VORNEX, 2000 patterns", MakeFilterEngine(Patterns2000));
  add("libmodsecurity, same default rules",
      MakeModSecEngine(SiteRulesAsModSec(DefaultRules), {}, false));
  add("libmodsecurity, same 200 patterns",
      MakeModSecEngine(SiteRulesAsModSec(Patterns200), {}, false));
  add("libmodsecurity, same 2000 patterns",
      MakeModSecEngine(SiteRulesAsModSec(Patterns2000), {}, false));
  add("libmodsecurity, core rule set",
      MakeModSecEngine(CoreRuleSetSetup() + CoreRuleSetIncludes(), {}, true));
  // Beyond what libmodsecurity is measured with: whether the cost stays flat.
  add("CV_VORNEX, 20000 patterns", MakeFilterEngine(Patterns20000));

  // The peers interleaved, round after round, so a busy moment of the machine touches all.
  for (size_t round = 0; round < kRounds; ++round) {
    for (Peer& p : peers) {
      p.figures.clean.push_back(RequestsPerSecond(*p.engine, clean, seconds));
      p.figures.all.push_back(RequestsPerSecond(*p.engine, all, seconds));
    }
    std::fprintf(stderr, "  round %zu of %zu done\n", round + 1, kRounds);
  }

  fmt::print("median of {} interleaved rounds; spread = (max - min) / median\n", kRounds);
  fmt::print("{:<36} {:>11} {:>8} {:>11} {:>8} {:>9} {:>9} {:>7} {:>9} {:>9}\n", "engine",
             "clean req/s", "spread", "all req/s", "spread", "us/clean", "us/all", "allocs",
             "attacks", "false pos");
  const size_t attacks = corpus.size() - clean.size();
  for (const Peer& p : peers) {
    const Figures& f = p.figures;
    fmt::print(
        "{:<36} {:>11.0f} {:>7.1f}% {:>11.0f} {:>7.1f}% {:>9.2f} {:>9.2f} {:>7.2f} {:>5}/{:<4} "
        "{:>9}\n",
        f.name, f.CleanPerSecond(), 100 * f.Spread(f.clean), f.AllPerSecond(),
        100 * f.Spread(f.all), 1e6 / f.CleanPerSecond(), 1e6 / f.AllPerSecond(),
        f.allocationsPerClean, f.attacksBlocked, attacks, f.cleanBlocked);
  }
  const auto figure = [&](size_t i) -> const Figures& { return peers[i].figures; };
  auto ratio = [&](size_t a, size_t b, const char* what) {
    fmt::print("  {:<60} clean {:>7.1f}x   all {:>7.1f}x\n",
               fmt::format("{} / {} ({})", "CV_VORNEX", "libmodsecurity", what),
               figure(a).CleanPerSecond() / figure(b).CleanPerSecond(),
               figure(a).AllPerSecond() / figure(b).AllPerSecond());
  };
  fmt::print("\nratios:\n");
  ratio(0, 3, "same default rules");
  ratio(1, 4, "same 200 patterns");
  ratio(2, 5, "same 2000 patterns");
  ratio(0, 6, "default rules vs core rule set");
  fmt::print(
      "\nverdicts equal to libmodsecurity with the same rules: default {}/{}, 200 patterns {}/{}, "
      "2000 patterns {}/{}\n",
      Agreement(figure(0), figure(3)), corpus.size(), Agreement(figure(1), figure(4)),
      corpus.size(), Agreement(figure(2), figure(5)), corpus.size());
  fmt::print(
      "(lock folders have no counterpart in libmodsecurity; every corpus path lies inside them)\n");

  fmt::print(
      "\nstart-up (GetFilterVersion, rules read and compiled, nothing compiled before): default "
      "{:.3f} s, 200 patterns {:.3f} s, "
      "2000 patterns {:.3f} s; libmodsecurity 2000 patterns {:.3f} s\n",
      figure(0).startSeconds, figure(1).startSeconds, figure(2).startSeconds,
      figure(5).startSeconds);
  const double us2000 = 1e6 / figure(2).CleanPerSecond();
  const double us2000All = 1e6 / figure(2).AllPerSecond();
  const bool noAllocations = figure(0).allocationsPerClean == 0 &&
                             figure(1).allocationsPerClean == 0 &&
                             figure(2).allocationsPerClean == 0;
  peers.clear();
  // The first worker compiles, the others read what it left.
  ForgetCompiledPrefilters();
  const double start20000 = MakeFilterEngine(Patterns20000)->StartSeconds();
  const double read20000 = MakeFilterEngine(Patterns20000)->StartSeconds();
  fmt::print(
      "start-up with 20000 patterns: {:.3f} s compiling, {:.3f} s reading what another worker "
      "compiled\n",
      start20000, read20000);
  fmt::print(
      "\naims: filter cost at 2000 patterns < 10 us: {:.2f} us clean, {:.2f} us all: {}; "
      "start-up with 20000 patterns < 1 s: {}; 0 allocations per clean request (host and filter): "
      "{}\n",
      us2000, us2000All, us2000 < 10 && us2000All < 10 ? "met" : "NOT met",
      start20000 < 1 ? "met" : "NOT met", noAllocations ? "met" : "NOT met");
  return 0;
}

// The clean requests with the default rules, each once after other data went through the
// caches (as in a host, whose own work between two requests displaces the filter's code and
// tables) and once again straight after: microseconds per request, median of seven rounds.
int ColdOnly() {
  ::unsetenv("IVL_TRACE");
  const testing::TempRuntimeDir runtime;  // the segment and compiled databases of this run
  const std::vector<BenchRequest> corpus = MakeCorpus(kCorpusSize, kSeed);
  std::vector<size_t> clean;
  for (size_t i = 0; i < corpus.size() && clean.size() < 2000; ++i) {
    if (!corpus[i].attack) clean.push_back(i);
  }
  auto engine = MakeFilterEngine(DefaultRules);
  engine->Prepare(corpus);
  // Twice the size of a core's second-level cache on most current processors.
  std::vector<char> other(size_t{2} << 20);
  using Clock = std::chrono::steady_clock;
  std::vector<double> cold, warm;
  for (int round = 0; round < 7; ++round) {
    double coldTotal = 0, warmTotal = 0;
    for (const size_t i : clean) {
      for (size_t j = 0; j < other.size(); j += 64) other[j] = static_cast<char>(other[j] + 1);
      const auto t0 = Clock::now();
      engine->Check(i);
      const auto t1 = Clock::now();
      engine->Check(i);
      const auto t2 = Clock::now();
      coldTotal += std::chrono::duration<double, std::micro>(t1 - t0).count();
      warmTotal += std::chrono::duration<double, std::micro>(t2 - t1).count();
    }
    cold.push_back(coldTotal / static_cast<double>(clean.size()));
    warm.push_back(warmTotal / static_cast<double>(clean.size()));
  }
  fmt::print(
      "default rules, clean request: {:.3f} us after other work went through the caches, {:.3f} us "
      "straight after itself (median of 7 rounds)\n",
      Figures::Median(cold), Figures::Median(warm));
  return 0;
}

// A blocked request beside a clean one with the default rules, in interleaved passes: microseconds
// each (a blocked one with its record, its alert, to which no console listens, and its block page)
// and their ratio. With a count of passes and nothing else, for a count of system calls under
// strace: the blocked passes alone.
int BlockOnly(int passes) {
  ::unsetenv("IVL_TRACE");
  const testing::TempRuntimeDir runtime;  // the segment and compiled databases of this run
  const std::vector<BenchRequest> corpus = MakeCorpus(kCorpusSize, kSeed);
  auto engine = MakeFilterEngine(DefaultRules);
  engine->Prepare(corpus);
  // The filter reads a block page that changed a moment ago afresh, until it has settled; an
  // installed one is older than that, the copy beside this filter is not.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // Fewer than the segment holds, so that no record of a pass is dropped for want of space.
  constexpr size_t kPerPass = 400;
  std::vector<size_t> clean, blocked;
  for (size_t i = 0; i < corpus.size(); ++i) {
    if (!corpus[i].attack && clean.size() < kPerPass) clean.push_back(i);
    if (corpus[i].attack && blocked.size() < kPerPass) {
      engine->BetweenPasses();
      if (engine->Check(i)) blocked.push_back(i);
    }
  }
  using Clock = std::chrono::steady_clock;
  const auto pass = [&](const std::vector<size_t>& indices) {
    engine->BetweenPasses();
    const auto start = Clock::now();
    for (const size_t i : indices) engine->Check(i);
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
           static_cast<double>(indices.size());
  };
  if (passes > 0) {
    for (int i = 0; i < passes; ++i) pass(blocked);
    fmt::print("{} blocked requests\n", static_cast<size_t>(passes) * blocked.size());
    return 0;
  }
  std::vector<double> cleanUs, blockedUs, ratios;
  for (int round = 0; round < 41; ++round) {
    const double c = pass(clean);
    const double b = pass(blocked);
    cleanUs.push_back(c);
    blockedUs.push_back(b);
    ratios.push_back(b / c);
  }
  fmt::print(
      "default rules, {} requests a pass, median of 41 interleaved passes: clean {:.3f} us, "
      "blocked {:.3f} us, blocked / clean {:.2f}\n",
      kPerPass, Figures::Median(cleanUs), Figures::Median(blockedUs), Figures::Median(ratios));
  return 0;
}

}  // namespace
}  // namespace ivl::bench

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.5;
  try {
    if (mode == "startup") return ivl::bench::StartUpFigures(argc > 2 ? argv[2] : "");
    if (mode == "cold") return ivl::bench::ColdOnly();
    if (mode == "block") return ivl::bench::BlockOnly(argc > 2 ? std::atoi(argv[2]) : 0);
    return ivl::bench::Run(seconds > 0 ? seconds : 1.5);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "filter_bench: %s\n", e.what());
    return 1;
  }
}
