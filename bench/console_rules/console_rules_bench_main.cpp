// The rule editor with one site of N keyword patterns (and the default rules besides), offscreen:
//   show: the page shown again (site list, site chosen, all eight lists filled), next to a bare
//         QTreeWidget filled with the same rows (the floor any tree view pays);
//   save: the editor's save of "config.dat" (built in memory, written under a new name, synced,
//         renamed over the old file) next to a plain truncate-and-write of the same model.
// Rounds alternate between the peers; medians and their ratio are printed.
#include <stdlib.h>

#include <QApplication>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/gui/base/message_box.h"
#include "console/gui/config/rule_editor_page.h"
#include "console/iis/create_iis_object.h"
#include "console/models/config/rule_table_model.h"
#include "core/ipc/shared_semaphore.h"
#include "platform/metabase/metabase.h"
#include "platform/metabase/metabase_layout.h"
#include "tests/support/temp_dir.h"

namespace {

// The window around the page: its message box answers OK without showing anything.
class BenchHost final : public ivl::PageHost {
 public:
  // abort() ends the run if the page ever asks for a session, because this host holds none to
  // return.
  ivl::ConsoleSession& session() override { std::abort(); }
  // Every message box answers OK at once, so no dialog waits for input.
  int showMessageBox(const QString&, int, const QString&) override { return ivl::mrOK; }
  // No other page exists here; asking to open or find one gives null.
  ivl::Page* ensurePage(std::string_view) override { return nullptr; }
  ivl::Page* existingPage(std::string_view) const override { return nullptr; }
};

using Clock = std::chrono::steady_clock;

// Returns the wall time of one call to work in milliseconds, measured on the steady clock.
double Millis(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts a copy and reads index size/2. With the default 15 rounds that is index 7, the exact
// middle. At least one value is needed.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Prints both medians and ours/theirs. A ratio above 1 means the editor took longer than its peer.
void Report(const char* what, const char* subject, const std::vector<double>& ours,
            const char* peer, const std::vector<double>& theirs) {
  const double a = Median(ours);
  const double b = Median(theirs);
  std::printf("%-5s %-34s %9.2f ms   %-34s %9.2f ms   ratio %.2f\n", what, subject, a, peer, b,
              a / b);
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults are 5000 patterns and 15 rounds. atoi turns text that is not a number into 0.
  const int patterns = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);

  // The temporary directory holds the runtime folder, the metabase file named by IVL_METABASE,
  // config.dat and plain.dat. The variables are set before the metabase is saved and the IIS
  // object is created.
  ivl::testing::TempDir dir;
  ::setenv("IVL_RUNTIME_DIR", (dir.path() / "run").c_str(), 1);
  ::setenv("IVL_METABASE", (dir.path() / "MetaBase.xml").c_str(), 1);
  {
    ivl::Metabase metabase;
    metabase.Ensure(ivl::mb::kMachinePath, ivl::mb::kComputerClass);
    // Site id "1" is the same id that config.AddSite gives the rule site below.
    ivl::MetabaseKey site = metabase.Create(ivl::mb::kWebServicePath, ivl::mb::kWebServiceClass)
                                .CreateChild("1", ivl::mb::kWebServerClass);
    site.Put(ivl::mb::kServerComment, "localhost");
    site.CreateChild(ivl::mb::kRootKey, ivl::mb::kWebVirtualDirClass)
        .Put(ivl::mb::kPath, dir.path().string());
    metabase.Save(dir.path() / "MetaBase.xml");
  }
  std::unique_ptr<ivl::TWebServers> servers;
  ivl::CreateIISObjct(servers, ivl::kWinSrv2003);
  ivl::SemaphoreHandle semaphore;
  // Without the shared config semaphore the run stops with status 1.
  if (!ivl::CreateSharedSemaphore(semaphore, ivl::kConfigFileSemaphore)) return 1;
  ivl::TAllSitesSecure config;
  ivl::TSiteSecure& site = config.AddSite("1", "");
  // Each pattern text is distinct, such as "pattern-0[a-z]+". The chained assignment sets URL,
  // QueryString and Enabled all to true.
  for (int i = 0; i < patterns; ++i) {
    ivl::TPatternFilter& entry = site.KeywordFilters.Add("pattern-" + std::to_string(i) + "[a-z]+");
    entry.URL = entry.QueryString = entry.Enabled = true;
  }
  ivl::ConfigEnvironment env;
  env.webServers = servers.get();
  env.allSitesSecure = &config;
  env.configSemaphore = semaphore.get();
  env.configFileName = (dir.path() / "config.dat").string();

  std::printf("rule editor, one site with %d keyword patterns, %d rounds each\n", patterns, rounds);
  BenchHost host;
  std::unique_ptr<ivl::gui::RuleEditorPage> page;
  // Building the page (which fills the lists) is timed apart from showing and painting it.
  const double made =
      Millis([&] { page = std::make_unique<ivl::gui::RuleEditorPage>(host, nullptr, env); });
  const double shown = Millis([&] {
    page->show();
    QApplication::processEvents();
  });
  std::printf(
      "first showing: page made (lists filled) %9.2f ms, window shown and painted %9.2f ms\n", made,
      shown);
  // The keyword list must hold the N patterns plus four more rows. Any other count ends the run
  // with status 1 before the rounds begin.
  if (page->ruleModel(ivl::RuleType::kKeyword)->rowCount() != patterns + 4) return 1;

  // Five columns match a rule row: the text with its check box, then the four Yes/No flags.
  QTreeWidget bare;
  bare.setColumnCount(5);
  bare.show();
  // The rows are fetched once, outside the loop, so the floor time covers only clearing and
  // filling the tree.
  const auto rows = page->editing().Rows(ivl::RuleType::kKeyword);
  std::vector<double> show, floor, save, plain;
  for (int r = 0; r < rounds; ++r) {
    show.push_back(Millis([&] {
      page->activatePage();
      QApplication::processEvents();
    }));
    floor.push_back(Millis([&] {
      // clear() deletes the previous round's items. The new ones are collected and added in one
      // call.
      bare.clear();
      QList<QTreeWidgetItem*> items;
      for (const ivl::RuleRow& row : rows) {
        auto* item = new QTreeWidgetItem;
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable |
                       Qt::ItemIsEditable);
        item->setText(0, QString::fromStdString(row.text));
        item->setCheckState(0, row.checked ? Qt::Checked : Qt::Unchecked);
        for (int c = 1; c <= 4; ++c)
          item->setText(c, row.flags[static_cast<size_t>(c - 1)] ? "Yes" : "No");
        items.append(item);
      }
      bare.addTopLevelItems(items);
      QApplication::processEvents();
    }));
    // Marks the editor modified before every save, so each round saves from the same modified
    // state.
    page->editing().MarkModified();
    save.push_back(Millis([&] {
      // A failed save aborts the run instead of recording a time for it.
      if (!page->editing().Save().Ok()) std::abort();
    }));
    // The plain save goes to plain.dat, so it never overwrites the editor's config.dat.
    plain.push_back(Millis([&] { config.SaveToFile((dir.path() / "plain.dat").string()); }));
  }
  Report("show", "page shown again (8 lists)", show, "bare tree, keyword rows only", floor);
  Report("save", "editor save (new file, sync, rename)", save, "plain truncate-and-write", plain);
  return 0;
}
