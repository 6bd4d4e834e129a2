// console_startup_bench DIR LANGUAGE_DIR: the console's start (semaphores, options, languages, the
// web-server model, "config.dat" and a record per site, the main window and its first page shown)
// with 1 and with 500 sites in the metabase, runs interleaved; prints the medians and their ratio.
// The process start and the application object are not part of it (they are the same for both).
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "console/app/console_session.h"
#include "console/app/demo_data.h"
#include "console/gui/base/message_box.h"
#include "console/gui/main_window.h"

namespace {

using namespace ivl;

class SilentAsker final : public Asker {
 public:
  int ask(const QString&, int, const QString&) override { return mrOK; }
};

double StartOnce(const std::filesystem::path& folder, int sites) {
  setenv("IVL_METABASE", (folder / ("MetaBase" + std::to_string(sites) + ".xml")).c_str(), 1);
  QElapsedTimer clock;
  clock.start();
  ConsoleSession session((folder / "program").string(), 12);
  session.CreateSemaphores();
  session.LoadOptions();
  MainWindow::Options options;
  options.asker = std::make_unique<SilentAsker>();
  options.trayAvailable = false;
  MainWindow window(session, std::move(options));
  window.initialize();
  window.show();
  while (window.currentPage() == nullptr || !window.currentPage()->isVisible())
    QApplication::processEvents();
  QApplication::processEvents();
  const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  if (static_cast<int>(session.SiteRows().size()) != sites)
    std::fprintf(stderr, "expected %d sites\n", sites);
  return ms;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: console_startup_bench DIR LANGUAGE_DIR\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
  std::filesystem::create_directories(folder / "run");
  setenv("IVL_RUNTIME_DIR", (folder / "run").c_str(), 1);
  WriteDemoData(folder.string(), argv[2], {}, DemoDataSizes{1, 10, 1});
  for (int sites : {1, 500})
    std::ofstream(folder / ("MetaBase" + std::to_string(sites) + ".xml")) << DemoMetabase(sites);

  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(kApplicationTitle);
  std::map<int, std::vector<double>> runs;
  StartOnce(folder, 1);  // warm the caches once
  for (int round = 0; round < 7; ++round)
    for (int sites : {1, 500}) runs[sites].push_back(StartOnce(folder, sites));
  const double one = Median(runs[1]);
  const double many = Median(runs[500]);
  std::printf("console start to first page, median of %zu interleaved runs:\n", runs[1].size());
  std::printf("  %4d site(s)  %8.1f ms\n", 1, one);
  std::printf("  %4d site(s)  %8.1f ms\n", 500, many);
  std::printf("  ratio 500/1  %8.2f\n", many / one);
  return 0;
}
