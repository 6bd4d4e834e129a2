/*
 * Exercises file replacement in a fresh temporary folder for each test, checking content, mode,
 * owner and what is left in the folder. Entries counts the names in the folder, so a count of 1
 * after a commit or a destroyed replacement shows that no temporary file stayed behind.
 */
#include "base/replace_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "base/write_all.h"

namespace ivl {
namespace {

namespace fs = std::filesystem;

class ReplaceFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "ivl_replace_XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so dir holds the created folder's name.
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    dir_ = dir;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string File(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static mode_t Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // Masked to the permission bits so that tests can compare against plain octal modes.
    return st.st_mode & 07777;
  }
  // Names in the folder: a temporary file left behind shows here.
  size_t Entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }

  fs::path dir_;
};

TEST_F(ReplaceFileTest, WritesANewFileWithItsModeWhateverTheUmask) {
  // With umask 077, a mode passed to open would lose 0044. The file still ends at 0644 because the
  // mode is set with fchmod.
  const mode_t umask = ::umask(077);
  EXPECT_TRUE(ReplaceFile(File("a"), "new", 0644));
  ::umask(umask);
  EXPECT_EQ(Read(File("a")), "new");
  EXPECT_EQ(Mode(File("a")), 0644u);
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(ReplaceFileTest, ReplacesTheOldContentWhole) {
  ASSERT_TRUE(ReplaceFile(File("a"), std::string(100000, 'o'), 0600));
  // Opened before the replacement, this stream keeps the old file's data: the rename gives the
  // name to a new file instead of rewriting the old one.
  std::ifstream reader(File("a"), std::ios::binary);  // a reader of the old file keeps it
  EXPECT_TRUE(ReplaceFile(File("a"), "short", 0600));
  EXPECT_EQ(Read(File("a")), "short");
  std::string old((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
  EXPECT_EQ(old, std::string(100000, 'o'));
  EXPECT_EQ(Entries(), 1u);
}

// Not flushed to disk, the replacement is still whole and in place, with nothing left beside it.
TEST_F(ReplaceFileTest, WithoutTheFlushTheNewFileIsInPlaceWhole) {
  ASSERT_TRUE(ReplaceFile(File("a"), "old", 0600));
  TFileReplacement file(File("a"), 0640, File("a.tmp"));
  ASSERT_TRUE(file.Valid());
  ASSERT_TRUE(WriteAll(file.Fd(), "new content"));
  EXPECT_EQ(file.Commit(TFileReplacement::TFlush::No), TFileReplacement::TResult::Done);
  EXPECT_EQ(Read(File("a")), "new content");
  EXPECT_EQ(Mode(File("a")), 0640u);
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(ReplaceFileTest, TemporaryNameGivenOrUnique) {
  struct Case {
    std::string temp;  // "" = the default
    bool unique;
  };
  // The default appends .XXXXXX, which is made unique. A given name is used as is, unless it too
  // ends in XXXXXX. Each case writes its own name as content so the read-back tells cases apart;
  // the first case writes nothing.
  for (const Case& c : {Case{"", true}, Case{File("a.new"), false}, Case{File(".aXXXXXX"), true}}) {
    SCOPED_TRACE(c.temp);
    TFileReplacement file(File("a"), 0600, c.temp);
    ASSERT_TRUE(file.Valid());
    if (c.unique) {
      EXPECT_EQ(file.TempName().find("XXXXXX"), std::string::npos) << file.TempName();
    } else {
      EXPECT_EQ(file.TempName(), c.temp);
    }
    EXPECT_TRUE(fs::exists(file.TempName()));
    ASSERT_TRUE(WriteAll(file.Fd(), c.temp));
    EXPECT_EQ(file.Commit(), TFileReplacement::TResult::Done);
    EXPECT_EQ(Read(File("a")), c.temp);
    EXPECT_EQ(Entries(), 1u);
  }
}

TEST_F(ReplaceFileTest, ATemporaryFileNotCommittedIsRemoved) {
  ASSERT_TRUE(ReplaceFile(File("a"), "old", 0600));
  {
    TFileReplacement file(File("a"), 0600);
    ASSERT_TRUE(file.Valid());
    ASSERT_TRUE(WriteAll(file.Fd(), "new"));
    // Two names exist while the replacement lives: the old file and the temporary one.
    EXPECT_EQ(Entries(), 2u);
  }
  EXPECT_EQ(Read(File("a")), "old");
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(ReplaceFileTest, AFailedRenameKeepsTheOldFileAndRemovesTheNew) {
  fs::create_directory(File("dir"));
  fs::create_directory(File("dir/inside"));  // a full folder cannot be replaced by a file
  TFileReplacement file(File("dir"), 0600);
  ASSERT_TRUE(file.Valid());
  ASSERT_TRUE(WriteAll(file.Fd(), "new"));
  errno = 0;
  // The write succeeded and only the rename fails, so RenameFailed and a set errno are expected,
  // with the temporary file removed.
  EXPECT_EQ(file.Commit(), TFileReplacement::TResult::RenameFailed);
  EXPECT_NE(errno, 0);
  EXPECT_TRUE(fs::is_directory(File("dir/inside")));
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(ReplaceFileTest, AReplacementKeepsTheOldFilesModeAndOwner) {
  ASSERT_TRUE(ReplaceFile(File("a"), "old", 0640));
  // Root can give the file away; anyone else keeps their own, which is then the old owner too.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(File("a").c_str(), 12345, 23456), 0);
  }
  struct stat old {};
  ASSERT_EQ(::stat(File("a").c_str(), &old), 0);
  // The umask is narrowed and the new mode is 0600, so a result of 0640 can only come from the old
  // file's mode.
  const mode_t umask = ::umask(077);
  TFileReplacement file(File("a"), OldFileStatus(File("a")), 0600);
  ::umask(umask);
  ASSERT_TRUE(file.Valid());
  ASSERT_TRUE(WriteAll(file.Fd(), "new"));
  ASSERT_EQ(file.Commit(), TFileReplacement::TResult::Done);
  struct stat now {};
  ASSERT_EQ(::stat(File("a").c_str(), &now), 0);
  EXPECT_EQ(now.st_mode & 07777, 0640u);
  EXPECT_EQ(now.st_uid, old.st_uid);
  EXPECT_EQ(now.st_gid, old.st_gid);
  EXPECT_EQ(Read(File("a")), "new");
}

TEST_F(ReplaceFileTest, AReplacementOfNoOldFileGetsTheNewMode) {
  // With no old file, OldFileStatus is empty, so the replacement falls back to the new mode.
  EXPECT_FALSE(OldFileStatus(File("a")).has_value());
  TFileReplacement file(File("a"), OldFileStatus(File("a")), 0604);
  ASSERT_TRUE(file.Valid());
  ASSERT_EQ(file.Commit(), TFileReplacement::TResult::Done);
  EXPECT_EQ(Mode(File("a")), 0604u);
}

TEST_F(ReplaceFileTest, NoFolderNoFile) {
  errno = 0;
  // The temporary file is made beside the target, so a missing folder fails at creation with
  // ENOENT, and Commit on that replacement reports WriteFailed.
  EXPECT_FALSE(ReplaceFile(File("missing/a"), "new", 0600));
  EXPECT_EQ(errno, ENOENT);
  TFileReplacement file(File("missing/a"), 0600);
  EXPECT_FALSE(file.Valid());
  EXPECT_EQ(file.Commit(), TFileReplacement::TResult::WriteFailed);
}

}  // namespace
}  // namespace ivl
