// What one worst-case request costs the filter, and how long clean requests wait on the same
// workers while a burst of them runs: the filter's limits beside PCRE2's own (one call per
// subject, no budget), interleaved in one run, with the ratio.
// usage: filter_budget_bench [rounds (3)] [workers (4)] [burst (128)]
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/config/halm_config.h"
#include "filter/filter_startup.h"
#include "filter/filter_test_harness.h"
#include "filter/request_checks.h"
#include "platform/ipc/test_support.h"

namespace ivl::bench {
namespace {

using Clock = std::chrono::steady_clock;
using test::FakeFilterRequest;
namespace fs = std::filesystem;

// Concatenates text times copies; for example, Repeat("ab", 3) gives "ababab".
std::string Repeat(std::string_view text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Returns the CPU time of the calling thread only, so waiting and other threads' work are left
// out. For example, 2 s and 500000 ns give 2000.5 ms.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Administrators' rules that backtrack much on some requests, each on a site of its own beside
// the default rules: an SQL-injection rule that lets comments sit between its words, a keyword
// rule for a call, and the same asking for UTF (which PCRE2 alone tries).
const char* const kRules[] = {
    R"(\bunion\b(?:\s|/\*.*?\*/|\(|%20|\+)*(?:all\b|distinct\b)?(?:\s|/\*.*?\*/|\()*select\b)",
    R"((?:\w+\s*)+\()",
    R"((*UTF)(?:\w+\s*)+\()",
};

// site is the instance id that routes a request to the site holding its rule: "1", "2" or "3", as
// numbered in Run.
struct Worst {
  const char* name;
  const char* site;
  std::string url;
};

// The sizes follow from the repeats: 13 × 5000 = 65,000 bytes and 13 × 80,000 = 1,040,000 bytes of
// backtracking text, against 11 × 95,000 = 1,045,000 bytes of clean fields.
std::vector<Worst> WorstRequests() {
  return {
      {"union, 17 comments (94 B)", "1", "/a?x=union" + Repeat("/**/", 17) + "x+union(select+1)"},
      {"23 letters then ( (35 B)", "2", "/a?x=" + std::string(23, 'a') + "!alert(1)"},
      {"64 KB, each position backtracks", "3", "/a?x=" + Repeat("aaaaaaaaaaaa!", 5'000) + "("},
      {"1 MB, each position backtracks", "3", "/a?x=" + Repeat("aaaaaaaaaaaa!", 80'000) + "("},
      // For reference: a clean request of that size, which both pass.
      {"1 MB of fields (clean)", "3", "/a?" + Repeat("name=value+", 95'000)},
  };
}

// Returns true when the filter answers SF_STATUS_REQ_FINISHED, which the tables print as blocked.
// INSTANCE_ID picks the site whose rules apply.
bool Check(TFilterState& state, const std::string& url, const char* site = "1") {
  auto request = FakeFilterRequest::Make("GET", url);
  request->serverVars["INSTANCE_ID"] = site;
  return FilterHttpRequest(state, &request->context, isapi::SF_NOTIFY_PREPROC_HEADERS,
                           &request->headers) == isapi::SF_STATUS_REQ_FINISHED;
}

// Unlike the other benchmarks, this one returns 0 for no samples, since a burst may run without a
// single clean request.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A burst of Burst worst-case requests on Workers threads, with a clean request every 2 ms
// until the burst is answered: the clean requests' latencies (ms, from queued to answered).
struct BurstFigures {
  std::vector<double> clean;
  double burstMs = 0;
};

// Workers pull jobs from one FIFO queue. Clean requests are queued behind the burst jobs not yet
// taken, so their latency includes waiting for a free worker.
BurstFigures RunBurst(TFilterState& state, const Worst& worst, size_t workers, size_t burst) {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> queue;
  bool stop = false;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < workers; ++i) {
    threads.emplace_back([&] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex);
          ready.wait(lock, [&] { return stop || !queue.empty(); });
          // A worker exits only when stop is set and the queue is empty. Clean jobs still queued
          // when the burst ends therefore run, and are counted, before the join.
          if (queue.empty()) return;
          job = std::move(queue.front());
          queue.pop_front();
        }
        job();
      }
    });
  }
  BurstFigures figures;
  std::mutex done;
  // Guarded by done. The job that brings it to zero records burstEnd.
  size_t worstLeft = burst;
  const Clock::time_point start = Clock::now();
  Clock::time_point burstEnd = start;
  {
    // All burst jobs are queued under one lock before any worker is woken, so the workers start on
    // a full queue.
    std::lock_guard lock(mutex);
    for (size_t i = 0; i < burst; ++i) {
      queue.emplace_back([&] {
        Check(state, worst.url, worst.site);
        std::lock_guard l(done);
        if (--worstLeft == 0) burstEnd = Clock::now();
      });
    }
  }
  ready.notify_all();
  for (;;) {
    {
      std::lock_guard l(done);
      if (worstLeft == 0) break;
    }
    const Clock::time_point queued = Clock::now();
    {
      std::lock_guard lock(mutex);
      // queued is captured by value because it changes every pass. figures, done and the rest stay
      // valid by reference, because the workers are joined before this function returns.
      queue.emplace_back([&, queued] {
        Check(state, "/shop/catalog/item.aspx?id=42&sort=price", worst.site);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - queued).count();
        std::lock_guard l(done);
        figures.clean.push_back(ms);
      });
    }
    ready.notify_one();
    // A clean request is added every 2 ms until the last burst job has finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  {
    // stop is set under the queue mutex, so a worker between its check and its wait cannot miss
    // the wake-up.
    std::lock_guard lock(mutex);
    stop = true;
  }
  ready.notify_all();
  for (std::thread& t : threads) t.join();
  // Runs from before the burst was queued to the moment its last job finished.
  figures.burstMs = std::chrono::duration<double, std::milli>(burstEnd - start).count();
  return figures;
}

int Run(int argc, char** argv) {
  const size_t rounds = argc > 1 ? static_cast<size_t>(std::atol(argv[1])) : 3;
  const size_t workers = argc > 2 ? static_cast<size_t>(std::atol(argv[2])) : 4;
  const size_t burst = argc > 3 ? static_cast<size_t>(std::atol(argv[3])) : 128;
  const testing::TempRuntimeDir runtime;
  TAllSitesSecure root;
  root.SetDefaults();
  // Sites 1 to 3 each get one rule. Rule 0 goes to the SQL-injection list and the others to the
  // keyword list; the cast to the shared base gives the conditional a single type.
  for (size_t i = 0; i < std::size(kRules); ++i) {
    TSiteSecure& site = root.AddSite(std::to_string(i + 1), "www.example.test");
    site.FilterType = ftProtect;
    TPatternFilter& rule = (i == 0 ? static_cast<TPatternFilters&>(site.SqlinjectionFilters)
                                   : static_cast<TPatternFilters&>(site.KeywordFilters))
                               .Add(kRules[i]);
    rule.URL = rule.QueryString = rule.Enabled = true;
  }
  test::TempDir dir;
  fs::copy(fs::path(IVL_FILTER_DIR) / "Language", dir.path() / "Language",
           fs::copy_options::recursive);
  root.SaveToFile(dir.File("config.dat"));
  isapi::HTTP_FILTER_VERSION version{};
  // Two filters start from the same folder and configuration. They then differ only in the limits
  // set below.
  std::unique_ptr<TFilterState> states[2] = {StartFilter(&version, dir.File("CV_VORNEX.so")),
                                             StartFilter(&version, dir.File("CV_VORNEX.so"))};
  if (!states[0] || !states[1]) {
    std::fprintf(stderr, "filter_budget_bench: the filter did not start\n");
    return 1;
  }
  // states[0] runs with no limits of the filter's own; this is the "PCRE2's limits" column.
  // states[1] keeps the filter's default limits.
  states[0]->matchLimits = TMatchLimits::Unbounded();
  const char* names[2] = {"PCRE2's limits", "filter's limits"};
  for (auto& state : states) state->onError = nullptr;
  for (auto& state : states) {
    // One pass of every request per filter before timing, so one-time work such as the JIT compile
    // stays out of the samples.
    for (const Worst& worst : WorstRequests()) Check(*state, worst.url, worst.site);  // JIT made
  }

  std::printf("CPU per worst-case request (ms, median of %zu interleaved rounds)\n", rounds);
  std::printf("%-34s %16s %16s %8s\n", "request", names[0], names[1], "ratio");
  for (const Worst& worst : WorstRequests()) {
    std::vector<double> cpu[2];
    bool blocked[2] = {true, true};
    for (size_t round = 0; round < rounds; ++round) {
      // The two filters alternate within each round, so both see the same cache and machine load.
      for (int s = 0; s < 2; ++s) {
        const double before = ThreadCpuMs();
        const bool b = Check(*states[s], worst.url, worst.site);
        // B is printed only if the request was blocked in every round.
        blocked[s] = blocked[s] && b;
        cpu[s].push_back(ThreadCpuMs() - before);
      }
    }
    std::printf("%-34s %13.3f%s %13.3f%s %8.1f\n", worst.name, Median(cpu[0]),
                blocked[0] ? " B " : " P ", Median(cpu[1]), blocked[1] ? " B " : " P ",
                Median(cpu[0]) / std::max(Median(cpu[1]), 1e-6));
  }
  std::printf("(B: blocked, P: passed)\n\n");

  const std::vector<Worst> worsts = WorstRequests();
  // The burst uses the second request, "23 letters then (", on site 2.
  const Worst& burstRequest = worsts[1];
  std::printf("Clean requests during a burst of %zu worst-case requests (%s) on %zu workers\n",
              burst, burstRequest.name, workers);
  std::printf("%-16s %10s %10s %10s %10s %8s\n", "limits", "burst ms", "clean p50", "clean p99",
              "clean max", "cleans");
  std::vector<double> maxClean[2], burstMs[2];
  for (size_t round = 0; round < rounds; ++round) {
    for (int s = 0; s < 2; ++s) {
      BurstFigures f = RunBurst(*states[s], burstRequest, workers, burst);
      std::sort(f.clean.begin(), f.clean.end());
      // Takes the sorted value at index q × (n − 1), truncated. For example, with n = 101, q =
      // 0.99 gives index 99, and q = 1.0 gives the last value, the maximum.
      const auto at = [&](double q) {
        return f.clean.empty() ? 0.0 : f.clean[static_cast<size_t>(q * double(f.clean.size() - 1))];
      };
      std::printf("%-16s %10.1f %10.2f %10.2f %10.2f %8zu\n", names[s], f.burstMs, at(0.5),
                  at(0.99), at(1.0), f.clean.size());
      maxClean[s].push_back(at(1.0));
      burstMs[s].push_back(f.burstMs);
    }
  }
  // Both ratios compare medians over the rounds, with the same 1e-6 floor on the divisor.
  std::printf("ratio (PCRE2's / filter's): burst %.1f, worst clean latency %.1f\n",
              Median(burstMs[0]) / std::max(Median(burstMs[1]), 1e-6),
              Median(maxClean[0]) / std::max(Median(maxClean[1]), 1e-6));
  // Both filter instances are stopped before the run returns 0.
  StopFilter(states[0]);
  StopFilter(states[1]);
  return 0;
}

}  // namespace
}  // namespace ivl::bench

int main(int argc, char** argv) { return ivl::bench::Run(argc, argv); }
