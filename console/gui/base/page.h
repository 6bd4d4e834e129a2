// The base of every page the main window hosts, and what a page may ask of the window.
//
// A page is made the first time its navigation item is opened and lives until the console ends;
// opening it again calls activatePage(). Pages reach the session's commands through host(), never
// the platform or the web-server model's objects directly.
#pragma once

#include <QString>
#include <QWidget>
#include <string_view>

namespace ivl {

class ConsoleSession;
class Page;

class PageHost {
 public:
  virtual ConsoleSession& session() = 0;
  // The console's message box (buttons: mbYes | mbNo | mbOK | mbCancel; result mrOK ...).
  virtual int showMessageBox(const QString& text, int buttons, const QString& caption = {}) = 0;
  // The page of a navigation item, made (not shown) when it does not exist yet; null for an
  // unknown item. The report and chart pages use it to read the log list's rows.
  virtual Page* ensurePage(std::string_view item) = 0;
  // The page when it exists, else null.
  virtual Page* existingPage(std::string_view item) const = 0;

 protected:
  ~PageHost() = default;
};

class Page : public QWidget {
  Q_OBJECT
 public:
  // The page list's size; pages lay themselves out for it.
  static constexpr int kWidth = 605;
  static constexpr int kHeight = 440;

  Page(PageHost& host, QWidget* parent);

  // Runs when a page that already exists is opened again.
  virtual void activatePage() {}

  // The close through the tray asks about unsaved work: the rule editor and the log list say
  // whether they hold any, and save it when the user agrees.
  virtual bool hasUnsavedChanges() const { return false; }
  virtual void saveUnsavedChanges() {}

  // The rule editor: the rule type selected (0 SQL injection ... 7 allowed folders, -1 none), which
  // picks the help topic, and the end of an in-place edit when the window is closed.
  virtual int selectedRuleType() const { return -1; }
  virtual void cancelInPlaceEdit() {}

 protected:
  PageHost& host() const { return host_; }
  ConsoleSession& session() const;
  int showMessageBox(const QString& text, int buttons, const QString& caption = {}) const {
    return host_.showMessageBox(text, buttons, caption);
  }
  // The stretched background of every page.
  void paintEvent(QPaintEvent* event) override;

 private:
  PageHost& host_;
};

}  // namespace ivl
