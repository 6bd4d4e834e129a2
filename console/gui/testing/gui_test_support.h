// For the console's window tests: a program folder of the test's own (language files, Help,
// metabase, runtime folder), a message box that answers from a script, and a main window on it.
#pragma once

#include <stdlib.h>

#include <QApplication>
#include <QString>
#include <QUrl>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/app/console_session.h"
#include "console/gui/base/message_box.h"
#include "console/gui/main_window.h"
#include "platform/ipc/test_support.h"
#include "tests/support/temp_dir.h"

namespace ivl::testing {

struct AskedQuestion {
  QString text;
  int buttons = 0;
  QString caption;
};

// Records every question; answers from the script, or with the first button (OK, Yes, No,
// Cancel) once the script is used up.
class ScriptedAsker final : public Asker {
 public:
  struct Log {
    std::vector<AskedQuestion> asked;
    std::deque<int> answers;
  };
  explicit ScriptedAsker(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  int ask(const QString& text, int buttons, const QString& caption) override {
    log_->asked.push_back({text, buttons, caption});
    if (!log_->answers.empty()) {
      const int answer = log_->answers.front();
      log_->answers.pop_front();
      return answer;
    }
    if (buttons & mbOK) return mrOK;
    if (buttons & mbYes) return mrYes;
    if (buttons & mbNo) return mrNo;
    return mrCancel;
  }

 private:
  std::shared_ptr<Log> log_;
};

inline std::string SiteKey(int id, const std::string& comment, bool withFilter) {
  std::string key = "<Key Name=\"" + std::to_string(id) +
                    "\" Class=\"IIsWebServer\"><Property Name=\"ServerComment\" Value=\"" +
                    comment + "\"/>";
  key += "<Key Name=\"ROOT\" Class=\"IIsWebVirtualDir\"><Property Name=\"Path\" Value=\"/srv/site" +
         std::to_string(id) + "\"/></Key>";
  if (withFilter)
    key +=
        "<Key Name=\"Filters\" Class=\"IIsFilters\"><Property Name=\"FilterLoadOrder\" "
        "Value=\"CV_VORNEX\"/>"
        "<Key Name=\"CV_VORNEX\" Class=\"IIsFilter\"><Property Name=\"FilterPath\" "
        "Value=\"/opt/CV_VORNEX.so\"/></Key></Key>";
  return key + "</Key>";
}

// A program folder with the console's language files, a metabase of its own (IVL_METABASE), a
// runtime folder of its own (IVL_RUNTIME_DIR) and IVL_CONSOLE_PROGRAM_DIR pointing at it.
class ConsoleFolder {
 public:
  ConsoleFolder() {
    program_ = dir_.path() / "program";
    std::filesystem::create_directories(program_);
    std::filesystem::copy(IVL_CONSOLE_LANGUAGE_DIR, program_ / "Language",
                          std::filesystem::copy_options::recursive);
    metabase_ = (dir_.path() / "MetaBase.xml").string();
    setenv("IVL_METABASE", metabase_.c_str(), 1);
    setenv("IVL_CONSOLE_PROGRAM_DIR", program_.c_str(), 1);
    WriteSites({{1, "Default Web Site", true}, {2, "Shop", false}, {3, "Intranet", false}});
  }
  ~ConsoleFolder() {
    unsetenv("IVL_METABASE");
    unsetenv("IVL_CONSOLE_PROGRAM_DIR");
  }
  ConsoleFolder(const ConsoleFolder&) = delete;
  ConsoleFolder& operator=(const ConsoleFolder&) = delete;

  struct Site {
    int id;
    std::string comment;
    bool withFilter;
  };
  void WriteSites(const std::vector<Site>& sites) const {
    std::string keys;
    for (const Site& site : sites) keys += SiteKey(site.id, site.comment, site.withFilter);
    std::ofstream(metabase_)
        << "<?xml version=\"1.0\"?>\n<MetaBase><Key Name=\"LM\" Class=\"IIsComputer\">"
           "<Key Name=\"W3SVC\" Class=\"IIsWebService\">"
        << keys << "</Key></Key></MetaBase>\n";
  }
  // Writes Name below the program folder.
  void Write(const std::string& name, const std::string& content) const {
    const auto file = program_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }
  void Remove(const std::string& name) const { std::filesystem::remove_all(program_ / name); }

  std::string ProgramDir() const { return program_.string() + "/"; }
  const std::string& Metabase() const { return metabase_; }
  const std::filesystem::path& Root() const { return dir_.path(); }

 private:
  TempDir dir_;
  TempRuntimeDir runtime_;
  std::filesystem::path program_;
  std::string metabase_;
};

// A session and main window on a ConsoleFolder, with scripted questions and recorded URLs.
class ConsoleWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override { QApplication::setApplicationName(kApplicationTitle); }
  void TearDown() override {
    window_.reset();
    session_.reset();
  }

  // Makes the session and window and runs the window's creation.
  MainWindow& Open(bool trayAvailable = true, std::function<void(PageRegistry&)> extraPages = {}) {
    window_.reset();  // a test may open a second time: the window goes before its session
    session_ = std::make_unique<ConsoleSession>(folder_.ProgramDir(), windowsVersion_);
    session_->CreateSemaphores();
    session_->LoadOptions();
    MainWindow::Options options;
    options.asker = std::make_unique<ScriptedAsker>(questions_);
    options.openUrl = [this](const QUrl& url) {
      opened_.push_back(url);
      return true;
    };
    options.trayAvailable = trayAvailable;
    options.extraPages = std::move(extraPages);
    window_ = std::make_unique<MainWindow>(*session_, std::move(options));
    window_->initialize();
    window_->show();
    return *window_;
  }

  ConsoleFolder folder_;
  std::shared_ptr<ScriptedAsker::Log> questions_ = std::make_shared<ScriptedAsker::Log>();
  uint8_t windowsVersion_ = 12;  // the web server's query layer: 16 IIS 7 (WMI), else IIS 6 (ADSI)
  std::vector<QUrl> opened_;
  std::unique_ptr<ConsoleSession> session_;
  std::unique_ptr<MainWindow> window_;
};

}  // namespace ivl::testing
