// console_pages_bench DIR [benchmark flags]: how long the log pages keep the window busy.
//   chart/...        the chart page counting and drawing a log of 200,000 distinct client
//                    addresses grouped by address (pie, bars, line), painted; beside it, a pie
//                    of 300 slices added one at a time, the way the page once drew, and in one
//                    step.
//   long field/...   the attack-log page holding 1,000 records, one with an 8 MB detail: sort,
//                    delete a row, save, each with the repaint that follows; beside it, the same
//                    table painted with its cells showing the whole field.
//   million/...      the attack-log page on 1,000,000 records: sort, delete, save, repaint.
// Every benchmark's time is the window's: from the action to the page painted. Runs of the
// benchmarks are interleaved (--benchmark_enable_random_interleaving); the ratios to the peers
// are printed at the end.
#include <stdlib.h>

#include <QApplication>
#include <QIdentityProxyModel>
#include <QItemSelectionModel>
#include <QPieSeries>
#include <QPieSlice>
#include <QTableView>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/console_log/bench_host.h"
#include "console/app/console_session.h"
#include "console/app/navigation.h"
#include "console/gui/log/log_chart_page.h"
#include "console/gui/log/log_list_page.h"

namespace {

using namespace ivl;

std::filesystem::path gFolder;

std::string Record(size_t i, const std::string& detail) {
  char head[160];
  const unsigned second = static_cast<unsigned>((i * 7919) % 86400);
  std::snprintf(
      head, sizeof head,
      "www.site%zu.test |<D>| 80 |<D>| 2009-03-%02zu %02u:%02u:%02u |<D>| %zu.%zu.%zu.%zu "
      "|<D>| SQL injection |<D>| ",
      i % 13, 1 + i % 28, second / 3600, second / 60 % 60, second % 60, 10 + i / 65536 % 200,
      i / 256 % 256, i % 256, i % 7);
  return head + detail + " |<D>| C07\r\n";
}

// A program folder of its own holding an attack log, and the log page loaded from it.
struct LoadedLog {
  LoadedLog(const std::string& name, size_t records, size_t longFieldBytes)
      : folder(gFolder / name),
        host((std::filesystem::create_directories(folder), folder.string() + "/")),
        longFieldBytes_(longFieldBytes) {
    {
      std::ofstream out(folder / kLogFileName, std::ios::binary | std::ios::trunc);
      std::string bytes;
      for (size_t i = 0; i < records; ++i) {
        // The long field sits in the third row, on screen.
        bytes += Record(i, i == 2 && longFieldBytes > 0 ? std::string(longFieldBytes, 'A')
                                                        : "/shop/item.asp?id=" + std::to_string(i));
        if (bytes.size() > (1 << 24)) {
          out << bytes;
          bytes.clear();
        }
      }
      out << bytes;
    }
    page = std::make_unique<LogListPage>(host, nullptr);
    host.logPage = page.get();
    page->resize(1000, 700);
    page->show();
    while (page->loading()) QApplication::processEvents();
    Paint();
  }
  // Scrolls the row holding the long field into view (the row moves with every sort).
  void ShowLongRow() {
    if (longFieldBytes_ == 0) return;
    const TAttackLog& records = page->log();
    for (size_t row = 0; row < records.Size(); ++row)
      if (records.Field(row, LogField::Description).size() > (1 << 20))
        page->LogList->scrollTo(page->LogList->model()->index(static_cast<int>(row), 0));
  }
  void Paint() {
    page->repaint();
    QApplication::processEvents();
  }

  std::filesystem::path folder;
  BenchHost host;
  std::unique_ptr<LogListPage> page;

 private:
  size_t longFieldBytes_;
};

// Made at first use, gone before the application object.
std::unique_ptr<LoadedLog> gLongFieldLog, gMillionLog;

LoadedLog& LongFieldLog() {
  if (!gLongFieldLog) gLongFieldLog = std::make_unique<LoadedLog>("long-field", 1000, 8u << 20);
  gLongFieldLog->ShowLongRow();
  return *gLongFieldLog;
}

LoadedLog& MillionLog() {
  if (!gMillionLog) gMillionLog = std::make_unique<LoadedLog>("million", 1000000, 0);
  return *gMillionLog;
}

size_t gAddresses = 200000;

struct ChartFixture {
  ChartFixture() : log("addresses", gAddresses, 0) {
    chart = std::make_unique<LogChartPage>(log.host, nullptr);
    chart->resize(1000, 700);
    chart->show();
    QApplication::processEvents();
    chart->ByCatItems[2]->setChecked(true);
  }
  LoadedLog log;
  std::unique_ptr<LogChartPage> chart;
};

std::unique_ptr<ChartFixture> gChart;

ChartFixture& Chart() {
  if (!gChart) gChart = std::make_unique<ChartFixture>();
  return *gChart;
}

void ChartDraw(benchmark::State& state, int style) {
  ChartFixture& f = Chart();
  f.chart->StyleItems[static_cast<size_t>(style)]->setChecked(true);
  for (auto _ : state) {
    f.chart->genBtnClick();
    f.chart->repaint();
    QApplication::processEvents();
  }
  state.counters["groups"] = static_cast<double>(f.chart->groups().size());
}

// A pie of Range(0) slices added to a chart that shows it: one at a time (the page's old
// drawing, whose cost grows with the square of the slices), or in one step.
void PieSlices(benchmark::State& state, bool oneAtATime) {
  const int count = static_cast<int>(state.range(0));
  auto* chart = new QChart;
  QChartView view(chart);  // takes the chart
  view.resize(800, 600);
  view.show();
  auto* pie = new QPieSeries;
  chart->addSeries(pie);
  for (auto _ : state) {
    pie->clear();
    QList<QPieSlice*> slices;
    for (int i = 0; i < count; ++i) {
      auto* slice = new QPieSlice(QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256), 1);
      slice->setLabelVisible(true);
      if (oneAtATime)
        pie->append(slice);
      else
        slices << slice;
    }
    if (!oneAtATime) pie->append(slices);
    view.repaint();
    QApplication::processEvents();
  }
}

// The table showing the whole of every field, as the page once did.
class WholeFieldProxy final : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
      return QIdentityProxyModel::data(index, role);
    auto* model = static_cast<AttackLogModel*>(sourceModel());
    return AttackLogModel::text(
        model->log().Column(static_cast<size_t>(index.row()), static_cast<size_t>(index.column())));
  }
};

void PaintPage(benchmark::State& state, bool wholeFields) {
  LoadedLog& log = LongFieldLog();
  std::unique_ptr<WholeFieldProxy> proxy;
  if (wholeFields) {
    proxy = std::make_unique<WholeFieldProxy>();
    proxy->setSourceModel(&log.page->model());
    log.page->LogList->setModel(proxy.get());
    // A new model shows every column at its default width: the detail back in view.
    log.page->LogList->setColumnHidden(5, true);
    log.page->LogList->setColumnHidden(6, true);
    QApplication::processEvents();
    log.ShowLongRow();
  }
  for (auto _ : state) {
    log.page->LogList->viewport()->update();
    log.Paint();
  }
  if (wholeFields) log.page->LogList->setModel(&log.page->model());
}

void Sort(benchmark::State& state, LoadedLog& (*fixture)()) {
  LoadedLog& log = fixture();
  // By the detail, each click the other way; the long field, if any, scrolled into view.
  for (auto _ : state) {
    log.page->logListHeaderColumnClick(4);
    log.ShowLongRow();
    log.Paint();
  }
}

void DeleteRow(benchmark::State& state, LoadedLog& (*fixture)()) {
  LoadedLog& log = fixture();
  for (auto _ : state) {
    // The last row, so the long one stays.
    const QModelIndex last = log.page->model().index(log.page->model().rowCount() - 1, 0);
    log.page->model().removeRecords({last.row()});
    log.Paint();
  }
}

void Save(benchmark::State& state, LoadedLog& (*fixture)()) {
  LoadedLog& log = fixture();
  for (auto _ : state) {
    log.page->saveBtnClick();
    log.Paint();
  }
}

void SelectAll(benchmark::State& state, LoadedLog& (*fixture)()) {
  LoadedLog& log = fixture();
  for (auto _ : state) {
    log.page->selectAllBtnClick();
    log.Paint();
    log.page->clrAllBtnClick();
    log.Paint();
  }
}

// Keeps every run's time to print the ratios at the end.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration)
        times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }
  double Median(const std::string& name) {
    auto& v = times_[name];
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: console_pages_bench DIR [benchmark flags]\n");
    return 2;
  }
  gFolder = std::filesystem::absolute(argv[1]);
  std::filesystem::create_directories(gFolder / "run");
  setenv("IVL_RUNTIME_DIR", (gFolder / "run").c_str(), 0);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  argv[1] = argv[0];
  --argc;
  ++argv;
  benchmark::Initialize(&argc, argv);

  const char* repetitions = std::getenv("IVL_BENCH_REPETITIONS");
  const int runs = repetitions ? std::atoi(repetitions) : 5;
  auto ms = [runs](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(runs);
  };
  if (const char* n = std::getenv("IVL_BENCH_CHART_ADDRESSES"))
    gAddresses = std::strtoul(n, nullptr, 10);
  const std::string chart = "chart/" + std::to_string(gAddresses) + " addresses/";
  ms(benchmark::RegisterBenchmark((chart + "pie").c_str(), ChartDraw, 0));
  ms(benchmark::RegisterBenchmark((chart + "bars").c_str(), ChartDraw, 1));
  ms(benchmark::RegisterBenchmark((chart + "line").c_str(), ChartDraw, 2));
  ms(benchmark::RegisterBenchmark("chart/pie of 300 slices, one at a time", PieSlices, true)
         ->Arg(300));
  ms(benchmark::RegisterBenchmark("chart/pie of 300 slices, in one step", PieSlices, false)
         ->Arg(300));
  ms(benchmark::RegisterBenchmark("long field/paint", PaintPage, false));
  ms(benchmark::RegisterBenchmark("long field/paint, cells showing the whole field", PaintPage,
                                  true));
  ms(benchmark::RegisterBenchmark("long field/sort", Sort, &LongFieldLog));
  ms(benchmark::RegisterBenchmark("long field/delete a row", DeleteRow, &LongFieldLog));
  ms(benchmark::RegisterBenchmark("long field/save", Save, &LongFieldLog));
  ms(benchmark::RegisterBenchmark("long field/select all, clear", SelectAll, &LongFieldLog));
  ms(benchmark::RegisterBenchmark("million/sort", Sort, &MillionLog));
  ms(benchmark::RegisterBenchmark("million/delete a row", DeleteRow, &MillionLog));
  ms(benchmark::RegisterBenchmark("million/save", Save, &MillionLog));
  ms(benchmark::RegisterBenchmark("million/select all, clear", SelectAll, &MillionLog));

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double oneByOne = reporter.Median("chart/pie of 300 slices, one at a time");
  const double oneStep = reporter.Median("chart/pie of 300 slices, in one step");
  if (oneByOne > 0 && oneStep > 0)
    std::printf("pie of 300 slices: one at a time %.1f ms, in one step %.1f ms (%.0fx)\n", oneByOne,
                oneStep, oneByOne / oneStep);
  const double paint = reporter.Median("long field/paint");
  const double whole = reporter.Median("long field/paint, cells showing the whole field");
  if (paint > 0 && whole > 0)
    std::printf(
        "long field: the page paints %.1f ms, with whole fields in the cells %.1f ms (%.0fx)\n",
        paint, whole, whole / paint);
  gChart.reset();
  gLongFieldLog.reset();
  gMillionLog.reset();
  benchmark::Shutdown();
  return 0;
}
