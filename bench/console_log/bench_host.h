// The main window's side of the log pages for the console benchmarks: the log page is the only
// page, and every question is answered with Yes.
#pragma once

#include <string>
#include <string_view>

#include "console/app/console_session.h"
#include "console/app/navigation.h"
#include "console/gui/base/message_box.h"
#include "console/gui/base/page.h"

namespace ivl {

class BenchHost final : public PageHost {
 public:
  explicit BenchHost(const std::string& programDir) : session_(programDir, 12) {}
  ConsoleSession& session() override { return session_; }
  int showMessageBox(const QString&, int, const QString&) override { return mrYes; }
  Page* ensurePage(std::string_view item) override {
    return item == kNbiLogList ? logPage : nullptr;
  }
  Page* existingPage(std::string_view item) const override {
    return item == kNbiLogList ? logPage : nullptr;
  }
  Page* logPage = nullptr;

 private:
  ConsoleSession session_;
};

}  // namespace ivl
