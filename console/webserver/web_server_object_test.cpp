/*
 * Exercises the web-server model's base classes through hand-filled fakes. FakeServers adds
 * servers directly, and each server counts its destruction in a shared counter. The tests use this
 * to check the comment search, the nulls returned out of range, that each entry is freed exactly
 * once, and that the operations a server leaves out raise EAbstractError.
 */
#include "console/webserver/web_server_object.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ivl {
namespace {

// A model filled by hand; each server counts its destruction.
class FakeServer : public TWebServer {
 public:
  FakeServer(std::string comment, int* freed) : comment_(std::move(comment)), freed_(freed) {}
  ~FakeServer() override { ++*freed_; }
  std::string GetComment() override { return comment_; }
  void SetComment(std::string_view value) override { comment_ = value; }
  TFilters& Filters() override { throw EAbstractError(); }
  std::string SiteID() override { return "1"; }
  void Start() override {}
  void Stop() override {}

 private:
  std::string comment_;
  int* freed_;
};

class FakeServers : public TWebServers {
 public:
  // Without an outside counter the list counts into its own member, so freed_ is never null.
  explicit FakeServers(int* freed = nullptr) : freed_(freed != nullptr ? freed : &own_) {}
  // Clears while own_ still exists, since each server's destructor writes through freed_; the base
  // destructor then finds the list empty.
  ~FakeServers() override { ClearItems(); }
  void Open() override {}
  void Close() override {}
  void EnumWebServers() override {}
  void Add(std::string comment) {
    AddItem(std::make_unique<FakeServer>(std::move(comment), freed_));
  }
  void Clear() { ClearItems(); }
  void Remove(TWebServer* server) { RemoveItem(server); }

 private:
  int own_ = 0;
  int* freed_;
};

class FakeDirectorys : public TWebDirectorys {
 public:
  void Add() { AddItem(std::make_unique<TModelObject>()); }
};

TEST(WebServerModelTest, FindByCommentTrimsAndIgnoresCase) {
  FakeServers servers;
  EXPECT_EQ(servers.FindWebServerByComment("x"), nullptr);
  servers.Add("Demo Site");
  servers.Add("  shop\t");
  servers.Add("SHOP");
  servers.Add("Änderung");
  EXPECT_EQ(servers.FindWebServerByComment("  demo site "), servers.Get(0));
  EXPECT_EQ(servers.FindWebServerByComment("Shop"), servers.Get(1));  // the lower index wins
  EXPECT_EQ(servers.FindWebServerByComment("änderung"), servers.Get(3));
  // Part of a comment is no match: the comparison is between whole trimmed texts.
  EXPECT_EQ(servers.FindWebServerByComment("demo"), nullptr);
  // Empty input matches none of these comments.
  EXPECT_EQ(servers.FindWebServerByComment(""), nullptr);
}

TEST(WebServerModelTest, GetOutOfRangeIsNullOnEveryList) {
  FakeServers servers;
  servers.Add("a");
  EXPECT_EQ(servers.Get(-1), nullptr);
  EXPECT_EQ(servers.Get(1), nullptr);
  EXPECT_NE(servers.Get(0), nullptr);
  FakeDirectorys dirs;
  dirs.Add();
  EXPECT_EQ(dirs.Get(-1), nullptr);
  EXPECT_EQ(dirs.Get(1), nullptr);
  EXPECT_NE(dirs.Get(0), nullptr);
  dirs.ClearAll();
  EXPECT_EQ(dirs.Count(), 0);
  TVirtualDirs vdirs;
  EXPECT_EQ(vdirs.Get(0), nullptr);
}

TEST(WebServerModelTest, ClearingFreesEachEntryOnce) {
  int freed = 0;
  {
    FakeServers servers(&freed);
    for (const char* name : {"a", "b", "c"}) servers.Add(name);
    // Removing the middle entry frees it at once and moves "c" to index 1.
    servers.Remove(servers.Get(1));
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(servers.Count(), 2);
    EXPECT_EQ(servers.Get(1)->GetComment(), "c");
    servers.Clear();
    EXPECT_EQ(freed, 3);
    EXPECT_EQ(servers.Count(), 0);
    servers.Add("d");
    servers.Add("e");
  }
  EXPECT_EQ(freed, 5);  // the list's own end frees what it still holds, once
}

TEST(WebServerModelTest, OperationsAServerLeavesOutAreAbstract) {
  int freed = 0;
  FakeServer server("x", &freed);
  EXPECT_THROW(server.GetRootDir(), EAbstractError);
  EXPECT_THROW(server.WebDirectorys(), EAbstractError);
  try {
    // RootDir forwards to GetRootDir, so it raises the same error.
    server.RootDir();
  } catch (const EAbstractError& error) {
    EXPECT_STREQ(error.what(), "Abstract Error");
  }
}

}  // namespace
}  // namespace ivl
