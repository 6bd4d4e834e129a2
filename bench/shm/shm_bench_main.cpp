// Throughput of the attack-record path: records per second that 1, 4 and 16 writer processes
// (one per worker process, as the filter runs) append to the shared-memory segment, each under
// the segment's mutex with the filter's 500 ms wait, and the service's drain
// (SaveLogFromMemory: open the segment, lock, append to the attack-log file, empty) in MB/s next
// to plain write() calls of the same bytes into the same folder.
//   shm_bench <folder> [seconds per writer run]
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "service/ironveil_agency.h"
#include "core/ipc/shared_memory_stream.h"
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
  while (bytes.size() + kRecord.size() <= static_cast<size_t>(kIronveilMapFileCapacity)) bytes += kRecord;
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
  TIronveilAgency agency(options);
  const std::string dbFile = options.AppDir + kAttackLogFileName;
  std::filesystem::remove(dbFile);

  std::string bytes;
  Clock::duration drainTime{};
  for (int i = 0; i < drains; ++i) {
    bytes = Fill(filter);
    const auto t0 = Clock::now();
    agency.SaveLogFromMemory();
    drainTime += Clock::now() - t0;
  }
  const double total = static_cast<double>(bytes.size()) * drains;
  std::filesystem::remove(dbFile);

  const std::string plainFile = folder + "/plain-write.db";
  Clock::duration plainTime{};
  {
    const auto t0 = Clock::now();
    const int fd = ::open(plainFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) std::exit(1);
    for (int i = 0; i < drains; ++i)
      if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::exit(1);
    ::close(fd);
    plainTime = Clock::now() - t0;
  }
  std::filesystem::remove(plainFile);

  const double drainMBs = total / 1e6 / Seconds(drainTime);
  const double plainMBs = total / 1e6 / Seconds(plainTime);
  std::printf("drain of %d full segments (%zu bytes each, %.1f MB) into %s:\n", drains, bytes.size(),
              total / 1e6, folder.c_str());
  std::printf("  SaveLogFromMemory: %10.1f MB/s  (%.2f ms per drain)\n", drainMBs,
              Seconds(drainTime) * 1e3 / drains);
  std::printf("  plain write():     %10.1f MB/s\n", plainMBs);
  std::printf("  ratio drain/plain: %10.2f\n", drainMBs / plainMBs);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: shm_bench <folder> [seconds per writer run]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
  std::filesystem::create_directories(folder);
  // Named objects of our own, away from any running system.
  const ivl::testing::TempDir runtime("/dev/shm", "ivl-bench-");
  if (runtime.path().empty()) return 1;
  ::setenv("IVL_RUNTIME_DIR", runtime.path().c_str(), 1);
  ::unsetenv("IVL_TRACE");

  std::printf("appends of a %zu-byte record to the segment, %.1f s per run:\n", kRecord.size(), seconds);
  if (seconds > 0)
    for (const int writers : {1, 4, 16}) AppendRun(writers, seconds);
  DrainRun(folder, 500);
  return 0;
}
