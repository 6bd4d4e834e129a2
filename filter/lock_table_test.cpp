// The packed lock-folder search decides as the folder list's own search does: the deepest folder
// that holds the path, by whole components and byte for byte.
#include "filter/lock_table.h"

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/folder_path.h"
#include "tests/support/case_name.h"

namespace ivl {
namespace {

// One row of the table. Folders are added in the order listed, because that order decides between
// folders with the same normalized name.
struct LockCase {
  const char* name;
  std::vector<std::pair<const char*, bool>> folders;  // name, enabled
  const char* path;
  bool admitted;
};

// googletest finds this PrintTo through the argument's namespace, so a failing parameterized check
// prints only the case name.
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class LockTableTest : public ::testing::TestWithParam<LockCase> {};

// Three answers must match the expected one: the table on the raw path, the keys on a path
// normalized beforehand, and the folder list's own FindLockFolder.
TEST_P(LockTableTest, DecidesAsTheFolderList) {
  const LockCase& c = GetParam();
  TLockFolders folders;
  for (const auto& [name, enabled] : c.folders) folders.Add(name).Enabled = enabled;
  const TLockTable table(folders);
  EXPECT_EQ(table.Admits(c.path), c.admitted);
  std::string normal;
  // When NormalPathInto fails, && never asks the keys and the answer counts as false.
  EXPECT_EQ(NormalPathInto(c.path, normal) && table.Keys().AdmitsNormal(normal), c.admitted);
  // FindLockFolder returns null when no folder holds the path, and that counts as not admitted.
  const TLockFolder* best = folders.FindLockFolder(c.path);
  EXPECT_EQ(best != nullptr && best->Enabled, c.admitted) << "(the list's own search)";
}

// The cases trace AdmitsNormal's loop. In TheFirstOfTheSameFolderWins both names are expected to
// compare as /srv/www, and the second, being of equal length, does not pass the strict
// greater-than, so the disabled first one decides. In TheOrderDoesNotMatter, /srv/www/public is
// longer than /srv/www wherever it stands, so it decides. AnEmptyNameHoldsNothing relies on the
// constructor skipping an empty name.
INSTANTIATE_TEST_SUITE_P(
    Cases, LockTableTest,
    ::testing::Values(
        LockCase{"NoFolders", {}, "/srv/www/a.htm", false},
        LockCase{"AFileBelow", {{"/srv/www", true}}, "/srv/www/a.htm", true},
        LockCase{"TheFolderItself", {{"/srv/www", true}}, "/srv/www", true},
        LockCase{"ASiblingWithItsNameInFront", {{"/srv/www", true}}, "/srv/www-old/a.htm", false},
        LockCase{"ASiblingWithALongerName", {{"/site/sub", true}}, "/site/sub2/x.txt", false},
        LockCase{"AnotherCase", {{"/site/sub", true}}, "/site/SUB/x.txt", false},
        LockCase{"AnUpperCasedName", {{"/SITE/SUB", true}}, "/site/sub/x.txt", false},
        LockCase{"AnotherFolder", {{"/srv/www", true}}, "/srv/other/a.htm", false},
        LockCase{"APathAboveTheFolder", {{"/srv/www/deep", true}}, "/srv/www", false},
        LockCase{"ADisabledFolder", {{"/srv/www", false}}, "/srv/www/a.htm", false},
        LockCase{"ADeeperDisabledOneWins",
                 {{"/srv/www", true}, {"/srv/www/private", false}},
                 "/srv/www/private/a",
                 false},
        LockCase{"ADisabledOneBlocksNoSibling",
                 {{"/srv/www", true}, {"/srv/www/private", false}},
                 "/srv/www/private-not/a",
                 true},
        LockCase{"ADeeperEnabledOneWins",
                 {{"/srv/www", false}, {"/srv/www/public", true}},
                 "/srv/www/public/a",
                 true},
        LockCase{"TheOrderDoesNotMatter",
                 {{"/srv/www/public", true}, {"/srv/www", false}},
                 "/srv/www/public/a",
                 true},
        LockCase{"TheFirstOfTheSameFolderWins",
                 {{"/srv/www", false}, {"/srv/www/", true}},
                 "/srv/www/a",
                 false},
        LockCase{"AnEmptyNameHoldsNothing", {{"", true}}, "/srv/www/a", false},
        LockCase{"AnEmptyPath", {{"/srv/www", true}}, "", false},
        LockCase{"DoubledSlashesAndDots", {{"/srv//www/", true}}, "/srv/./www//a", true},
        LockCase{"ADotDotInThePath", {{"/srv/www", true}}, "/srv/www/../etc/passwd", false},
        LockCase{"ADotDotBackIntoTheFolder", {{"/srv/www", true}}, "/srv/www/x/../a", false},
        LockCase{"TheRoot", {{"/", true}}, "/etc/passwd", true},
        LockCase{"NamesOutsideAscii",
                 {{"/srv/Sites/\xC3\xA9t\xC3\xA9", true}},
                 "/srv/Sites/\xC3\xA9t\xC3\xA9/a",
                 true},
        LockCase{"NamesOutsideAsciiInAnotherCase",
                 {{"/srv/Sites/\xC3\xA9t\xC3\xA9", true}},
                 "/srv/Sites/\xC3\x89T\xC3\x89/a",
                 false},
        LockCase{"ALongName",
                 {{"/srv/a-rather-long-folder-name-beyond-any-inline-storage/x", true}},
                 "/srv/a-rather-long-folder-name-beyond-any-inline-storage/x/y",
                 true}),
    ivl::testing::CaseName());

// A default table and default keys both hold an empty buffer, so the search loop runs zero times
// and returns its initial false.
TEST(LockTable, EmptyTableAdmitsNothing) {
  EXPECT_FALSE(TLockTable().Admits("/srv/www"));
  EXPECT_FALSE(TLockKeys().AdmitsNormal(""));
}

}  // namespace
}  // namespace ivl
