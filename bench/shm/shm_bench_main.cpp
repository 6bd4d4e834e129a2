// The attack-record path between the filters and the log-drain service:
//  1. appends: records per second that 1, 4 and 16 writer processes (one per worker process, as
//     the filter runs) append to the segment, each under its mutex with the filter's 500 ms wait;
//  2. the drain (SaveLogFromMemory: copy out under the mutex, journal, append to the attack-log
//     file, commit) in MB/s next to plain write() calls of the same bytes into the same folder;
//  3. the sustained attack rate that loses nothing: writer processes append records at a steady
//     rate the way the filter does (a record that finds the segment full or its mutex busy is
//     lost, and counted) while the service drains, with the watch that drains a half-full
//     segment at once and without it (only the interval), in interleaved trials;
//  4. one long run at a given rate with the default one-minute interval, checking that every
//     record is in the attack-log file exactly once;
//  5. what the watch costs while nothing happens: CPU time of the service process with and
//     without it, interleaved.
//   shm_bench <folder> [seconds per writer run] [seconds per trial] [seconds of the long run]
//             [records per second of the long run]
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/ipc/shared_memory_stream.h"
#include "service/ironveil_agency.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace ivl;

const std::string kRecord =
    "www.example.test |<D>| 80 |<D>| 2009-03-17 14:05:09 |<D>| 192.168.10.20 |<D>| SQL injection "
    "|<D>| /shop/item.asp?id=1%20union%20select%20password%20from%20users-- |<D>| C07\r\n";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct TWriterCounts {
  uint64_t appended = 0;
  uint64_t timedOut = 0;
};

// A writer process: waits for the start (EOF on Start), appends for Seconds, reports its counts.
// A writer that finds the segment full empties it under the same lock, standing in for an
// instant drain: the run measures the append path, never a wait for space.
[[noreturn]] void Writer(int start, int report, double seconds) {
  char byte;
  while (::read(start, &byte, 1) > 0) {
  }
  TWriterCounts counts;
  {
    TSharedMemoryStream segment(kIronveilMapFileName, kIronveilMapFileCapacity);
    const auto size = static_cast<int32_t>(kRecord.size());
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      for (int i = 0; i < 64; ++i) {
        const uint8_t wait = segment.BeginAccess(500);
        if (wait != wrSignaled && wait != wrAbandoned) {
          ++counts.timedOut;
          continue;
        }
        if (segment.Write(kRecord.data(), size) != size) {
          segment.Clear();
          segment.Write(kRecord.data(), size);
        }
        segment.EndAccess();
        ++counts.appended;
      }
    }
  }
  [[maybe_unused]] const ssize_t n = ::write(report, &counts, sizeof counts);
  ::_exit(0);
}

void AppendRun(int writers, double seconds) {
  int start[2], report[2];
  if (::pipe(start) != 0 || ::pipe(report) != 0) std::exit(1);
  std::vector<pid_t> children;
  for (int i = 0; i < writers; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(start[1]);
      ::close(report[0]);
      Writer(start[0], report[1], seconds);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(report[1]);

  const auto began = Clock::now();
  ::close(start[1]);  // go
  TWriterCounts total;
  for (int i = 0; i < writers; ++i) {
    TWriterCounts one;
    if (::read(report[0], &one, sizeof one) == static_cast<ssize_t>(sizeof one)) {
      total.appended += one.appended;
      total.timedOut += one.timedOut;
    }
  }
  const double elapsed = Seconds(Clock::now() - began);
  for (const pid_t pid : children) ::waitpid(pid, nullptr, 0);
  ::close(report[0]);
  std::printf("  %2d writer process%s %12.0f records/s  (%llu mutex time-outs)\n", writers,
              writers == 1 ? ": " : "es:", static_cast<double>(total.appended) / elapsed,
              static_cast<unsigned long long>(total.timedOut));
}

// Fills the segment to the last whole record.
std::string Fill(TSharedMemoryStream& segment) {
  std::string bytes;
  while (bytes.size() + kRecord.size() <= static_cast<size_t>(kIronveilMapFileCapacity))
    bytes += kRecord;
  segment.BeginAccess();
  segment.Clear();
  segment.WriteBuffer(bytes);
  segment.EndAccess();
  return bytes;
}

void DrainRun(const std::string& folder, int drains) {
  TSharedMemoryStream filter(kIronveilMapFileName, kIronveilMapFileCapacity);  // a filter holds it
  TAgencyOptions options;
  options.AppDir = folder + "/";
  options.DrainWatchMs = 0;  // every drain is this loop's
  TIronveilAgency agency(options);
  agency.ServiceStart();  // as the running service, which keeps the file's semaphore open
  const std::string dbFile = options.AppDir + kAttackLogFileName;
  std::filesystem::remove(dbFile);

  // The minute's tick maps the segment afresh; the watch's drains (woken by a writer) keep it
  // mapped. Interleaved, so that both meet the same machine.
  std::string bytes;
  Clock::duration drainTime{};
  Clock::duration keptTime{};
  for (int i = 0; i < drains; ++i) {
    bytes = Fill(filter);
    auto t0 = Clock::now();
    agency.SaveLogFromMemory();
    drainTime += Clock::now() - t0;
    Fill(filter);
    t0 = Clock::now();
    agency.WatchDrain();
    keptTime += Clock::now() - t0;
  }
  const double total = static_cast<double>(bytes.size()) * drains;
  std::filesystem::remove(dbFile);

  const std::string plainFile = folder + "/plain-write.db";
  Clock::duration plainTime{};
  {
    const auto t0 = Clock::now();
    const int fd =
        ::open(plainFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) std::exit(1);
    for (int i = 0; i < drains; ++i)
      if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::exit(1);
    ::close(fd);
    plainTime = Clock::now() - t0;
  }
  std::filesystem::remove(plainFile);

  const double drainMBs = total / 1e6 / Seconds(drainTime);
  const double keptMBs = total / 1e6 / Seconds(keptTime);
  const double plainMBs = total / 1e6 / Seconds(plainTime);
  std::printf("drain of %d full segments (%zu bytes each, %.1f MB) into %s:\n", drains,
              bytes.size(), total / 1e6, folder.c_str());
  std::printf("  mapped afresh (the minute's tick): %10.1f MB/s  (%.3f ms per drain)\n", drainMBs,
              Seconds(drainTime) * 1e3 / drains);
  std::printf("  mapping kept (the watch's drains): %10.1f MB/s  (%.3f ms per drain)\n", keptMBs,
              Seconds(keptTime) * 1e3 / drains);
  std::printf("  plain write():                     %10.1f MB/s  (%.3f ms per segment)\n", plainMBs,
              Seconds(plainTime) * 1e3 / drains);
  std::printf("  ratio kept drain/plain: %.2f, fresh drain/plain: %.2f\n", keptMBs / plainMBs,
              drainMBs / plainMBs);
}

// --- Sustained attacks -------------------------------------------------------------------------

constexpr int kRateWriters = 4;

// A record as the filter writes it, naming its writer and sequence number.
std::string PacedRecord(int writer, uint32_t seq) {
  char text[256];
  std::snprintf(
      text, sizeof text,
      "www.example.test |<D>| 80 |<D>| 2009-03-17 14:05:09 |<D>| 10.0.%d.1 |<D>| SQL injection "
      "|<D>| /shop/item.asp?id=%u%%20union%%20select%%20password%%20from%%20users-- |<D>| C07\r\n",
      writer, seq);
  return text;
}

struct TPacedCounts {
  uint64_t appended = 0;
  uint64_t full = 0;
  uint64_t busy = 0;
};

// A writer process at a steady rate: record i is due i / rate seconds after the start; it is
// appended the way the filter appends (500 ms wait, dropped and counted when it cannot be).
[[noreturn]] void PacedWriter(int id, int start, int report, double rate, uint32_t records) {
  char byte;
  while (::read(start, &byte, 1) > 0) {
  }
  TPacedCounts counts;
  {
    TSharedMemoryStream segment(kIronveilMapFileName, kIronveilMapFileCapacity);
    const auto began = Clock::now();
    for (uint32_t seq = 0; seq < records; ++seq) {
      const auto due = began + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(seq / rate));
      if (Clock::now() < due) std::this_thread::sleep_until(due);
      switch (segment.AppendRecord(PacedRecord(id, seq), 500)) {
        case TAppendResult::Appended: ++counts.appended; break;
        case TAppendResult::Full: ++counts.full; break;
        case TAppendResult::Busy: ++counts.busy; break;
      }
    }
  }
  [[maybe_unused]] const ssize_t n = ::write(report, &counts, sizeof counts);
  ::_exit(0);
}

struct TRateResult {
  uint64_t sent = 0;
  TPacedCounts counts;
  uint64_t inLog = 0;               // distinct records found in the attack-log file
  uint64_t doubled = 0;             // found more than once
  uint64_t garbled = 0;             // lines that are no record of the run
  uint64_t drains = 0;              // drains that moved records
  std::vector<std::string> logged;  // what the service logged
  double seconds = 0;

  uint64_t Lost() const { return counts.full + counts.busy; }
  bool Clean() const { return Lost() == 0 && inLog == sent && doubled == 0 && garbled == 0; }
};

// Checks the attack-log file: each record of the run once, nothing else.
void CheckLog(const std::string& dbFile, uint32_t perWriter, TRateResult& result) {
  std::vector<std::vector<uint8_t>> seen(kRateWriters, std::vector<uint8_t>(perWriter, 0));
  std::ifstream in(dbFile, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    int writer = -1;
    unsigned seq = 0;
    const size_t client = line.find("10.0.");
    const size_t id = line.find("id=");
    if (client == std::string::npos || id == std::string::npos ||
        std::sscanf(line.c_str() + client, "10.0.%d.1", &writer) != 1 ||
        std::sscanf(line.c_str() + id, "id=%u", &seq) != 1 || writer < 0 ||
        writer >= kRateWriters || seq >= perWriter || line + "\n" != PacedRecord(writer, seq)) {
      ++result.garbled;
      continue;
    }
    uint8_t& mark = seen[static_cast<size_t>(writer)][seq];
    if (mark != 0) ++result.doubled;
    if (mark == 0) ++result.inLog;
    mark = 1;
  }
}

// One trial: kRateWriters processes append `rate` records a second together for `seconds` while
// an agency in this process drains (interval intervalMs, watch on or off); then the service
// stops (its stop drains once more) and the log is checked.
TRateResult RateTrial(const std::string& folder, double rate, double seconds, int64_t intervalMs,
                      bool watch) {
  TRateResult result;
  const std::string appDir = folder + "/";
  const std::string dbFile = appDir + kAttackLogFileName;
  std::filesystem::remove(dbFile);
  const auto perWriter = static_cast<uint32_t>(rate * seconds / kRateWriters);
  result.sent = static_cast<uint64_t>(perWriter) * kRateWriters;

  // A loaded filter holds the segment throughout; it starts empty, with nothing counted.
  TSharedMemoryStream holder(kIronveilMapFileName, kIronveilMapFileCapacity);
  holder.BeginAccess();
  holder.Clear();
  holder.ForgetLost(holder.LostRecords());
  holder.EndAccess();

  // The writers are forked before the service starts its thread.
  int start[2], report[2];
  if (::pipe(start) != 0 || ::pipe(report) != 0) std::exit(1);
  std::vector<pid_t> children;
  for (int w = 0; w < kRateWriters; ++w) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(start[1]);
      ::close(report[0]);
      PacedWriter(w, start[0], report[1], rate / kRateWriters, perWriter);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(report[1]);

  {
    TAgencyOptions options;
    options.AppDir = appDir;
    options.DrainIntervalMs = intervalMs;
    options.DrainWatchMs = watch ? kDefaultDrainWatchMs : 0;
    TIronveilAgency agency(options);
    std::mutex loggedMutex;
    agency.OnError = [&](std::string_view text) {
      std::lock_guard lock(loggedMutex);
      result.logged.emplace_back(text);
    };
    agency.OnDrainStep = [&](std::string_view step) {
      if (step == "appended") ++result.drains;
    };
    agency.ServiceStart();
    const auto began = Clock::now();
    ::close(start[1]);  // go
    for (int w = 0; w < kRateWriters; ++w) {
      TPacedCounts one;
      if (::read(report[0], &one, sizeof one) == static_cast<ssize_t>(sizeof one)) {
        result.counts.appended += one.appended;
        result.counts.full += one.full;
        result.counts.busy += one.busy;
      }
    }
    result.seconds = Seconds(Clock::now() - began);
    for (const pid_t pid : children) ::waitpid(pid, nullptr, 0);
    ::close(report[0]);
    agency.ServiceStop();
  }
  CheckLog(dbFile, perWriter, result);
  std::filesystem::remove(dbFile);
  return result;
}

const char* Verdict(const TRateResult& r) { return r.Clean() ? "no loss" : "LOSS"; }

void PrintTrial(const char* label, double rate, const TRateResult& r) {
  std::printf(
      "    %-13s %8.0f/s: %8llu sent, %8llu in the log, %6llu lost (%llu full, %llu busy), "
      "%llu doubled, %llu garbled, %llu drains  %s\n",
      label, rate, static_cast<unsigned long long>(r.sent),
      static_cast<unsigned long long>(r.inLog), static_cast<unsigned long long>(r.Lost()),
      static_cast<unsigned long long>(r.counts.full),
      static_cast<unsigned long long>(r.counts.busy), static_cast<unsigned long long>(r.doubled),
      static_cast<unsigned long long>(r.garbled), static_cast<unsigned long long>(r.drains),
      Verdict(r));
}

// The highest rate that loses nothing, for one variant: doubling from `from` until a trial loses,
// then halving the gap. The two variants' trials are interleaved.
struct TSearch {
  const char* label;
  bool watch;
  double good = 0;  // highest rate without loss so far
  double bad = 0;   // lowest rate with loss so far (0: none yet)
  double next;
  double ceiling;
  int steps = 0;

  bool Done() const { return next <= 0; }
  void Record(double rate, bool clean) {
    if (clean) good = std::max(good, rate);
    if (!clean) bad = bad == 0 ? rate : std::min(bad, rate);
    ++steps;
    if (bad == 0) {
      next = rate * 2 <= ceiling ? rate * 2 : 0;
    } else if (good == 0) {
      next = steps < 12 ? bad / 2 : 0;
    } else {
      next = bad / good > 1.1 && steps < 14 ? (good + bad) / 2 : 0;
    }
  }
};

void SustainedRates(const std::string& folder, double trialSeconds) {
  const auto intervalMs = static_cast<int64_t>(trialSeconds * 1000);
  std::printf(
      "sustained attack rate without loss (%d writer processes, %.1f s trials, drain interval "
      "%.1f s, the watch looks every %lld ms while the segment grows, trials interleaved):\n",
      kRateWriters, trialSeconds, trialSeconds, static_cast<long long>(kDefaultDrainWatchMs));
  TSearch searches[] = {{"with watch", true, 0, 0, 1000, 512000},
                        {"without", false, 0, 0, 50, 512000}};
  while (!searches[0].Done() || !searches[1].Done()) {
    for (TSearch& search : searches) {
      if (search.Done()) continue;
      const double rate = search.next;
      const TRateResult r = RateTrial(folder, rate, trialSeconds, intervalMs, search.watch);
      PrintTrial(search.label, rate, r);
      search.Record(rate, r.Clean());
    }
  }
  const double with = searches[0].good;
  const double without = searches[1].good;
  // Without the watch only the interval drains, so what it keeps is one segment per interval:
  // the rate scales with the interval.
  const double withoutAtMinute = without * trialSeconds / (kDefaultDrainIntervalMs / 1000.0);
  std::printf("  no-loss rate with the watch:    %10.0f records/s%s\n", with,
              searches[0].bad == 0 ? " (the search's ceiling)" : "");
  std::printf(
      "  no-loss rate without the watch: %10.0f records/s at a %.1f s interval, so %.1f records/s "
      "at the default %lld s\n",
      without, trialSeconds, withoutAtMinute,
      static_cast<long long>(kDefaultDrainIntervalMs / 1000));
  if (withoutAtMinute > 0)
    std::printf("  ratio with/without at the default interval: %.0f\n", with / withoutAtMinute);
}

void LongRun(const std::string& folder, double rate, double seconds) {
  std::printf("%.0f records/s for %.0f s, default interval (%lld s), with the watch:\n", rate,
              seconds, static_cast<long long>(kDefaultDrainIntervalMs / 1000));
  const TRateResult r = RateTrial(folder, rate, seconds, kDefaultDrainIntervalMs, true);
  PrintTrial("with watch", rate, r);
  std::printf("  took %.1f s; every record in the attack-log file exactly once: %s\n", r.seconds,
              r.Clean() ? "yes" : "NO");
  for (const std::string& line : r.logged) std::printf("  service logged: %s\n", line.c_str());
}

// --- The watch at rest -------------------------------------------------------------------------

double ProcessCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU time of this process (the service's thread and nothing else running) over `seconds`.
double IdleCpu(const std::string& folder, bool watch, double seconds) {
  TAgencyOptions options;
  options.AppDir = folder + "/";
  options.DrainWatchMs = watch ? kDefaultDrainWatchMs : 0;
  TIronveilAgency agency(options);
  agency.ServiceStart();
  const double cpu0 = ProcessCpuSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = ProcessCpuSeconds() - cpu0;
  agency.ServicePause();
  return cpu;
}

void WatchAtRest(const std::string& folder, double seconds, int rounds) {
  std::printf("the watch at rest (one look every %lld ms; %d interleaved rounds of %.1f s):\n",
              static_cast<long long>(kDefaultDrainWatchRestMs), rounds, seconds);
  for (const bool filterLoaded : {false, true}) {
    std::unique_ptr<TSharedMemoryStream> filter;
    if (filterLoaded)
      filter =
          std::make_unique<TSharedMemoryStream>(kIronveilMapFileName, kIronveilMapFileCapacity);
    double with = 0, without = 0;
    for (int i = 0; i < rounds; ++i) {
      with += IdleCpu(folder, true, seconds);
      without += IdleCpu(folder, false, seconds);
    }
    const double total = seconds * rounds;
    const double looks = total * 1000.0 / static_cast<double>(kDefaultDrainWatchRestMs);
    std::printf(
        "  %-34s CPU %7.3f ms/s with the watch, %7.3f ms/s without: %.4f%% of a core, %.1f us a "
        "look\n",
        filterLoaded ? "a filter holds an empty segment:" : "no segment:", with / total * 1e3,
        without / total * 1e3, (with - without) / total * 100, (with - without) / looks * 1e6);
  }
  TSegmentWatch watch(kIronveilMapFileName);
  TSharedMemoryStream filter(kIronveilMapFileName, kIronveilMapFileCapacity);
  constexpr int kLooks = 200000;
  const auto t0 = Clock::now();
  int found = 0;
  for (int i = 0; i < kLooks; ++i) found += watch.Look() ? 1 : 0;
  std::printf("  one look alone (TSegmentWatch::Look, %d in a row): %.2f us\n", found,
              Seconds(Clock::now() - t0) / kLooks * 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: shm_bench <folder> [seconds per writer run] [seconds per trial] [seconds "
                 "of the long run] "
                 "[records/s of the long run]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
  const double trialSeconds = argc > 3 ? std::atof(argv[3]) : 2.0;
  const double longSeconds = argc > 4 ? std::atof(argv[4]) : 60.0;
  const double longRate = argc > 5 ? std::atof(argv[5]) : 5000.0;
  std::filesystem::create_directories(folder);
  // Named objects of our own, away from any running system.
  const ivl::testing::TempDir runtime("/dev/shm", "ivl-bench-");
  if (runtime.path().empty()) return 1;
  ::setenv("IVL_RUNTIME_DIR", runtime.path().c_str(), 1);
  ::unsetenv("IVL_TRACE");
  ::setenv("IVL_EVENT_LOG", "stderr", 1);

  std::printf("appends of a %zu-byte record to the segment, %.1f s per run:\n", kRecord.size(),
              seconds);
  if (seconds > 0)
    for (const int writers : {1, 4, 16}) AppendRun(writers, seconds);
  DrainRun(folder, 500);
  if (trialSeconds > 0) SustainedRates(folder, trialSeconds);
  if (longSeconds > 0 && longRate > 0) LongRun(folder, longRate, longSeconds);
  WatchAtRest(folder, 2.0, 3);
  return 0;
}
