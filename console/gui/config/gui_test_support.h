// For the pages' tests: the console's texts, a window for the pages whose message box answers
// from a script, and answers for the pages' own modal dialogs, given from the event loop the
// dialog runs.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "console/gui/base/message_box.h"
#include "console/gui/base/page.h"
#include "console/texts/lang_ivlcc.h"

namespace ivl::gui::test {

#ifdef IVL_CONSOLE_LANGUAGE_DIR
// The console's English texts, read once per test program.
inline void LoadEnglishTexts() {
  static const bool loaded = [] {
    TMultiLangIVLCC texts;
    const std::string dir = IVL_CONSOLE_LANGUAGE_DIR;
    texts.LoadLangMap(dir + "LangMap.xml");
    texts.LoadLangFile(dir + texts.GetLangFileName(texts.DefaultLang()));
    return true;
  }();
  (void)loaded;
}
#endif

// The window a page lives in, for tests: the console's message box records the text and
// answers from a script (then with its first button: OK, Yes, No, Cancel). Without a session,
// pages get their objects directly and must not ask for it.
class TestHost final : public PageHost {
 public:
  explicit TestHost(ConsoleSession* session = nullptr) : session_(session) {}
  ConsoleSession& session() override {
    if (session_ == nullptr) std::abort();
    return *session_;
  }
  int showMessageBox(const QString& text, int buttons, const QString& /*caption*/) override {
    messages.push_back(text.toStdString());
    if (!answers.empty()) {
      const int answer = answers.front();
      answers.pop_front();
      return answer;
    }
    if ((buttons & mbOK) != 0) return mrOK;
    if ((buttons & mbYes) != 0) return mrYes;
    if ((buttons & mbNo) != 0) return mrNo;
    return mrCancel;
  }
  Page* ensurePage(std::string_view /*item*/) override { return nullptr; }
  Page* existingPage(std::string_view /*item*/) const override { return nullptr; }

  std::vector<std::string> messages;
  std::deque<int> answers;

 private:
  ConsoleSession* session_;
};

class DialogScript {
 public:
  using Answer = std::function<void(QWidget* dialog)>;

  // The newest script answers; an older one waits until the newer one is gone.
  DialogScript() : previous_(Current()) {
    Current() = this;
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (Current() == this) Poll();
    });
    timer_.start(5);
  }
  ~DialogScript() { Current() = previous_; }
  DialogScript(const DialogScript&) = delete;
  DialogScript& operator=(const DialogScript&) = delete;
  // The next dialog that opens gets this answer.
  DialogScript& Then(Answer answer) {
    answers_.push_back(std::move(answer));
    return *this;
  }
  // Answers for a dialog: click its child button of that object name.
  DialogScript& ThenClick(const char* buttonName) {
    return Then([name = QString::fromLatin1(buttonName)](QWidget* dialog) {
      if (auto* button = dialog->findChild<QAbstractButton*>(name)) button->click();
    });
  }

  bool Done() const { return answers_.empty(); }
  // Object names of every dialog answered.
  const std::vector<std::string>& Dialogs() const { return dialogs_; }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible() || modal == handled_) return;
    handled_ = modal;
    dialogs_.push_back(modal->objectName().toStdString());
    if (answers_.empty()) {
      // An unexpected dialog: close it so the test goes on and fails on its checks.
      QTimer::singleShot(0, modal, [modal] { modal->close(); });
      return;
    }
    Answer answer = std::move(answers_.front());
    answers_.pop_front();
    answer(modal);
  }

  static DialogScript*& Current() {
    static DialogScript* current = nullptr;
    return current;
  }

  DialogScript* previous_;
  QTimer timer_;
  std::deque<Answer> answers_;
  QPointer<QWidget> handled_;
  std::vector<std::string> dialogs_;
};

}  // namespace ivl::gui::test
