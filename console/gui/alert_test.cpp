// The alert channel end to end: real clients on the channel, the popups on the window thread.
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "console/gui/alert_channel.h"
#include "console/gui/alert_popup.h"
#include "console/gui/testing/gui_test_support.h"
#include "console/gui/update_status_page.h"
#include "console/texts/lang_ivlcc.h"
#include "core/ipc/pipe_client.h"

namespace ivl {
namespace {

// Each test opens a window with the base fixture's Open and then sends to the popup pipe as a
// separate client, just as a filter process would.
class AlertTest : public testing::ConsoleWindowFixture {
 protected:
  // Waits up to ten seconds for the channel to listen, so the first Send cannot find no pipe; a
  // failed wait is recorded and the window is still returned.
  MainWindow& OpenListening() {
    MainWindow& window = Open();
    EXPECT_TRUE(window.alertChannel()->waitListening(10000));
    return window;
  }
  // Returns whether SendPipeMessage delivered the one message; the flood test retries on false.
  static bool Send(const std::string& message) { return SendPipeMessage(kPopupPipeName, message); }
  // The popups of the window that Open stored in window_; it is valid only after the window is
  // open.
  AlertPopups& Popups() { return *window_->alertPopups(); }
};

// An alert is MSNPOPUP followed by a type code and a blank. The popup text is the alert text, a
// blank and that code's type text; here C07 gives the SQL type, in a 200×140 window.
TEST_F(AlertTest, AlertShowsThePopupWithTheTypeText) {
  OpenListening();
  ASSERT_TRUE(Send("MSNPOPUP C07 "));
  // QTRY keeps running events while it waits, so the window thread can make the popup from the
  // channel's message.
  QTRY_COMPARE_WITH_TIMEOUT(Popups().shown(), 1, 10000);
  const AlertPopup* popup = Popups().visible().at(0);
  EXPECT_EQ(popup->text().toStdString(),
            ivlcc::LID_MsnPopUpText + " " + ivlcc::LID_IVL_FILTER_TYPE_STR_SQL);
  EXPECT_EQ(popup->title(), "Ironveil (IIS Edition)");
  EXPECT_EQ(popup->size(), QSize(200, 140));
}

// The alert does not say whether the site blocked the request or only monitored it (then it
// was served): both shipped languages say the attack was detected, which holds either way.
TEST_F(AlertTest, TheShippedTextsSayTheAttackWasDetectedNotThatItWasBlocked) {
  struct Case {
    const char* language;
    std::string text;
  };
  for (const Case& c :
       {Case{"English", "Attack detected: Keyword"},
        Case{"Chinese", "\u5075\u6e2c\u5230\u653b\u64ca\uff1a \u95dc\u9375\u5b57"}}) {
    // Each pass writes a language map whose default is the language under test, and resets the
    // texts so they are read again from that map when the window opens.
    folder_.Write(
        "Language/LangMap.xml",
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LangMap><DefaultLang>") +
            c.language +
            "</DefaultLang><Lang FileName=\"Console_English.xml\">English</Lang>"
            "<Lang FileName=\"Console_Chinese.xml\">Chinese</Lang></LangMap>\n");
    ivlcc::ResetTexts();
    OpenListening();
    // C04 is the keyword type, so the English text ends in Keyword.
    ASSERT_TRUE(Send("MSNPOPUP C04 "));
    QTRY_COMPARE_WITH_TIMEOUT(Popups().shown(), 1, 10000);
    EXPECT_EQ(Popups().visible().at(0)->text().toStdString(), c.text) << c.language;
  }
}

TEST_F(AlertTest, AlertWithoutTheTrailingBlankShowsTheTextAndABlankOnly) {
  OpenListening();
  // Without the blank after the code no type text is appended, and only the blank after the alert
  // text remains.
  ASSERT_TRUE(Send("MSNPOPUP C07"));
  QTRY_COMPARE_WITH_TIMEOUT(Popups().shown(), 1, 10000);
  EXPECT_EQ(Popups().visible().at(0)->text().toStdString(), ivlcc::LID_MsnPopUpText + " ");
}

TEST_F(AlertTest, LastUpdateInAnyCaseReachesAnOpenStatusPage) {
  MainWindow& window = OpenListening();
  // A last-update message with no status page open is dropped and not kept; the empty label at the
  // next check shows this.
  ASSERT_TRUE(Send(":LASTUPDATEDTTM 39876 0.75"));  // no status page yet: nothing happens
  QTest::qWait(200);
  EXPECT_EQ(window.existingPage(kNbiUpdateStatus), nullptr);
  window.action("miUpdateStatus")->trigger();
  auto* page = dynamic_cast<UpdateStatusPage*>(window.existingPage(kNbiUpdateStatus));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->lastUpdateText(), "");
  // The command word matches in any letter case.
  ASSERT_TRUE(Send(":lastupdatedttm 39876 0.75"));
  // The second number is the fraction of the day: 0.75 of 24 hours gives the 18:00:00 in the
  // label.
  QTRY_COMPARE_WITH_TIMEOUT(page->lastUpdateText(), QString("2009-03-04 18:00:00"), 10000);
  // A message with one word too few, or a date that is not a number, leaves the label as it was.
  // The 200 ms wait lets the channel handle both before the check.
  ASSERT_TRUE(Send(":LastUpdateDttm 39876"));  // too few words: the label stays
  ASSERT_TRUE(Send(":LastUpdateDttm x 0.5"));
  QTest::qWait(200);
  EXPECT_EQ(page->lastUpdateText(), "2009-03-04 18:00:00");
  // None of these status messages opened a popup.
  EXPECT_EQ(Popups().shown(), 0);
}

TEST_F(AlertTest, TwoAlertsAtOnceGiveTwoCascadingPopups) {
  OpenListening();
  std::atomic<int> sent{0};
  std::thread a([&] { sent += Send("MSNPOPUP C04 ") ? 1 : 0; });
  std::thread b([&] { sent += Send("MSNPOPUP C05 ") ? 1 : 0; });
  a.join();
  b.join();
  ASSERT_EQ(sent.load(), 2);
  QTRY_COMPARE_WITH_TIMEOUT(Popups().shown(), 2, 10000);
  // Positions are read after the slide-in ends, when each popup stands at its own place.
  QTest::qWait(400);  // the slide ends
  const std::vector<AlertPopup*> popups = Popups().visible();
  ASSERT_EQ(popups.size(), 2u);
  EXPECT_EQ(popups[0]->x(), popups[1]->x());
  // Two popups share the same x, and their y values differ by exactly one popup height.
  EXPECT_EQ(std::abs(popups[0]->y() - popups[1]->y()), AlertPopup::kHeight);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // Place 0 puts the popup's bottom-right pixel on the area's last pixel: right() + 1 is the right
  // edge, minus the 200-pixel width.
  EXPECT_EQ(AlertPopups::placeOf(0), QPoint(area.right() + 1 - 200, area.bottom() + 1 - 140));
}

TEST_F(AlertTest, PopupsCloseThemselvesAndTheQueueMovesOn) {
  OpenListening();
  // With a 100 ms timeout, the popups close by themselves quickly enough for the queue to drain
  // within the wait.
  Popups().setTimeout(100);
  const int places = AlertPopups::places();
  for (int i = 0; i < places + 3; ++i) Popups().show("t", QString::number(i));
  EXPECT_EQ(Popups().visibleCount(), places);
  // Every place is taken, so the three extra popups wait in the queue and move up as places free.
  EXPECT_EQ(Popups().queued(), 3);
  QTRY_COMPARE_WITH_TIMEOUT(Popups().visibleCount(), 0, 10000);
  EXPECT_EQ(Popups().shown(), places + 3);
  EXPECT_EQ(Popups().accounted(), places + 3);
}

TEST_F(AlertTest, ABurstOfOneAttackIsOnePopupCountingEveryAlert) {
  OpenListening();
  // Twenty identical alerts merge into one popup that counts them, so nothing is queued and every
  // alert is accounted for.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(Send("MSNPOPUP C04 "));
  QTRY_COMPARE_WITH_TIMEOUT(Popups().received(), 20, 10000);
  ASSERT_EQ(Popups().visibleCount(), 1);
  EXPECT_EQ(Popups().queued(), 0);
  const AlertPopup* popup = Popups().visible().at(0);
  EXPECT_EQ(popup->count(), 20);
  EXPECT_EQ(popup->countText(), QString::fromUtf8("\u00d7 20"));
  EXPECT_EQ(popup->text().toStdString(),
            ivlcc::LID_MsnPopUpText + " " + ivlcc::LID_IVL_FILTER_TYPE_STR_KW);
  EXPECT_EQ(Popups().accounted(), 20);
}

TEST_F(AlertTest, ABurstOfEveryAttackTypeIsShownAtOnce) {
  OpenListening();
  ASSERT_GE(AlertPopups::places(), 8);
  // Codes C01 to C08 are sent in turn, five times each.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(Send("MSNPOPUP C0" + std::to_string(1 + i % 8) + " "));
  QTRY_COMPARE_WITH_TIMEOUT(Popups().received(), 40, 10000);
  // Eight codes, some without a type text of their own: no popup waits for a place.
  EXPECT_EQ(Popups().queued(), 0);
  EXPECT_EQ(Popups().accounted(), 40);
  std::set<std::pair<int, int>> places;
  // If the set of positions is as large as the number of visible popups, no two popups share a
  // place.
  for (const AlertPopup* popup : Popups().visible()) places.insert({popup->x(), popup->y()});
  EXPECT_EQ(static_cast<int>(places.size()), Popups().visibleCount());
}

TEST_F(AlertTest, ARepeatKeepsThePopupAndAClickClosesIt) {
  OpenListening();
  Popups().show("t", "same");
  AlertPopup* popup = Popups().visible().at(0);
  EXPECT_EQ(popup->countText(), "");
  // A repeat of a shown text raises that popup's count, while a different text opens a second
  // popup.
  Popups().show("t", "same");
  Popups().show("t", "other");
  ASSERT_EQ(Popups().visibleCount(), 2);
  EXPECT_EQ(popup->count(), 2);
  // The click closes only the clicked popup; accounted still counts all three alerts, the merged
  // repeat included.
  QTest::mouseClick(popup, Qt::LeftButton);
  EXPECT_EQ(Popups().visibleCount(), 1);
  EXPECT_EQ(Popups().visible().at(0)->text(), "other");
  EXPECT_EQ(Popups().accounted(), 3);
}

TEST_F(AlertTest, AlertsWaitingForAPlaceAreCountedToo) {
  OpenListening();
  const int places = AlertPopups::places();
  for (int i = 0; i < places; ++i) Popups().show("t", QString::number(i));
  Popups().show("t", "late");
  Popups().show("t", "late");
  // The repeat of "late" merges into the queued entry and the repeat of "0" into the visible one,
  // so the queue holds one entry.
  Popups().show("t", "0");
  EXPECT_EQ(Popups().queued(), 1);
  EXPECT_EQ(Popups().visible().at(0)->count(), 2);
  // Closing a popup frees its place, and the queued "late" takes it with its count of 2 kept.
  QTest::mouseClick(Popups().visible().at(1), Qt::LeftButton);
  EXPECT_EQ(Popups().queued(), 0);
  const AlertPopup* late = Popups().visible().back();
  EXPECT_EQ(late->text(), "late");
  EXPECT_EQ(late->count(), 2);
  EXPECT_EQ(Popups().received(), places + 3);
  EXPECT_EQ(Popups().accounted(), places + 3);
}

TEST_F(AlertTest, PopupColoursAreTheStoredValuesReadAsBgr) {
  EXPECT_EQ(AlertPopup::gradientFrom(), QColor(0x81, 0x81, 0x81));  // 8487297
  EXPECT_EQ(AlertPopup::gradientTo(), QColor(0xC0, 0xC0, 0xC0));    // silver
  AlertPopup popup("title", "text", 5000);
  const QImage image = popup.grab().toImage();
  // Row 1 has the gradient's start colour; row 138, near the bottom, is close to the lighter end
  // colour.
  EXPECT_NEAR(QColor(image.pixel(100, 1)).red(), 0x81, 2);
  EXPECT_GT(QColor(image.pixel(100, 138)).red(), 0xB0);
}

TEST_F(AlertTest, AThousandAlertsInOneSecondKeepTheConsoleResponsive) {
  MainWindow& window = OpenListening();
  // Four senders, 250 alerts each, about one a millisecond together; a sender finding the channel
  // busy tries again at once, as many filter processes would keep the channel full.
  std::atomic<int> sent{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        const std::string alert = "MSNPOPUP C0" + std::to_string(1 + i % 7) + " ";
        // Up to 2000 tries, 200 µs apart, for each alert; sent counts each alert either way, so
        // only received shows that every alert arrived.
        for (int attempt = 0; attempt < 2000 && !Send(alert); ++attempt)
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++sent;
        // Each sender waits 4 ms between alerts, so four senders together send about one alert a
        // millisecond.
        std::this_thread::sleep_for(std::chrono::microseconds(4000));
      }
    });
  // The window thread keeps running events while the flood comes in.
  int ticks = 0;
  // A 5 ms timer on the window thread; a tick count above zero shows that its event loop ran
  // timers during the test.
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(5);
  for (auto& sender : senders) sender.join();
  QTRY_COMPARE_WITH_TIMEOUT(Popups().received(), 1000, 60000);
  EXPECT_GT(ticks, 0);
  EXPECT_EQ(Popups().accounted(), 1000);
  // Only codes C01 to C07 are sent, and repeats of a type merge, so no more than seven popups are
  // visible.
  EXPECT_LE(Popups().visibleCount(), 7);  // one popup per attack type
  EXPECT_EQ(Popups().queued(), 0);
  window.action("miUpdateStatus")->trigger();  // still answers
  EXPECT_EQ(window.currentItem(), "nbiUpdateStatus");
  // Resetting window_ destroys the window and its channel inside the test body rather than in the
  // fixture's teardown.
  window_.reset();  // and ends without waiting for anything
}

// A client keeps sending and ignores the results while the window is destroyed; the test passes
// when both the destruction and the sender's loop return.
TEST_F(AlertTest, WindowEndsWhileClientsKeepSending) {
  OpenListening();
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    while (!stop) Send("MSNPOPUP C04 ");
  });
  QTest::qWait(100);
  // The window is destroyed before the sender is told to stop, so messages are still arriving as
  // the channel closes.
  window_.reset();
  stop = true;
  sender.join();
  SUCCEED();
}

}  // namespace
}  // namespace ivl
