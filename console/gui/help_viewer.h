// The console's help viewer: one window titled "Ironveil Help" showing the pages of the Help
// folder. The main window keeps one and shows every topic in it, so F1 pressed again and again
// opens no second viewer.
#pragma once

#include <QUrl>
#include <QWidget>

class QTextBrowser;

namespace ivl {

class HelpViewer : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* kTitle = "Ironveil Help";

  explicit HelpViewer(QWidget* parent = nullptr);
  // Shows Page (a local file) and brings the viewer up, restored when it was minimised.
  void open(const QUrl& page);
  QUrl source() const;
  QTextBrowser* browser() const { return browser_; }

 private:
  QTextBrowser* browser_;
};

}  // namespace ivl
