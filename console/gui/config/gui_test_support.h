// For the pages' tests: answering the modal dialogs a click opens, in order, from the event
// loop that the dialog runs; and what the message boxes said.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace ivl::gui::test {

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
  // Answers for a message box: the button of that role.
  DialogScript& ThenPress(QMessageBox::StandardButton button) {
    return Then([button](QWidget* dialog) {
      if (auto* box = qobject_cast<QMessageBox*>(dialog)) box->button(button)->click();
    });
  }
  // Answers for a dialog: click its child button of that object name.
  DialogScript& ThenClick(const char* buttonName) {
    return Then([name = QString::fromLatin1(buttonName)](QWidget* dialog) {
      if (auto* button = dialog->findChild<QAbstractButton*>(name)) button->click();
    });
  }

  bool Done() const { return answers_.empty(); }
  // Every message box text seen, in order.
  const std::vector<std::string>& Messages() const { return messages_; }
  // Object names of every dialog answered.
  const std::vector<std::string>& Dialogs() const { return dialogs_; }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible() || modal == handled_) return;
    handled_ = modal;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) messages_.push_back(box->text().toStdString());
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
  std::vector<std::string> messages_;
  std::vector<std::string> dialogs_;
};

}  // namespace ivl::gui::test
