/*
 * Tests for ObjectFile and the runtime directory helpers. The directory and object files are made
 * on the first create, with owner and group access only and the group taken from IVL_GROUP. Names
 * are encoded so that no path leaves the directory. ERROR_ALREADY_EXISTS holds exactly while
 * another open holds the object. A holder that exits without closing leaves its file, which then
 * counts as held by nobody. Children forked to race on one create see a single creator. Children
 * report back through pipes and their exit codes.
 */
#include "platform/ipc/object_file.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/last_error.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/ipc/test_support.h"

namespace ivl {
namespace {

using testing::ForkChild;
using testing::TempRuntimeDir;
using testing::WaitChild;

// lstat does not follow a symbolic link, so a link at the path also counts as present.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(RuntimeDir, CreatedOnFirstUseWithOwnerAndGroupOnly) {
  TempRuntimeDir runtime;
  // Nothing exists before the first create; Open in CreateOrOpen mode makes the directory through
  // EnsureRuntimeDir.
  ASSERT_FALSE(Exists(runtime.Dir()));
  ::setenv("IVL_GROUP", "4242", 1);
  ObjectFile object;
  ASSERT_TRUE(object.Open("sem", "first", ObjectFile::Mode::CreateOrOpen, nullptr));

  struct stat dir {};
  ASSERT_EQ(::stat(runtime.Dir().c_str(), &dir), 0);
  EXPECT_TRUE(S_ISDIR(dir.st_mode));
  // The directory is 0770 and the file 0660: owner and group only, nothing for others.
  EXPECT_EQ(dir.st_mode & 07777, 0770u);
  struct stat file {};
  ASSERT_EQ(::stat(object.Path().c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 07777, 0660u);
  // Giving a file a group the caller is not in needs privilege, so the group id is checked only
  // when running as root.
  if (::geteuid() == 0) {
    EXPECT_EQ(dir.st_gid, 4242u);
    EXPECT_EQ(file.st_gid, 4242u);
  }
}

TEST(RuntimeDir, GroupDefaultsToTheCreatorsWhenNoIronveilGroup) {
  TempRuntimeDir runtime;
  // When the default group exists on this host it would be chosen instead of the creator's group,
  // so the test is skipped.
  if (::getgrnam(kDefaultObjectGroup) != nullptr) GTEST_SKIP() << "an ironveil group exists here";
  EXPECT_EQ(ObjectGroup(), ::getegid());
  EXPECT_EQ(ObjectGroupError(), "");
  ::setenv("IVL_GROUP", "123", 1);
  EXPECT_EQ(ObjectGroup(), 123u);
  EXPECT_EQ(ObjectGroupError(), "");
}

// A group name with a typo must not leave the objects to the creator's group without a word.
TEST(RuntimeDir, AGroupThatDoesNotExistIsRefused) {
  TempRuntimeDir runtime;
  ::setenv("IVL_GROUP", "no-such-group-here", 1);
  EXPECT_NE(ObjectGroupError().find(
                "IVL_GROUP names the group \"no-such-group-here\", which does not exist"),
            std::string::npos)
      << ObjectGroupError();
  // An unknown group makes EnsureRuntimeDir return an empty path with ERROR_NO_SUCH_GROUP. Open in
  // create mode then fails before the directory is made.
  EXPECT_EQ(EnsureRuntimeDir(), "");
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_GROUP);
  ObjectFile object;
  EXPECT_FALSE(object.Open("sem", "first", ObjectFile::Mode::CreateOrOpen, nullptr));
  EXPECT_FALSE(Exists(runtime.Dir()));
  // The root group's name resolves to gid 0, which shows that a name that exists is accepted.
  if (const group* root = ::getgrgid(0)) {
    ::setenv("IVL_GROUP", root->gr_name, 1);
    EXPECT_EQ(ObjectGroupError(), "");
    EXPECT_EQ(ObjectGroup(), 0u);
  }
}

TEST(ObjectNames, EncodedSoTheyStayInTheRuntimeDir) {
  EXPECT_EQ(EncodeObjectName("msn_popup_pipe"), "msn_popup_pipe");
  EXPECT_EQ(EncodeObjectName("_IronveilMapFile-Mutex"), "_IronveilMapFile-Mutex");
  EXPECT_EQ(EncodeObjectName("corvane ivl db"), "corvane%20ivl%20db");
  // Dots and slashes are percent-encoded, so ".." and "/" cannot step out of the runtime
  // directory.
  EXPECT_EQ(EncodeObjectName("../../etc/passwd"), "%2E%2E%2F%2E%2E%2Fetc%2Fpasswd");
  EXPECT_EQ(EncodeObjectName(std::string("a\0b", 3)), "a%00b");
  // Empty and over-long names encode to an empty string; ObjectFilePath then yields an empty path
  // and Open fails with ERROR_INVALID_NAME.
  EXPECT_EQ(EncodeObjectName(""), "");
  EXPECT_EQ(EncodeObjectName(std::string(300, 'x')), "");

  TempRuntimeDir runtime;
  ObjectFile object;
  ASSERT_TRUE(object.Open("map", "../escape/x", ObjectFile::Mode::CreateOrOpen, nullptr));
  EXPECT_EQ(std::filesystem::path(object.Path()).parent_path(), runtime.Dir());
  EXPECT_FALSE(Exists(runtime.Base() + "/escape"));

  ObjectFile empty;
  EXPECT_FALSE(empty.Open("map", "", ObjectFile::Mode::CreateOrOpen, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST(ObjectFile, AlreadyExistsExactlyWhileAnotherHolderHasIt) {
  TempRuntimeDir runtime;
  int initialised = 0;
  const auto init = [&](int) {
    ++initialised;
    return true;
  };
  ObjectFile first;
  ASSERT_TRUE(first.Open("mtx", "pair", ObjectFile::Mode::CreateOrOpen, init));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_FALSE(first.Existed());

  // Holds are open file description locks, so each open is its own holder, even within one
  // process.
  ObjectFile second;  // a second open in the same process is a second holder
  ASSERT_TRUE(second.Open("mtx", "pair", ObjectFile::Mode::CreateOrOpen, init));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(second.Existed());
  // Initialise runs only for the open that won the exclusive lock on the hold byte, which is the
  // first one here.
  EXPECT_EQ(initialised, 1);

  first.Close();
  // The first close cannot get the exclusive hold lock while the second open's shared lock
  // remains, so the file stays.
  EXPECT_TRUE(Exists(second.Path()));
  const std::string path = second.Path();
  second.Close();
  EXPECT_FALSE(Exists(path)) << "the last holder removes the object";

  ObjectFile again;
  ASSERT_TRUE(again.Open("mtx", "pair", ObjectFile::Mode::CreateOrOpen, init));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // With no holder left, the next create starts afresh and initialises again.
  EXPECT_EQ(initialised, 2);
}

TEST(ObjectFile, HolderInAnotherProcessCountsAndItsCrashDoesNot) {
  TempRuntimeDir runtime;
  int toChild[2];
  int fromChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(fromChild), 0);
  const pid_t child = ForkChild([&] {
    ObjectFile held;
    if (!held.Open("map", "seg", ObjectFile::Mode::CreateOrOpen, nullptr)) return 1;
    char c = 'r';
    if (::write(fromChild[1], &c, 1) != 1) return 2;
    if (::read(toChild[0], &c, 1) != 1) return 3;
    ::_exit(0);  // ends without closing: the kernel drops the hold, the file stays
  });
  char c = 0;
  ASSERT_EQ(::read(fromChild[0], &c, 1), 1);

  ObjectFile opened;
  // The child's shared lock means the object is held, so OpenExisting succeeds and reports that
  // the object existed.
  ASSERT_TRUE(opened.Open("map", "seg", ObjectFile::Mode::OpenExisting, nullptr));
  EXPECT_TRUE(opened.Existed());
  opened.Close();
  EXPECT_TRUE(Exists(ObjectFilePath("map", "seg"))) << "the child still holds it";

  ASSERT_EQ(::write(toChild[1], &c, 1), 1);
  EXPECT_EQ(WaitChild(child), 0);
  // _exit drops the child's locks through the kernel, but nothing unlinks the file.
  EXPECT_TRUE(Exists(ObjectFilePath("map", "seg")))
      << "a holder that did not close leaves its file";

  // The stale file is held by nobody: opening fails, creating starts afresh.
  ObjectFile stale;
  // OpenExisting gets the exclusive hold lock, which means nobody holds the object. It closes
  // again and leaves the file in place for the next create.
  EXPECT_FALSE(stale.Open("map", "seg", ObjectFile::Mode::OpenExisting, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  bool initialised = false;
  // A create on the unheld leftover file runs initialise and reports ERROR_SUCCESS, as for a new
  // object.
  ASSERT_TRUE(stale.Open("map", "seg", ObjectFile::Mode::CreateOrOpen,
                         [&](int) { return initialised = true; }));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(initialised);
  for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
}

TEST(ObjectFile, ManyProcessesRacingSeeOneCreator) {
  TempRuntimeDir runtime;
  // Each child creates and holds the object until every child has opened it; exactly one of
  // them may be the creator.
  constexpr int kChildren = 8;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  int results[2];
  ASSERT_EQ(::pipe(results), 0);
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(ForkChild([&] {
      char c;
      if (::read(go[0], &c, 1) != 1) return 9;
      ObjectFile held;
      // A failed open is reported as a digit-based character made from the error code modulo 64,
      // so it cannot be mistaken for 'C' or 'E'.
      c = !held.Open("sem", "race", ObjectFile::Mode::CreateOrOpen, nullptr)
              ? static_cast<char>('0' + GetLastError() % 64)
          : held.Existed() ? 'E'
                           : 'C';
      if (::write(results[1], &c, 1) != 1) return 7;
      // Each child keeps its hold until all have reported; otherwise a last close could remove the
      // file and let a later child create it again.
      if (::read(release[0], &c, 1) != 1) return 6;  // hold until every child has opened
      return 0;
    }));
  }
  const std::string start(kChildren, 'g');
  // One byte per child frees them all at once, so their opens race.
  ASSERT_EQ(::write(go[1], start.data(), start.size()), kChildren);
  int created = 0;
  for (int i = 0; i < kChildren; ++i) {
    char c = 0;
    ASSERT_EQ(::read(results[0], &c, 1), 1);
    EXPECT_TRUE(c == 'C' || c == 'E') << "open failed: " << c;
    created += c == 'C';
  }
  ASSERT_EQ(::write(release[1], start.data(), start.size()), kChildren);
  for (pid_t child : children) EXPECT_EQ(WaitChild(child), 0);
  // The guard lock serialises create-or-open, so exactly one child takes the exclusive hold lock
  // and becomes the creator.
  EXPECT_EQ(created, 1);
  // The last child to close removes the file.
  EXPECT_FALSE(Exists(ObjectFilePath("sem", "race")));
  for (int fd : {go[0], go[1], results[0], results[1], release[0], release[1]}) ::close(fd);
}

}  // namespace
}  // namespace ivl
