/*
 * Checks the path helpers on edge cases: empty input, a prefix found mid-string, a name with no
 * folder, and that the running module's own name is absolute.
 */
#include "filter/module_path.h"

#include <gtest/gtest.h>

namespace ivl {
namespace {

TEST(ModulePath, StripLongPathPrefix) {
  EXPECT_EQ(StripLongPathPrefix("\\\\?\\C:\\X\\"), "C:\\X\\");
  EXPECT_EQ(StripLongPathPrefix("C:\\X\\"), "C:\\X\\");
  EXPECT_EQ(StripLongPathPrefix("ab\\\\?\\cd\\\\?\\ef"), "cd\\\\?\\ef");  // first occurrence
  EXPECT_EQ(StripLongPathPrefix(""), "");
}

TEST(ModulePath, AddTrailingBackslash) {
  EXPECT_EQ(AddTrailingBackslash("/opt/x"), "/opt/x/");
  EXPECT_EQ(AddTrailingBackslash("/opt/x/"), "/opt/x/");
  EXPECT_EQ(AddTrailingBackslash(""), "");
}

TEST(ModulePath, ExtractFilePath) {
  EXPECT_EQ(ExtractFilePath("/opt/x/CV_VORNEX.so"), "/opt/x/");
  EXPECT_EQ(ExtractFilePath("/CV_VORNEX.so"), "/");
  EXPECT_EQ(ExtractFilePath("CV_VORNEX.so"), "");
}

// Relies on dladdr finding this code and realpath resolving its name. A relative dli_fname that
// realpath could not resolve would fail the second check.
TEST(ModulePath, ThisModuleIsAnAbsoluteFile) {
  const std::string name = GetModuleFileNameStr();
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(name.front(), '/');
}

}  // namespace
}  // namespace ivl
