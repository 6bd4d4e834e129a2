// Main of the console's Qt test programs: offscreen unless a platform is chosen, one QApplication
// for the whole run, then every GoogleTest test on the window thread.
#include <stdlib.h>

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
