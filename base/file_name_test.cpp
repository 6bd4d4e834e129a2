/*
 * Checks that FolderPart and NamePart split a name at its last slash, for rooted, bare, empty and
 * doubled-slash names.
 */
#include "base/file_name.h"

#include <gtest/gtest.h>

namespace ivl {
namespace {

TEST(FileName, FolderPartKeepsItsLastSlash) {
  struct Case {
    std::string_view name;
    std::string_view folder;
  };
  const Case cases[] = {
      {"/opt/x/CV_VORNEX.so", "/opt/x/"},
      {"/CV_VORNEX.so", "/"},
      {"CV_VORNEX.so", ""},
      {"a/b/", "a/b/"},
      {"", ""},
      {"//x", "//"},
  };
  for (const Case& c : cases) EXPECT_EQ(FolderPart(c.name), c.folder) << c.name;
}

TEST(FileName, NamePartIsWhatFollowsTheFolder) {
  EXPECT_EQ(NamePart("/opt/x/CV_VORNEX.so"), "CV_VORNEX.so");
  EXPECT_EQ(NamePart("CV_VORNEX.so"), "CV_VORNEX.so");
  // A trailing slash makes the whole name folder.
  EXPECT_EQ(NamePart("a/b/"), "");
  EXPECT_EQ(NamePart(""), "");
}

}  // namespace
}  // namespace ivl
