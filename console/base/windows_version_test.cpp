/*
 * Checks how the version code follows the environment setting, and that the program folder is an
 * absolute path ending in '/'.
 */
#include "console/base/windows_version.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "console/base/program_dir.h"

namespace ivl {
namespace {

TEST(WindowsVersionTest, CodeComesFromTheSetting) {
  // Unset first so the default of 12 is tested independent of the caller's environment.
  unsetenv("IVL_WINDOWS_VERSION");
  EXPECT_EQ(GetWindowsVersion(), 12);
  struct Case {
    const char* setting;
    int code;
  };
  // Covers each known code, unknown numbers that map to 0, and malformed text or values above 255
  // that map to 12.
  for (const Case& c :
       {Case{"12", 12}, Case{"13", 13}, Case{"14", 14}, Case{"15", 15}, Case{"16", 16},
        Case{"0", 0}, Case{"5", 0}, Case{"17", 0}, Case{"255", 0}, Case{"256", 12}, Case{"", 12},
        Case{"abc", 12}, Case{"16 ", 12}, Case{"-16", 12}}) {
    setenv("IVL_WINDOWS_VERSION", c.setting, 1);
    EXPECT_EQ(GetWindowsVersion(), c.code) << '"' << c.setting << '"';
  }
  // Unset afterwards so later tests see the default.
  unsetenv("IVL_WINDOWS_VERSION");
}

TEST(ProgramDirTest, IsTheFolderOfThisProgram) {
  const std::string dir = ProgramFileDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(dir.front(), '/');
}

}  // namespace
}  // namespace ivl
