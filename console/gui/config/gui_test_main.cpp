// The pages' tests: an offscreen application (unless a platform is named), the console's
// English texts, then the tests.
#include <gtest/gtest.h>

#include <QApplication>

#include "console/texts/lang_ivlcc.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(QStringLiteral("Ironveil"));
  ::testing::InitGoogleTest(&argc, argv);
  ivl::TMultiLangIVLCC texts;
  const std::string dir = IVL_CONSOLE_LANGUAGE_DIR;
  texts.LoadLangMap(dir + "LangMap.xml");
  texts.LoadLangFile(dir + texts.GetLangFileName(texts.DefaultLang()));
  return RUN_ALL_TESTS();
}
