/*
 * Checks ProgramPath against the kernel's own link, and ProgramFolder against ProgramPath.
 */
#include "base/program_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace ivl {
namespace {

TEST(ProgramPath, IsThisProgramsFile) {
  const std::string path = ProgramPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "ivl_base_tests");
  struct stat self {};
  struct stat named {};
  // stat follows /proc/self/exe to the program, so an equal inode and device show that both names
  // reach the same file.
  ASSERT_EQ(::stat("/proc/self/exe", &self), 0);
  ASSERT_EQ(::stat(path.c_str(), &named), 0);
  EXPECT_EQ(self.st_ino, named.st_ino);
  EXPECT_EQ(self.st_dev, named.st_dev);
}

TEST(ProgramPath, FolderEndsInASlashAndHoldsTheProgram) {
  const std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(folder + "ivl_base_tests", ProgramPath());
}

}  // namespace
}  // namespace ivl
