// The console's one message box: the button texts come from the console's text table, the buttons
// sit at fixed places, and the caption falls back to the application title. Every question goes
// through an Asker, so tests (and unattended runs) answer without a person.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace ivl {

// Buttons argument (bits) and results.
inline constexpr int mbYes = 1;
inline constexpr int mbNo = 2;
inline constexpr int mbOK = 4;
inline constexpr int mbCancel = 8;
inline constexpr int mrOK = 1;
inline constexpr int mrCancel = 2;
inline constexpr int mrYes = 6;
inline constexpr int mrNo = 7;

class MessageBoxDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 298;
  static constexpr int kClientHeight = 125;
  static constexpr int kButtonWidth = 60;

  explicit MessageBoxDialog(QWidget* parent = nullptr);

  // Sets caption, text, button captions and places the buttons; does not show.
  void prepare(const QString& text, int buttons, const QString& caption);
  // prepare, then modal; the result (mrCancel when closed by the frame).
  int ask(const QString& text, int buttons, const QString& caption);

  QPlainTextEdit* memo() const { return memo_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* yesButton() const { return yes_; }
  QPushButton* noButton() const { return no_; }
  QPushButton* cancelButton() const { return cancel_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QPlainTextEdit* memo_;
  QWidget* buttonPanel_;
  QPushButton* ok_;
  QPushButton* yes_;
  QPushButton* no_;
  QPushButton* cancel_;
};

// The caption the box shows: Caption unless it is blank after trimming, else the application title.
QString MessageBoxCaption(const QString& caption, const QString& applicationTitle);
// The lefts of Count buttons (0..4) 60 pixels wide on the 298-pixel panel: gap 30 for up to two
// buttons, 15 for more, centred, the start truncated toward zero.
std::vector<int> MessageBoxButtonLefts(int count);
// The same across a box of that client width.
std::vector<int> MessageBoxButtonLefts(int count, int clientWidth);

class Asker {
 public:
  virtual ~Asker() = default;
  virtual int ask(const QString& text, int buttons, const QString& caption) = 0;
};

// Shows the message box modally.
class DialogAsker final : public Asker {
 public:
  int ask(const QString& text, int buttons, const QString& caption) override;

 private:
  std::unique_ptr<MessageBoxDialog> dialog_;
};

// Answers without showing anything: writes the text to standard error and takes the first of the
// buttons in the order OK, Yes, No, Cancel (a console started with IVL_CONSOLE_UNATTENDED=1).
class UnattendedAsker final : public Asker {
 public:
  int ask(const QString& text, int buttons, const QString& caption) override;
};

// DialogAsker, or UnattendedAsker when IVL_CONSOLE_UNATTENDED is set to 1.
std::unique_ptr<Asker> MakeDefaultAsker();

}  // namespace ivl
