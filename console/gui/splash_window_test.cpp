// The splash: what it shows, that it is drawn before the start-up goes on, and that no start-up
// box opens under it.
#include "console/gui/splash_window.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include "console/gui/artwork.h"

namespace ivl {
namespace {

TEST(SplashWindow, ShowsThePictureTheDescriptionTheNoticeAndTheVersion) {
  SplashWindow splash;
  EXPECT_EQ(splash.size(), SplashPixmap().size());
  // Image1 is included so the picture label is also checked to sit inside the window.
  for (const char* name : {"Image1", "Label1", "Label2", "lblVersion", "Label3"}) {
    const auto* label = splash.findChild<QLabel*>(name);
    ASSERT_NE(label, nullptr) << name;
    EXPECT_TRUE(splash.rect().contains(label->geometry())) << name;
  }
  EXPECT_EQ(splash.findChild<QLabel*>("Label1")->size(), QSize(425, 65));
  EXPECT_TRUE(splash.legalNotice().contains("Copyright"));
  EXPECT_FALSE(splash.description().isEmpty());
  EXPECT_TRUE(splash.findChild<QLabel*>("Label2")->styleSheet().contains("bold"));
  EXPECT_TRUE(splash.versionLine().startsWith("Product Version: "));
  // The labels do not overlap one another.
  const QStringList names{"Label1", "Label2", "lblVersion", "Label3"};
  for (const QString& a : names) {
    for (const QString& b : names) {
      // Skipping a >= b compares each unordered pair once and never compares a label with itself.
      if (a >= b) continue;
      EXPECT_FALSE(splash.findChild<QLabel*>(a)->geometry().intersects(
          splash.findChild<QLabel*>(b)->geometry()))
          << a.toStdString() << " " << b.toStdString();
    }
  }
}

TEST(SplashWindow, IsOnTheScreenWhenShowPaintedReturns) {
  SplashWindow splash;
  splash.showPainted();
  ASSERT_NE(splash.windowHandle(), nullptr);
  EXPECT_TRUE(splash.windowHandle()->isExposed());
  // What the screen holds now, without a further turn of the event loop: the picture.
  const QImage screen = splash.screen()->grabWindow(0).toImage();
  const QImage picture = SplashPixmap().toImage();
  // The point must be away from every label so the pixel comes from the picture alone.
  const QPoint inPicture(60, 20);  // dark blue background, no label there
  ASSERT_TRUE(screen.rect().contains(splash.pos() + inPicture));
  EXPECT_EQ(QColor(screen.pixel(splash.pos() + inPicture)), QColor(picture.pixel(inPicture)));
}

class RecordingAsker final : public Asker {
 public:
  explicit RecordingAsker(const QWidget& splash) : splash_(splash) {}
  int ask(const QString&, int, const QString&) override {
    splashVisibleWhenAsked.push_back(splash_.isVisible());
    return mrOK;
  }
  std::vector<bool> splashVisibleWhenAsked;

 private:
  const QWidget& splash_;
};

TEST(SplashWindow, AStartUpBoxClosesTheSplashFirst) {
  SplashWindow splash;
  splash.show();
  auto inner = std::make_unique<RecordingAsker>(splash);
  // The reference is taken before ownership moves into the wrapper, so the recorded answers stay
  // readable.
  RecordingAsker& recorded = *inner;
  std::unique_ptr<Asker> asker = SplashWindow::askerClosingSplash(splash, std::move(inner));
  EXPECT_EQ(asker->ask("Application is Running", mbOK, {}), mrOK);
  EXPECT_EQ(asker->ask("Create Semaphore Error !", mbOK, {}), mrOK);
  // Both questions see the splash hidden; by the second call it is already closed, and the asker
  // does not reopen it.
  EXPECT_EQ(recorded.splashVisibleWhenAsked, (std::vector<bool>{false, false}));
  EXPECT_FALSE(splash.isVisible());
}

TEST(SplashWindow, TheAskerOutlivesTheSplash) {
  std::unique_ptr<Asker> asker;
  {
    auto splash = std::make_unique<SplashWindow>();
    splash->show();
    // The splash is destroyed at the end of this block, so the wrapper's pointer to it becomes
    // null before ask is called.
    asker = SplashWindow::askerClosingSplash(*splash, std::make_unique<UnattendedAsker>());
  }
  // With the splash gone, the question still reaches the inner asker, whose mrYes for a yes/no
  // question is returned.
  EXPECT_EQ(asker->ask("later", mbYes | mbNo, {}), mrYes);
}

}  // namespace
}  // namespace ivl
