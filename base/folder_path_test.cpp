// A folder holds itself and what lies below it, by whole components and byte for byte.
#include "base/folder_path.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace ivl {
namespace {

// One row: Name becomes the test's name, so it must be unique and usable as an identifier; Inside
// is the answer PathInFolder must give.
struct FolderCase {
  const char* name;
  const char* folder;
  const char* path;
  bool inside;
};

// gtest finds this by argument lookup and prints a row by its name, not as raw struct bytes.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class PathInFolderTest : public ::testing::TestWithParam<FolderCase> {};

// Sibling rows such as "/srv/www/pub-old" pass the prefix compare but fail the last test in
// InFolder: the byte after the prefix is '-', not '/', and the folder does not end in '/'.
TEST_P(PathInFolderTest, ComparesWholeComponents) {
  const FolderCase& c = GetParam();
  EXPECT_EQ(PathInFolder(c.folder, c.path), c.inside)
      << "folder \"" << c.folder << "\", path \"" << c.path << "\"";
}

// A folder with a trailing slash loses it in NormalFolderName, so it equals the path. At "/", a
// ".." finds Out empty and absolute, so nothing is removed. The root "/" ends in '/', so any
// absolute path matches. A relative and an absolute name never match, because the leading '/' is
// kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathInFolderTest,
    ::testing::Values(
        FolderCase{"TheFolderItself", "/srv/www/pub", "/srv/www/pub", true},
        FolderCase{"AFileBelow", "/srv/www/pub", "/srv/www/pub/a.htm", true},
        FolderCase{"DeepBelow", "/srv/www/pub", "/srv/www/pub/a/b/c.htm", true},
        FolderCase{"ASiblingThatBeginsWithItsName", "/srv/www/pub", "/srv/www/pub-old/a.htm",
                   false},
        FolderCase{"ASiblingFileThatBeginsWithItsName", "/srv/www/pub", "/srv/www/pub.htm", false},
        FolderCase{"ASiblingWithALongerName", "/site/sub", "/site/sub2/x.txt", false},
        FolderCase{"OtherCaseInTheLastComponent", "/site/sub", "/site/SUB/x.txt", false},
        FolderCase{"OtherCaseInAnEarlierComponent", "/srv/www/pub", "/SRV/www/pub/a", false},
        FolderCase{"TheParent", "/srv/www/pub", "/srv/www", false},
        FolderCase{"ThePathAboveWithASlash", "/srv/www/pub", "/srv/www/", false},
        FolderCase{"TheFolderWithATrailingSlash", "/srv/www/pub/", "/srv/www/pub", true},
        FolderCase{"BelowAFolderWithATrailingSlash", "/srv/www/pub/", "/srv/www/pub/a", true},
        FolderCase{"SiblingOfAFolderWithATrailingSlash", "/srv/www/pub/", "/srv/www/pub2", false},
        FolderCase{"DoubledSlashesInThePath", "/srv/www/pub", "/srv//www///pub//a", true},
        FolderCase{"DoubledSlashesInTheFolder", "//srv//www/pub", "/srv/www/pub/a", true},
        FolderCase{"DotComponentsInThePath", "/srv/www/pub", "/srv/./www/pub/./a", true},
        FolderCase{"ADotDotInThePathLiesNowhere", "/srv/www/pub", "/srv/www/pub/../pub/a", false},
        FolderCase{"ADotDotClimbingOutLiesNowhere", "/srv/www/pub", "/srv/www/pub/../../etc",
                   false},
        FolderCase{"ADotDotInTheFolderIsTakenAway", "/srv/www/x/../pub", "/srv/www/pub/a", true},
        FolderCase{"ADotDotAtTheRootStaysThere", "/../srv", "/srv/a", true},
        FolderCase{"ARelativeFolderClimbingAboveItsStart", "../srv", "../srv/a", false},
        FolderCase{"TheRootHoldsEveryAbsolutePath", "/", "/etc/passwd", true},
        FolderCase{"TheRootHoldsItself", "/", "/", true},
        FolderCase{"TheRootHoldsNoRelativePath", "/", "etc/passwd", false},
        FolderCase{"AnAbsoluteFolderHoldsNoRelativePath", "/srv/www", "srv/www/a", false},
        FolderCase{"ARelativeFolderHoldsNoAbsolutePath", "srv/www", "/srv/www/a", false},
        FolderCase{"ARelativeFolder", "site/sub", "site/sub/x.txt", true},
        FolderCase{"AnEmptyFolderHoldsNothing", "", "/srv/www", false},
        FolderCase{"AnEmptyFolderHoldsNoEmptyPath", "", "", false},
        FolderCase{"AnEmptyPath", "/srv/www", "", false},
        FolderCase{"BlanksAreNamesToo", "/srv/www", "/srv/www /a", false},
        FolderCase{"ABlankAtTheFolderEndIsKept", "/srv/www ", "/srv/www/a", false},
        FolderCase{"ABackslashIsNoSeparator", "/srv/www", "/srv/www\\a", false},
        FolderCase{"UpperCaseBytesOutsideAscii", "/srv/\xC3\xA9t\xC3\xA9",
                   "/srv/\xC3\x89T\xC3\x89/a", false},
        FolderCase{"TheSameBytesOutsideAscii", "/srv/\xC3\xA9t\xC3\xA9", "/srv/\xC3\xA9t\xC3\xA9/a",
                   true}),
    // Each case named after its row (base tests stand below the shared test support).
    [](const ::testing::TestParamInfo<FolderCase>& row) { return std::string(row.param.name); });

TEST(NormalPath, FoldsSlashesAndDotsAndRefusesDotDot) {
  // Out starts non-empty to show that NormalPathInto clears it first.
  std::string out = "left over";
  // Empty and "." components are skipped, and no '/' is written after the last component.
  EXPECT_TRUE(NormalPathInto("//srv/./www//a/", out));
  EXPECT_EQ(out, "/srv/www/a");
  EXPECT_TRUE(NormalPathInto("/", out));
  EXPECT_EQ(out, "/");
  EXPECT_TRUE(NormalPathInto("a//b/.", out));
  EXPECT_EQ(out, "a/b");
  // An empty path is not absolute and has no components, so Out stays empty.
  EXPECT_TRUE(NormalPathInto("", out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(NormalPathInto("/srv/../etc", out));
  EXPECT_EQ(NormalFolderName("/srv/www/../pub/"), "/srv/pub");
  // Out holds "a" with no '/', so the ".." clears it.
  EXPECT_EQ(NormalFolderName("a/.."), "");
  // The second ".." meets an empty, relative Out, which makes the result nothing.
  EXPECT_EQ(NormalFolderName("a/../.."), std::nullopt);
}

// The view copies nothing for a path in its form, and always gives what NormalPathInto gives.
TEST(NormalPath, TheViewAgreesWithTheCopy) {
  // The list mixes paths already in form, paths needing folding, and paths with "..".
  // "/.hidden/..x/x.." checks that dots count only as whole components.
  for (const std::string_view path :
       {"/srv/www/a.htm", "/", "", "a/b", "/srv//www", "/srv/www/", "/srv/./www", "/srv/.", "./a",
        ".", "/.hidden/..x/x..", "/srv/../etc", "..", "../a", "/a/..", "/a/.b/", "//"}) {
    std::string copy;
    std::string scratch;
    const bool normal = NormalPathInto(path, copy);
    const std::optional<std::string_view> view = NormalPathView(path, scratch);
    ASSERT_EQ(view.has_value(), normal) << path;
    if (!normal) continue;
    EXPECT_EQ(*view, copy) << path;
    // A path equal to its form passed IsNormalPath, so the view must point into the input rather
    // than into Scratch.
    if (copy == path) {
      EXPECT_EQ(view->data(), path.data()) << path;  // nothing copied
    }
  }
}

}  // namespace
}  // namespace ivl
