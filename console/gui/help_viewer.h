// The console's help viewer: one window titled "Ironveil Help" showing the pages of the Help
// folder. The main window keeps one and shows every topic in it, so F1 pressed again and again
// opens no second viewer.
#pragma once

#include <QSize>
#include <QUrl>
#include <QWidget>

class QTextBrowser;

namespace ivl {

class HelpViewer : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* kTitle = "Ironveil Help";
  static constexpr QSize kPreferredSize{760, 560};

  explicit HelpViewer(QWidget* parent = nullptr);
  // Shows Page (a local file) and brings the viewer up, restored when it was minimised.
  void open(const QUrl& page);
  QUrl source() const;
  QTextBrowser* browser() const { return browser_; }

 private:
  // The first showing: over the main window, and wholly on its screen.
  void placeOnScreen();

  QTextBrowser* browser_;
  bool placed_ = false;
};

}  // namespace ivl
