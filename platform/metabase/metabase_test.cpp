/*
 * Tests the metabase tree, saving and loading, and updates from several processes. They also cover
 * the cache's change detection and the file lock's timeout. Each test works in its own temporary
 * folder. Cross-process tests fork children with StartChild and check that each child exits with
 * 0. The cache tests build files with one site's comment, then change them the way another writer
 * would. They keep the size equal and set times back with utimensat, so only the stamp's inode and
 * change time, or a byte comparison, can show the change.
 */
#include "platform/metabase/metabase.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/metabase/metabase_cache.h"
#include "platform/metabase/metabase_error.h"
#include "platform/metabase/metabase_file.h"
#include "platform/metabase/metabase_layout.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace ivl {
namespace {

namespace fs = std::filesystem;

using ivl::testing::TempDir;

// Runs Body in a child process, which exits with what Body returns (1 when it throws).
template <typename Body>
pid_t StartChild(Body body) {
  // The child ends with _exit, so it runs no atexit handlers or test teardown of the parent's
  // copy. A throw from Body leaves status at 1.
  const pid_t pid = ::fork();
  if (pid == 0) {
    int status = 1;
    try {
      status = body();
    } catch (...) {
    }
    ::_exit(status);
  }
  return pid;
}

// Waits for every child; each must have started and exited with 0.
void ExpectChildrenSucceed(const std::vector<pid_t>& children) {
  // A pid of -1 means the fork failed.
  for (pid_t pid : children) {
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }
}

// Builds site "1" with a comment and two bindings, ROOT with "images" and "docs" below it, and a
// Filters key with one filter. It adds a sibling "Info" key whose class is not in the layout.
// Later tests rely on these counts and this order.
Metabase SampleSite() {
  Metabase mb;
  mb.Ensure(mb::kMachinePath, mb::kComputerClass);
  mb.Create("/LM/W3SVC", mb::kWebServiceClass);
  MetabaseKey site = mb.Create("/LM/W3SVC/1", mb::kWebServerClass);
  site.Put(mb::kServerComment, "Demo site");
  site.PutList(mb::kServerBindings, {"127.0.0.1:8080:", ":8081:www.example.test"});
  mb.Create("/LM/W3SVC/1/ROOT", mb::kWebVirtualDirClass).Put(mb::kPath, "/srv/www");
  mb.Create("/LM/W3SVC/1/ROOT/images", mb::kWebVirtualDirClass).Put(mb::kPath, "/srv/img");
  mb.Create("/LM/W3SVC/1/ROOT/docs", mb::kWebDirectoryClass);
  MetabaseKey filters = mb.Create("/LM/W3SVC/1/Filters", mb::kFiltersClass);
  filters.Put(mb::kFilterLoadOrder, "CV_VORNEX,Other");
  filters.CreateChild("CV_VORNEX", mb::kFilterClass).Put(mb::kFilterPath, "/opt/ivl/CV_VORNEX.so");
  mb.Create("/LM/W3SVC/Info", "IIsWebInfo");
  return mb;
}

// Leading and trailing slashes are optional and letter case is ignored, but Path reports the
// stored case.
TEST(MetabaseTest, KeyNamesMatchWithoutLetterCase) {
  Metabase mb = SampleSite();
  MetabaseKey a = mb.Find("/lm/w3svc/1/root");
  MetabaseKey b = mb.Find("LM/W3SVC/1/ROOT/");
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.Path(), "/LM/W3SVC/1/ROOT");
  EXPECT_EQ(a.Class(), "IIsWebVirtualDir");
  EXPECT_EQ(mb.Find("/LM/W3SVC/1").Child("FILTERS").Child("cv_vornex").Get("filterpath"),
            "/opt/ivl/CV_VORNEX.so");
  EXPECT_FALSE(mb.Find("/LM/W3SVC/2"));
  EXPECT_FALSE(mb.Find("/LM/W3SVC/1/ROOT/missing/deeper"));
  EXPECT_TRUE(mb.Find("/").IsRoot());
  EXPECT_EQ(mb.Find("/").Path(), "/");
}

// Under W3SVC, "1" comes before "Info" because they were created in that order. The class filter
// is exact, so "iiswebserver" finds nothing.
TEST(MetabaseTest, ChildrenKeepStoredOrderAndFilterByExactClass) {
  Metabase mb = SampleSite();
  MetabaseKey service = mb.Find("/LM/W3SVC");
  std::vector<MetabaseKey> all = service.Children();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Name(), "1");
  EXPECT_EQ(all[1].Name(), "Info");
  std::vector<MetabaseKey> sites = service.Children("IIsWebServer");
  ASSERT_EQ(sites.size(), 1u);
  EXPECT_TRUE(service.Children("iiswebserver").empty());

  std::vector<MetabaseKey> rootChildren = mb.Find("/LM/W3SVC/1/ROOT").Children();
  ASSERT_EQ(rootChildren.size(), 2u);
  EXPECT_EQ(rootChildren[0].Name(), "images");
  EXPECT_EQ(rootChildren[1].Name(), "docs");
  EXPECT_EQ(rootChildren[1].Parent().Name(), "ROOT");
}

// The Create calls fail on a case-only duplicate, a missing parent ("9"), the root and an empty
// name. Ensure makes the missing "2" with an empty class and gives only the last key the class.
// Ensuring it again with another class returns the existing key.
TEST(MetabaseTest, CreateRefusesDuplicatesBadNamesAndMissingParents) {
  Metabase mb = SampleSite();
  EXPECT_THROW(mb.Create("/LM/w3svc/1", mb::kWebServerClass), EMetabaseError);
  EXPECT_THROW(mb.Create("/LM/W3SVC/9/ROOT", mb::kWebVirtualDirClass), EMetabaseError);
  EXPECT_THROW(mb.Create("/", "X"), EMetabaseError);
  EXPECT_THROW(mb.Find("/LM").CreateChild("", "X"), EMetabaseError);
  MetabaseKey ensured = mb.Ensure("/LM/W3SVC/2/ROOT", mb::kWebVirtualDirClass);
  EXPECT_EQ(ensured.Class(), mb::kWebVirtualDirClass);
  EXPECT_EQ(mb.Find("/LM/W3SVC/2").Class(), "");
  EXPECT_EQ(mb.Ensure("/lm/w3svc/2/root", "Other"), ensured);
}

// A second delete of the same path and a delete of the root both report false, and siblings stay.
TEST(MetabaseTest, DeleteRemovesTheWholeSubtree) {
  Metabase mb = SampleSite();
  EXPECT_TRUE(mb.Delete("/lm/w3svc/1/ROOT"));
  EXPECT_FALSE(mb.Find("/LM/W3SVC/1/ROOT/images"));
  EXPECT_FALSE(mb.Delete("/LM/W3SVC/1/ROOT"));
  EXPECT_FALSE(mb.Delete("/"));
  EXPECT_TRUE(mb.Find("/LM/W3SVC/1/Filters"));
}

// The first item of a list answers Get. Put in another letter case keeps the stored name. An empty
// list still exists and reads as "". The root refuses properties.
TEST(MetabaseTest, PropertiesHoldTextsAndLists) {
  Metabase mb = SampleSite();
  MetabaseKey site = mb.Find("/LM/W3SVC/1");
  EXPECT_EQ(site.GetList("serverbindings"),
            (std::vector<std::string>{"127.0.0.1:8080:", ":8081:www.example.test"}));
  EXPECT_EQ(site.Get(mb::kServerBindings), "127.0.0.1:8080:");
  EXPECT_EQ(site.GetList(mb::kServerComment), std::vector<std::string>{"Demo site"});
  EXPECT_EQ(site.Get("Missing"), std::nullopt);
  EXPECT_EQ(site.GetOr("Missing", "x"), "x");
  EXPECT_TRUE(site.GetList("Missing").empty());

  site.Put("ServerComment", "Renamed");
  EXPECT_EQ(site.Get(mb::kServerComment), "Renamed");
  site.PutList(mb::kServerBindings, {});
  EXPECT_TRUE(site.Has(mb::kServerBindings));
  EXPECT_EQ(site.Get(mb::kServerBindings), "");
  EXPECT_EQ(site.PropertyNames(), (std::vector<std::string>{"ServerComment", "ServerBindings"}));
  EXPECT_TRUE(site.Remove("SERVERCOMMENT"));
  EXPECT_FALSE(site.Remove("SERVERCOMMENT"));
  EXPECT_THROW(mb.Root().Put("X", "y"), EMetabaseError);
}

// The value holds XML special characters, a tab, CR LF, leading and trailing spaces and non-ASCII
// bytes, and must come back unchanged.
TEST(MetabaseTest, SaveAndLoadKeepEverythingByteForByte) {
  TempDir dir;
  fs::path file = dir.path() / "MetaBase.xml";
  Metabase mb = SampleSite();
  const std::string awkward = "  <tag> & \"quote\" 'apos'\ttab\r\nline \xE7\xB6\xB2 ";
  mb.Find("/LM/W3SVC/1").Put("Awkward", awkward);
  mb.Find("/LM/W3SVC/1").PutList("List", {"", " a ", awkward});
  mb.Save(file);

  Metabase back = Metabase::Load(file);
  EXPECT_EQ(back.Find("/LM/W3SVC/1").Get("Awkward"), awkward);
  EXPECT_EQ(back.Find("/LM/W3SVC/1").GetList("List"),
            (std::vector<std::string>{"", " a ", awkward}));
  EXPECT_EQ(back.ToXml(), mb.ToXml());
  EXPECT_EQ(back.Find("/LM/W3SVC/1/ROOT").Children().size(), 2u);
  // Nothing but the file and its lock is left in the folder.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  // Two entries are the metabase and its lock file: no temporary is left behind.
  EXPECT_EQ(entries, 2u);
}

TEST(MetabaseTest, MissingFileIsEmptyAndBrokenFileThrows) {
  TempDir dir;
  Metabase empty = Metabase::Load(dir.path() / "none.xml");
  EXPECT_TRUE(empty.Root().Children().empty());

  // A cut-off document, a wrong top element and an empty file must each throw.
  for (const char* text : {"<MetaBase><Key Name=\"LM\"", "<Other/>", ""}) {
    fs::path file = dir.path() / "broken.xml";
    std::ofstream(file) << text;
    EXPECT_THROW(Metabase::Load(file), EMetabaseError) << text;
  }
}

TEST(MetabaseTest, SaveKeepsTheModeOfTheReplacedFile) {
  TempDir dir;
  fs::path file = dir.path() / "MetaBase.xml";
  SampleSite().Save(file);
  // A file saved for the first time gets 0644; after chmod to 0640, the next save keeps 0640.
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
  fs::permissions(file, fs::perms(0640));
  SampleSite().Save(file);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
}

TEST(MetabaseTest, SaveIntoAMissingFolderThrowsAndLeavesNothing) {
  TempDir dir;
  EXPECT_THROW(SampleSite().Save(dir.path() / "no" / "MetaBase.xml"), EMetabaseError);
  EXPECT_THROW(ReplaceFileAtomically(dir.path() / "no" / "x", "x"), EMetabaseError);
}

// Several processes add to one counter at once: every update survives, and a reader that
// loads the file meanwhile always finds a whole metabase.
TEST(MetabaseTest, UpdatesFromSeveralProcessesAreSerialised) {
  TempDir dir;
  fs::path file = dir.path() / "MetaBase.xml";
  Metabase::Update(
      file, [](Metabase& mb) { mb.Ensure("/LM/W3SVC", mb::kWebServiceClass).Put("Counter", "0"); });

  // 4 writers of 25 rounds each must leave the counter at "100". The padding grows every round, so
  // the file's size keeps changing while the reader loads it 200 times. The reader returns 2 for a
  // file without the counter and 3 for one that fails to load.
  constexpr int kWriters = 4;
  constexpr std::size_t kRounds = 25;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    children.push_back(StartChild([&] {
      for (std::size_t i = 0; i < kRounds; ++i) {
        Metabase::Update(file, [&](Metabase& mb) {
          MetabaseKey key = mb.Find("/LM/W3SVC");
          int n = std::stoi(key.GetOr("Counter", "0"));
          key.Put("Counter", std::to_string(n + 1));
          // Each writer has a padding property of its own, named by w as it was when the child was
          // forked.
          key.Put("Padding" + std::to_string(w), std::string(2000 + i, 'x'));
        });
      }
      return 0;
    }));
  }
  children.push_back(StartChild([&] {
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      try {
        if (!Metabase::Load(file).Find("/LM/W3SVC").Has("Counter")) status = 2;
      } catch (...) {
        status = 3;
      }
    }
    return status;
  }));
  ExpectChildrenSucceed(children);
  EXPECT_EQ(Metabase::Load(file).Find("/LM/W3SVC").Get("Counter"),
            std::to_string(kWriters * kRounds));
}

// The edit deletes site 1 and then creates a key under it, which throws. The file must stay byte
// for byte the same.
TEST(MetabaseTest, UpdateWritesNothingWhenTheEditThrows) {
  TempDir dir;
  fs::path file = dir.path() / "MetaBase.xml";
  SampleSite().Save(file);
  std::string before;
  ASSERT_TRUE(ReadWholeFile(file, before));
  EXPECT_THROW(Metabase::Update(file,
                                [](Metabase& mb) {
                                  mb.Delete("/LM/W3SVC/1");
                                  mb.Create("/LM/W3SVC/1/ROOT", "X");
                                }),
               EMetabaseError);
  std::string after;
  ASSERT_TRUE(ReadWholeFile(file, after));
  EXPECT_EQ(after, before);
}

// A metabase whose only site has this comment.
std::string SiteXml(const std::string& comment) {
  Metabase mb;
  mb.Ensure("/LM/W3SVC/1", mb::kWebServerClass).Put(mb::kServerComment, comment);
  return mb.ToXml();
}

std::string CommentOf(const Metabase& mb) {
  return mb.Find("/LM/W3SVC/1").GetOr(mb::kServerComment, "<none>");
}

std::string CommentOf(const MetabaseSnapshot& snapshot) {
  return snapshot.Find("/LM/W3SVC/1").GetOr(mb::kServerComment, "<none>");
}

struct timespec ModifiedTime(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return st.st_mtim;
}

// Both access and modification time are set. The system moves the change time to now as it does
// so.
void SetModifiedTime(const fs::path& file, const struct timespec& when) {
  const struct timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Waits until the file's stamp alone vouches for its content, so that only the stamp can tell
// the next change.
void WaitUntilSettled(const fs::path& file) {
  while (StampOfFile(file).Recent()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// With no file, the snapshot is empty. While the file is unchanged, the very same snapshot object
// is handed out, even once the stamp has settled. A replacement with the same bytes gives a new
// inode, yet the test expects the same snapshot. After removal the snapshot is empty again, and a
// broken file throws.
TEST(MetabaseCacheTest, KeepsTheDocumentWhileTheFileIsUnchanged) {
  TempDir dir;
  fs::path file = dir.path() / "MetaBase.xml";
  MetabaseCache cache(file);
  EXPECT_TRUE(cache.Current()->Get().Root().Children().empty());  // no file yet
  std::ofstream(file) << SiteXml("First");
  std::shared_ptr<const MetabaseSnapshot> first = cache.Current();
  EXPECT_EQ(CommentOf(*first), "First");
  EXPECT_EQ(cache.Current(), first);
  WaitUntilSettled(file);
  EXPECT_EQ(cache.Current(), first);
  // Rewritten with the same bytes: still the same document.
  ReplaceFileAtomically(file, SiteXml("First"));
  EXPECT_EQ(cache.Current(), first);
  fs::remove(file);
  EXPECT_TRUE(cache.Current()->Get().Root().Children().empty());
  std::ofstream(file) << "<MetaBase><Key";
  EXPECT_THROW(cache.Current(), EMetabaseError);
}

// How another writer changes the file: each keeps the size, and the times are put back to the
// old file's where they can be.
struct ForeignChange {
  const char* name;
  bool replace;     // a new file renamed over the old one, else written in place
  bool keepTime;    // the old file's modification time put back afterwards
  int nanoseconds;  // else the new modification time: the old second with these nanoseconds
  bool settled;     // the old file's stamp alone vouched for it before the change
};

// gtest prints a parameter through PrintTo, so failures show the case name.
void PrintTo(const ForeignChange& change, std::ostream* out) { *out << change.name; }

class MetabaseCacheChangeTest : public ::testing::TestWithParam<ForeignChange> {};

// "Before" is written and, where the time is not kept, moved to 100 ns past its second. The cache
// reads it and, for settled cases, waits until the stamp alone vouches for it. Then "Beyond" is
// written by replacement or in place, and the modification time is set to the old one or to other
// nanoseconds. The very next Current must show "Beyond".
TEST_P(MetabaseCacheChangeTest, AChangeByAnotherWriterIsSeenAtOnce) {
  const ForeignChange& change = GetParam();
  TempDir dir;
  fs::path file = dir.path() / "MetaBase.xml";
  std::ofstream(file) << SiteXml("Before");
  struct timespec oldTime = ModifiedTime(file);
  if (!change.keepTime) {
    oldTime.tv_nsec = 100;
    SetModifiedTime(file, oldTime);
  }
  MetabaseCache cache(file);
  ASSERT_EQ(CommentOf(*cache.Current()), "Before");
  if (change.settled) {
    WaitUntilSettled(file);
    ASSERT_EQ(CommentOf(*cache.Current()), "Before");
  }

  const std::string after = SiteXml("Beyond");
  // "Before" and "Beyond" have six letters each, so the size cannot tell the two files apart.
  ASSERT_EQ(after.size(), SiteXml("Before").size());
  if (change.replace) {
    fs::path temp = dir.path() / "MetaBase.xml.new";
    std::ofstream(temp) << after;
    fs::rename(temp, file);
  } else {
    std::ofstream(file) << after;
  }
  struct timespec newTime = oldTime;
  if (!change.keepTime) newTime.tv_nsec = change.nanoseconds;
  SetModifiedTime(file, newTime);

  EXPECT_EQ(CommentOf(*cache.Current()), "Beyond");
}

// Six cases cover replacement or in-place writing, each with the old time kept. The in-place write
// is also tried with the nanoseconds changed. Every case runs both right after the first read and
// once the stamp has settled.
INSTANTIATE_TEST_SUITE_P(
    Changes, MetabaseCacheChangeTest,
    ::testing::Values(ForeignChange{"ReplacedSameTime", true, true, 0, false},
                      ForeignChange{"ReplacedSameTimeLater", true, true, 0, true},
                      ForeignChange{"InPlaceSameTime", false, true, 0, false},
                      ForeignChange{"InPlaceSameTimeLater", false, true, 0, true},
                      ForeignChange{"InPlaceOtherNanoseconds", false, false, 200, false},
                      ForeignChange{"InPlaceOtherNanosecondsLater", false, false, 200, true}),
    ivl::testing::CaseName());

// Two caches on one file: one writes and the other only reads.
TEST(MetabaseCacheTest, WritesAreSeenByTheWriterAndByOthers) {
  TempDir dir;
  fs::path file = dir.path() / "MetaBase.xml";
  std::ofstream(file) << SiteXml("Before");
  MetabaseCache writer(file);
  MetabaseCache other(file);
  ASSERT_EQ(CommentOf(*other.Current()), "Before");
  std::shared_ptr<const MetabaseSnapshot> old = writer.Current();

  writer.Update([](Metabase& mb) { mb.Find("/LM/W3SVC/1").Put(mb::kServerComment, "Written"); });
  std::shared_ptr<const MetabaseSnapshot> now = writer.Current();
  EXPECT_EQ(CommentOf(*now), "Written");
  // A snapshot handed out before a write keeps its old comment.
  EXPECT_EQ(CommentOf(*old), "Before");  // a document once handed out stays as it was
  EXPECT_EQ(CommentOf(*other.Current()), "Written");
  EXPECT_EQ(CommentOf(Metabase::Load(file)), "Written");
  WaitUntilSettled(file);
  // The pointer is equal even after settling, so Current did not read the file back.
  EXPECT_EQ(writer.Current(), now);  // what it wrote is kept, not read back

  // An edit that throws writes nothing and leaves the kept document as the file is.
  EXPECT_THROW(writer.Update([](Metabase& mb) {
    mb.Find("/LM/W3SVC/1").Put(mb::kServerComment, "Dropped");
    throw EMetabaseError("no");
  }),
               EMetabaseError);
  EXPECT_EQ(CommentOf(*writer.Current()), "Written");
  EXPECT_EQ(CommentOf(Metabase::Load(file)), "Written");
}

// Writers that each keep an old document take turns with one another and with plain updates:
// each edit starts from what the file holds, so no update is lost.
TEST(MetabaseCacheTest, InterleavedWritersLoseNoUpdate) {
  TempDir dir;
  fs::path file = dir.path() / "MetaBase.xml";
  Metabase::Update(
      file, [](Metabase& mb) { mb.Ensure("/LM/W3SVC", mb::kWebServiceClass).Put("Counter", "0"); });
  auto increment = [](Metabase& mb) {
    MetabaseKey key = mb.Find("/LM/W3SVC");
    key.Put("Counter", std::to_string(std::stoi(key.GetOr("Counter", "0")) + 1));
  };
  MetabaseCache first(file);
  MetabaseCache second(file);
  ASSERT_EQ(first.Current()->Find("/LM/W3SVC").Get("Counter"), "0");
  ASSERT_EQ(second.Current()->Find("/LM/W3SVC").Get("Counter"), "0");
  for (int i = 0; i < 3; ++i) {
    first.Update(increment);
    second.Update(increment);
    Metabase::Update(file, increment);
  }
  EXPECT_EQ(first.Current()->Find("/LM/W3SVC").Get("Counter"), "9");
  EXPECT_EQ(Metabase::Load(file).Find("/LM/W3SVC").Get("Counter"), "9");

  // The same across processes, each reading between its writes.
  constexpr int kWriters = 3;
  constexpr int kRounds = 20;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    children.push_back(StartChild([&] {
      int status = 0;
      std::shared_ptr<MetabaseCache> cache = SharedMetabaseCache(file);
      for (int i = 0; i < kRounds; ++i) {
        if (!cache->Current()->Find("/LM/W3SVC").Has("Counter")) status = 2;
        cache->Update(increment);
      }
      return status;
    }));
  }
  for (int i = 0; i < kRounds; ++i) {
    // Current is called before each write, so first's snapshot is often out of date when Update
    // starts. The count still rises by one each time, because the edit starts from the file.
    first.Current();
    first.Update(increment);
  }
  ExpectChildrenSucceed(children);
  const std::string total = std::to_string(9 + (kWriters + 1) * kRounds);
  EXPECT_EQ(Metabase::Load(file).Find("/LM/W3SVC").Get("Counter"), total);
  // "second" has not written since the first loop, yet it must see the full total.
  EXPECT_EQ(second.Current()->Find("/LM/W3SVC").Get("Counter"), total);
}

// A hand-edited file may hold two keys of one name: a path finds what Metabase::Find finds.
TEST(MetabaseCacheTest, SnapshotFindsWhatTheTreeFinds) {
  // Two keys named "Dup" and "dup" stand side by side. One key has an empty name and one is named
  // "a/b", so no path can address either.
  const char* xml = R"(<MetaBase>
    <Key Name="LM"><Key Name="W3SVC">
      <Key Name="1"><Key Name="ROOT"/></Key>
      <Key Name="Dup"><Key Name="First"/></Key>
      <Key Name="dup"><Key Name="Second"/></Key>
      <Key Name=""><Key Name="Hidden"/></Key>
      <Key Name="a/b"/>
    </Key></Key></MetaBase>)";
  const MetabaseSnapshot snapshot(Metabase::Parse(xml));
  for (const char* path : {"/", "", "/LM", "lm/w3svc/", "/LM/W3SVC/1/root", "/LM/W3SVC/DUP",
                           "/LM/W3SVC/dup/first", "/LM/W3SVC/Dup/Second", "/LM/W3SVC//Hidden",
                           "/LM/W3SVC/a/b", "/LM/W3SVC/2", "/LM/W3SVC/1/ROOT/x"}) {
    EXPECT_EQ(snapshot.Find(path), snapshot.Get().Find(path)) << path;
  }
  EXPECT_EQ(snapshot.Find("/lm/w3svc/dup/FIRST").Path(), "/LM/W3SVC/Dup/First");
  // "Dup" resolves to the first of the two keys, which has only "First" below it.
  EXPECT_FALSE(snapshot.Find("/LM/W3SVC/Dup/Second"));
}

// The same path gives the same cache object; another path gives another.
TEST(MetabaseCacheTest, TheSharedCacheIsOnePerFile) {
  TempDir dir;
  std::shared_ptr<MetabaseCache> a = SharedMetabaseCache(dir.path() / "a.xml");
  EXPECT_EQ(SharedMetabaseCache(dir.path() / "a.xml"), a);
  EXPECT_NE(SharedMetabaseCache(dir.path() / "b.xml"), a);
  EXPECT_EQ(a->File(), dir.path() / "a.xml");
}

// IVL_METABASE overrides the default path; once it is unset, the default comes back.
TEST(MetabaseTest, DefaultPathFollowsTheEnvironment) {
  ::setenv("IVL_METABASE", "/tmp/x/MetaBase.xml", 1);
  EXPECT_EQ(DefaultMetabasePath(), fs::path("/tmp/x/MetaBase.xml"));
  ::unsetenv("IVL_METABASE");
  EXPECT_EQ(DefaultMetabasePath(), fs::path("/etc/ironveil/MetaBase.xml"));
}

// Another process that keeps the metabase's lock (stopped, hung) ends a writer's wait with an error
// naming the lock, instead of holding the writer for ever; once it lets go the lock is had.
TEST(MetabaseFileLockTest, AHolderThatNeverLetsGoEndsTheWait) {
  // A child takes the lock with a blocking flock and reports through a pipe, then pauses for ever.
  // The parent's 200 ms wait must end with a message naming the lock, well within 5 s. Killing the
  // child frees its flock, so the next lock is had.
  TempDir dir;
  const fs::path file = dir.path() / "MetaBase.xml";
  const fs::path lock = MetabaseFileLock::LockPathFor(file);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // This is the same lock path that LockPathFor gives the parent.
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)!::write(ready[1], "k", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // The parent closed its write end first, so this read returns 0 instead of hanging if the child
  // dies without writing.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  const auto start = std::chrono::steady_clock::now();
  try {
    MetabaseFileLock held(file, std::chrono::milliseconds(200));
    ADD_FAILURE() << "the lock was had while another process kept it";
  } catch (const EMetabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("kept " + lock.native() + " locked for 200 ms"),
              std::string::npos)
        << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ::kill(holder, SIGKILL);
  int status = 0;
  ::waitpid(holder, &status, 0);
  // The lock is taken and at once released by the temporary's destructor.
  EXPECT_NO_THROW(MetabaseFileLock(file, std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace ivl
