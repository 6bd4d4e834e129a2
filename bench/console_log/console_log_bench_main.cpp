// The attack-log page on a log of a million records, written here: load and show, sort by time,
// save, count for a chart, and the memory the records take. Each time is printed beside a plain
// read of the same file (the ratio says how close the page comes to the disk); runs alternate
// between the two so both see the same cache.
//   console_log_bench <folder> [records]
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/console_log/bench_host.h"
#include "console/app/console_session.h"
#include "console/app/log/attack_log_file.h"
#include "console/app/navigation.h"
#include "console/gui/log/log_chart_page.h"
#include "console/gui/log/log_list_page.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace ivl;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Measures the wall time of one call to work, in seconds. It uses the steady clock, so a change of
// the system clock during the call does not skew it.
double Time(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return Seconds(Clock::now() - start);
}

// Takes the vector by value, so sorting leaves the caller's samples in their order. With an even
// count it returns the upper of the two middle values: for 4 values it reads index 2. The index is
// read without a check, so callers pass at least one value.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// /proc/self/statm gives sizes in pages: first the total program size, then the resident set. Only
// the second is kept and multiplied by the page size from sysconf. If the file cannot be read,
// both stay 0 and the result is 0.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Builds the whole log in memory and writes it in one go. It returns the bytes so that the plain
// write and the CR-only and LF-only variants reuse them without reading the file back.
std::string WriteLog(const std::string& file, size_t records) {
  const char* types[] = {"SQL injection", "Keyword", "HTTP method", "Directory",
                         "Directory traversal"};
  const char* codes[] = {"C07", "C04", "C05", "C02", "C09"};
  std::string bytes;
  bytes.reserve(records * 160);
  char line[512];
  for (size_t i = 0; i < records; ++i) {
    // Days rise through the file in record order. i*28/records stays below 28 for every i <
    // records, so the day is always between 01 and 28. For example, with 1,000,000 records, record
    // 500,000 gets 14 + 1 = day 15.
    const unsigned day = static_cast<unsigned>(1 + (i * 28 / records));
    // Multiplying by 7919 scatters the times over the day, so time order differs from file order.
    // For example, i = 1 gives 7919 s, which prints as 02:11:59.
    const unsigned second = static_cast<unsigned>((i * 7919) % 86400);
    // Fields are joined by "|<D>|" and each line ends in CR LF. "%%" prints a literal percent
    // sign, so the URL carries %20 escapes. The host cycles over 13 names, and the type and code
    // pick the same i % 5 slot, so they always pair up.
    const int n = std::snprintf(
        line, sizeof line,
        "www.site%zu.test |<D>| 80 |<D>| 2009-03-%02u %02u:%02u:%02u |<D>| 10.%zu.%zu.%zu |<D>| %s "
        "|<D>| "
        "/shop/item.asp?id=%zu%%20union%%20select%%20password%%20from%%20users-- |<D>| %s\r\n",
        i % 13, day, second / 3600, second / 60 % 60, second % 60, i % 251, (i / 251) % 256,
        i % 199, types[i % 5], i, codes[i % 5]);
    bytes.append(line, static_cast<size_t>(n));
  }
  // Binary mode writes the CR LF pairs byte for byte, so the file size equals bytes.size().
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  return bytes;
}

// This is the baseline every page figure is divided by: an open, an lseek to the end for the size,
// one positioned read of the whole file, and a close, with no parsing. A failed open gives an
// empty string. A failed or short read shrinks the result to what arrived.
std::string PlainRead(const std::string& file) {
  std::string bytes;
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return bytes;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  bytes.resize(static_cast<size_t>(size));
  ssize_t got = ::pread(fd, bytes.data(), bytes.size(), 0);
  ::close(fd);
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

// This is the baseline for save: truncate, write all bytes once, then fsync, so the time covers
// getting the data to disk. Errors are not reported; a failed open simply writes nothing.
void PlainWrite(const std::string& file, const std::string& bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t n = ::write(fd, bytes.data(), bytes.size());
  ::fsync(fd);
  ::close(fd);
}

// Prints both times in milliseconds, plus page/plain. A ratio of 1.00 means the page took exactly
// as long as the plain read.
void Row(const char* what, double page, double plain) {
  std::printf("  %-28s %9.1f ms   plain read %8.1f ms   ratio %5.2f\n", what, page * 1000,
              plain * 1000, page / plain);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: console_log_bench <folder> [records]\n");
    return 2;
  }
  const std::string folder = argv[1];
  // Without a second argument a million records are written. A second argument that is not a
  // number becomes 0 through strtoul.
  const size_t records = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000000;
  if (!std::getenv("IVL_RUNTIME_DIR")) ::setenv("IVL_RUNTIME_DIR", (folder + "/run").c_str(), 1);
  // Only unset variables are filled in. The platform must be chosen before QApplication is
  // constructed; offscreen lets the window be shown without a display.
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);

  // The log is written into the same folder that BenchHost receives as its program directory.
  const std::string file = folder + "/" + kLogFileName;
  BenchHost host(folder);
  const std::string written = WriteLog(file, records);
  const double fileMb = static_cast<double>(written.size()) / 1e6;
  std::printf("attack log: %zu records, %.1f MB\n", records, fileMb);

  // Load and show, alternating with a plain read.
  std::vector<double> loads, parses, reads;
  size_t memory = 0, resident = 0;
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    // In each round the plain read, the parse and the page load follow one another. This way they
    // all see the file in the same cache state.
    reads.push_back(Time([&] { PlainRead(file); }));
    {
      // The block scope frees logFile's records before the resident baseline below is taken.
      // Otherwise they would count against the page.
      TAttackLogFile logFile(file);
      parses.push_back(Time([&] { logFile.Load(); }));
    }
    // The page's resident growth is measured from here. Only memory that is still resident when
    // measured counts.
    const size_t before = ResidentBytes();
    std::unique_ptr<LogListPage> page;
    // The page loads on a thread of its own; shown means loaded, in the table and painted.
    loads.push_back(Time([&] {
      page = std::make_unique<LogListPage>(host, nullptr);
      // With this set, BenchHost hands back this page whenever the log list item is asked for.
      host.logPage = page.get();
      page->resize(1000, 700);
      page->show();
      // qWaitFor keeps processing events while it polls, for at most 600000 ms (ten minutes). On
      // timeout a line is printed, and the time still counts.
      if (!QTest::qWaitFor([&] { return !page->loading(); }, 600000))
        std::fprintf(stderr, "load did not end\n");
      // One more event pass, so that work posted as loading ends, such as repainting, falls inside
      // the measured time.
      QApplication::processEvents();
    }));
    memory = page->log().MemoryBytes();
    resident = ResidentBytes() - before;
    // The report and the one-shot measures below run only in the last round, once all three load,
    // parse and read samples exist. memory and resident therefore hold that round's values.
    if (round + 1 == kRounds) {
      const double plain = Median(reads);
      std::printf("page, median of %d runs (plain read median %.1f ms):\n", kRounds, plain * 1000);
      Row("read and parse (no window)", Median(parses), plain);
      Row("load and show", Median(loads), plain);
      // Each sort is a single timed click, not a median. Clicking header 1 again sorts it the
      // other way, which the next row times.
      Row("sort by time", Time([&] { page->logListHeaderColumnClick(1); }), plain);
      Row("sort by time, reversed", Time([&] { page->logListHeaderColumnClick(1); }), plain);
      LogChartPage chart(host, nullptr);
      // Options 1 and 3 are the style and "by type" grouping the row label names. formShowProc
      // then genBtnClick do the counting.
      chart.StyleItems[1]->setChecked(true);
      chart.ByCatItems[3]->setChecked(true);
      Row("count for a chart (by type)", Time([&] {
            chart.formShowProc();
            chart.genBtnClick();
          }),
          plain);
      const double save = Time([&] { page->model().save(); });
      const double plainWrite = Time([&] { PlainWrite(folder + "/plain-write.db", written); });
      Row("save", save, plain);
      // Save appears twice: against the plain read like every other row, and against a plain write
      // with fsync.
      std::printf("  %-28s %9.1f ms   plain write+fsync %5.1f ms   ratio %5.2f\n", "save",
                  save * 1000, plainWrite * 1000, save / plainWrite);
      std::printf("memory: records %.1f MB (%.2f x file), resident growth %.1f MB (%.2f x file)\n",
                  static_cast<double>(memory) / 1e6, static_cast<double>(memory) / 1e6 / fileMb,
                  static_cast<double>(resident) / 1e6,
                  static_cast<double>(resident) / 1e6 / fileMb);
      std::printf("groups counted: %zu\n", chart.groups().size());
    }
  }
  ::unlink((folder + "/plain-write.db").c_str());

  // The same records with every line ending in a lone CR, and in a lone LF: each read and parsed
  // beside the CR LF file, the runs interleaved. A lone CR once cost a search of the rest of the
  // file per line.
  std::string crOnly, lfOnly;
  crOnly.reserve(written.size());
  lfOnly.reserve(written.size());
  // Copies the text between each CR LF and ends it with a lone CR in one copy and a lone LF in the
  // other. For example, "a\r\nb\r\n" gives "a\rb\r" and "a\nb\n". A tail with no CR LF is copied
  // with no line end added.
  for (size_t at = 0; at < written.size();) {
    const size_t end = written.find("\r\n", at);
    const size_t stop = end == std::string::npos ? written.size() : end;
    crOnly.append(written, at, stop - at);
    lfOnly.append(written, at, stop - at);
    if (end == std::string::npos) break;
    crOnly += '\r';
    lfOnly += '\n';
    // Skips both bytes of the CR LF.
    at = end + 2;
  }
  const std::string crFile = folder + "/cr-only.db", lfFile = folder + "/lf-only.db";
  std::ofstream(crFile, std::ios::binary | std::ios::trunc) << crOnly;
  std::ofstream(lfFile, std::ios::binary | std::ios::trunc) << lfOnly;
  std::vector<double> crlfParses, crParses, lfParses;
  size_t crRows = 0, lfRows = 0;
  for (int round = 0; round < kRounds; ++round) {
    // The temporary TAttackLogFile means construction and load are timed together. The three
    // formats take turns within each round.
    crlfParses.push_back(Time([&] { TAttackLogFile(file).Load(); }));
    crParses.push_back(Time([&] { crRows = TAttackLogFile(crFile).Load().Records.Size(); }));
    lfParses.push_back(Time([&] { lfRows = TAttackLogFile(lfFile).Load().Records.Size(); }));
  }
  // The row counts come from the last round. They let the reader check that both variants parsed
  // as many rows as were written.
  std::printf("line ends, read and parse, median of %d interleaved runs (%zu and %zu rows):\n",
              kRounds, crRows, lfRows);
  const double crlf = Median(crlfParses);
  std::printf("  %-28s %9.1f ms\n", "CR LF", crlf * 1000);
  std::printf("  %-28s %9.1f ms   ratio to CR LF %5.2f\n", "CR alone", Median(crParses) * 1000,
              Median(crParses) / crlf);
  std::printf("  %-28s %9.1f ms   ratio to CR LF %5.2f\n", "LF alone", Median(lfParses) * 1000,
              Median(lfParses) / crlf);
  ::unlink(crFile.c_str());
  ::unlink(lfFile.c_str());
  return 0;
}
