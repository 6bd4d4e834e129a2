// The packed lock-folder search decides as the folder list's own longest-prefix search does.
#include "filter/lock_table.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace ivl {
namespace {

struct LockCase {
  const char* name;
  std::vector<std::pair<const char*, bool>> folders;  // name, enabled
  const char* path;                                   // already a key: trimmed, upper-cased
  bool admitted;
};

const LockCase kCases[] = {
    {"no folders", {}, "C:\\WEB\\A.HTM", false},
    {"an enabled prefix", {{"c:\\web", true}}, "C:\\WEB\\A.HTM", true},
    {"the folder itself", {{"c:\\web", true}}, "C:\\WEB", true},
    {"a plain text prefix", {{"c:\\web", true}}, "C:\\WEBSITE\\A.HTM", true},
    {"no prefix", {{"c:\\web", true}}, "D:\\WEB\\A.HTM", false},
    {"a path shorter than the key", {{"c:\\web\\deep", true}}, "C:\\WEB", false},
    {"a disabled prefix", {{"c:\\web", false}}, "C:\\WEB\\A.HTM", false},
    {"a longer disabled one wins",
     {{"c:\\web", true}, {"c:\\web\\private", false}},
     "C:\\WEB\\PRIVATE\\A",
     false},
    {"a longer enabled one wins",
     {{"c:\\web", false}, {"c:\\web\\public", true}},
     "C:\\WEB\\PUBLIC\\A",
     true},
    {"the order does not matter",
     {{"c:\\web\\public", true}, {"c:\\web", false}},
     "C:\\WEB\\PUBLIC\\A",
     true},
    {"the first of equal keys wins", {{"c:\\web", false}, {"c:\\web", true}}, "C:\\WEB\\A", false},
    {"an empty name is nobody's prefix", {{"", true}}, "C:\\WEB\\A", false},
    {"an empty path", {{"c:\\web", true}}, "", false},
    {"names are upper-cased",
     {{"/srv/Sites/\xC3\xA9t\xC3\xA9", true}},
     "/SRV/SITES/\xC3\x89T\xC3\x89/A",
     true},
    {"a long key",
     {{"/srv/a-rather-long-folder-name-beyond-any-inline-storage/x", true}},
     "/SRV/A-RATHER-LONG-FOLDER-NAME-BEYOND-ANY-INLINE-STORAGE/X/Y",
     true},
};

TEST(LockTable, DecidesAsTheFolderList) {
  for (const LockCase& c : kCases) {
    TLockFolders folders;
    for (const auto& [name, enabled] : c.folders) folders.Add(name).Enabled = enabled;
    const TLockTable table(folders);
    EXPECT_EQ(table.Admits(c.path), c.admitted) << c.name;
    EXPECT_EQ(table.Keys().Admits(c.path), c.admitted) << c.name;
    const TLockFolder* best = folders.FindLockFolderByKey(c.path);
    EXPECT_EQ(best != nullptr && best->Enabled, c.admitted) << c.name << " (the list's own search)";
  }
}

TEST(LockTable, EmptyTableAdmitsNothing) {
  EXPECT_FALSE(TLockTable().Admits("C:\\WEB"));
  EXPECT_FALSE(TLockKeys().Admits(""));
}

}  // namespace
}  // namespace ivl
