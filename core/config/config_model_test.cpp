/*
 * Pins down the configuration model's behaviour with gtest: the contents SetDefaults fills in,
 * look-ups that trim their argument and ignore case, the two folder-matching rules (plain text
 * prefix for folder rule sets, whole path components for lock folders), look-ups from many threads
 * at once, and removal from owning lists. Each test builds its own model on the stack, so no state
 * passes between tests. The table-driven tests tag each row with SCOPED_TRACE or a named
 * parameter, so a failure shows which row broke.
 */
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/halm_config.h"
#include "tests/support/case_name.h"

namespace ivl {
namespace {

// ---- defaults -------------------------------------------------------------------------------

TEST(ConfigDefaults, HttpMethodsAreTheTwentyFiveInOrder) {
  THTTPMethods methods;
  methods.SetDefaults();
  const std::vector<std::pair<std::string_view, bool>> expected = {
      {"GET", true},      {"POST", true},       {"PUT", false},       {"OPTIONS", false},
      {"TRACE", false},   {"HEAD", false},      {"DELETE", false},    {"COPY", false},
      {"MOVE", false},    {"MKCOL", false},     {"PROPFIND", false},  {"PROPPATCH", false},
      {"LOCK", false},    {"UNLOCK", false},    {"SEARCH", false},    {"BCOPY", false},
      {"BDELETE", false}, {"BMOVE", false},     {"BPROPFIND", false}, {"BPROPPATCH", false},
      {"POLL", false},    {"SUBSCRIBE", false}, {"TRACK", false},     {"UNSUBSCRIBE", false},
      {"CONNECT", false}};
  // ASSERT rather than EXPECT: if the count were wrong, the loop below would index past the 25
  // expected rows.
  ASSERT_EQ(methods.Count(), 25);
  for (int32_t i = 0; i < methods.Count(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(methods.Get(i)->Name(), expected[static_cast<size_t>(i)].first);
    EXPECT_EQ(methods.Get(i)->Enabled, expected[static_cast<size_t>(i)].second);
    // Each default entry must record the list that holds it as its owner.
    EXPECT_EQ(methods.Get(i)->Owner(), &methods);
  }
}

// Shared check for both pattern lists. Default patterns match the URL and query string only, never
// headers or request bodies, and all start enabled. The count is asserted first so that indexing
// into names stays in range.
void ExpectDefaultPatterns(const TPatternFilters& list,
                           const std::vector<std::string_view>& names) {
  ASSERT_EQ(list.Count(), static_cast<int32_t>(names.size()));
  int32_t i = 0;
  for (const TPatternFilter& f : list.Items()) {
    SCOPED_TRACE(f.Name());
    EXPECT_EQ(f.Name(), names[static_cast<size_t>(i++)]);
    EXPECT_TRUE(f.URL);
    EXPECT_TRUE(f.QueryString);
    EXPECT_FALSE(f.Headers);
    EXPECT_FALSE(f.PostData);
    EXPECT_TRUE(f.Enabled);
    EXPECT_EQ(f.Owner(), &list);
  }
}

TEST(ConfigDefaults, KeywordAndSqlPatterns) {
  TKeywordFilters keywords;
  keywords.SetDefaults();
  ExpectDefaultPatterns(keywords, {"SYSTEM32", "CMD.EXE", "ROOT.EXE", "SCRIPT>"});
  TSqlinjectionFilters sql;
  sql.SetDefaults();
  ExpectDefaultPatterns(sql, {"XP_REG", "XP_CMDSHELL", "'--", "UNION SELECT", "';DECLARE", "';DROP",
                              "';TRUNCATE", "';DELETE", "';OR", "';HAVING"});
}

// Calling SetDefaults twice still gives 4 keywords, and the added "PATCH" method is gone. So
// SetDefaults replaces a list's contents instead of appending to them.
TEST(ConfigDefaults, SetDefaultsReplacesExistingLists) {
  TKeywordFilters keywords;
  keywords.FindOrAdd("extra");
  keywords.SetDefaults();
  keywords.SetDefaults();
  EXPECT_EQ(keywords.Count(), 4);
  THTTPMethods methods;
  methods.FindOrAdd("PATCH");
  methods.SetDefaults();
  EXPECT_EQ(methods.Count(), 25);
  EXPECT_EQ(methods.Find("PATCH"), nullptr);
}

TEST(ConfigDefaults, FourteenBufferLimits) {
  struct Row {
    std::string_view name;
    int32_t size;
    bool enabled;
  };
  const std::vector<Row> rows = {{"URL", 1024, true},
                                 {"Query", 1024, true},
                                 {"Header", 1024, true},
                                 {"Post", 1024, false},
                                 {"Accept", 256, false},
                                 {"Referer", 1024, false},
                                 {"AcceptLanguage", 256, false},
                                 {"AcceptEncoding", 256, false},
                                 {"UserAgent", 256, false},
                                 {"Host", 256, false},
                                 {"Connection", 256, false},
                                 {"Cookie", 1024, false},
                                 {"IfModifiedSince", 256, false},
                                 {"IfNoneMatch", 256, false}};
  TBufferOverflows limits;
  // A default-constructed TBufferOverflows holds all-empty records; only SetDefaults gives them
  // sizes.
  for (int i = 0; i < TBufferOverflows::kCount; ++i) EXPECT_EQ(limits.Record(i), TBufferOverflow{});
  limits.SetDefaults();
  ASSERT_EQ(rows.size(), static_cast<size_t>(TBufferOverflows::kCount));
  for (int i = 0; i < TBufferOverflows::kCount; ++i) {
    const Row& row = rows[static_cast<size_t>(i)];
    SCOPED_TRACE(row.name);
    // Record(i) and Names() share one order, so the name at index i labels record i.
    EXPECT_EQ(TBufferOverflows::Names()[static_cast<size_t>(i)], row.name);
    EXPECT_EQ(limits.Record(i).MaxSize, row.size);
    EXPECT_EQ(limits.Record(i).Enabled, row.enabled);
  }
  // The named members match their rows: Cookie is row 11 (1024), Header is row 2 (enabled).
  EXPECT_EQ(limits.Cookie.MaxSize, 1024);
  EXPECT_TRUE(limits.Header.Enabled);
}

// The flags set to true beforehand must not survive SetDefaults; each part is compared as a whole
// aggregate.
TEST(ConfigDefaults, SwitchesWithBodyFlagsCleared) {
  TAllSitesSecure root;
  root.ShellCode.PostData = true;
  root.ExploitsProtect.DirectoryPostData = root.ExploitsProtect.EncodingPostData = true;
  root.DirectoryTransversal.DirectoryPostData = true;
  root.EncodingAbuse.EncodingPostData = true;
  root.SetDefaults();
  EXPECT_EQ(root.ShellCode, (TShellCode{true, true, true, false}));
  EXPECT_EQ(root.ExploitsProtect,
            (TExploitsProtect{true, true, true, false, true, true, true, false}));
  EXPECT_EQ(root.DirectoryTransversal, (TDirectoryTransversal{true, true, true, false}));
  EXPECT_EQ(root.EncodingAbuse, (TEncodingAbuse{true, true, true, false}));
}

TEST(ConfigDefaults, ErrorPagesBesideTheProgram) {
  const std::string page = DefaultErrorFile();
  // The guard keeps substr from starting before index 0; 12 is the length of "/Tavrel.html".
  ASSERT_GE(page.size(), std::string_view("/Tavrel.html").size());
  EXPECT_EQ(page.substr(page.size() - 12), "/Tavrel.html");
  EXPECT_EQ(page.front(), '/');
  TAllSitesSecure root;
  // The constructor leaves the error pages empty; only SetDefaults points both pages at
  // DefaultErrorFile.
  EXPECT_EQ(root.ErrorFile404, "");
  root.SetDefaults();
  EXPECT_EQ(root.ErrorFile404, page);
  EXPECT_EQ(root.ErrorFile406, page);
}

TEST(ConfigDefaults, RootValuesAndSitesUntouched) {
  TAllSitesSecure root;
  EXPECT_FALSE(root.ReportEnabled);
  root.ReportFile = "r.txt";
  root.SqlEnabled = true;
  TSiteSecure& site = root.CreateSite();
  // On the root, SetDefaults also resets root-only values: ReportFile is emptied, ReportEnabled
  // becomes true and SqlEnabled becomes false. It does not recurse into sites.
  root.SetDefaults();
  EXPECT_EQ(root.ReportFile, "");
  EXPECT_TRUE(root.ReportEnabled);
  EXPECT_FALSE(root.SqlEnabled);
  ASSERT_EQ(root.Count(), 1);
  EXPECT_EQ(site.HTTPMethods.Count(), 0);  // children keep their rules
  // The site keeps the FilterType that CreateSite gave it.
  EXPECT_EQ(site.FilterType, ftProtect);
}

TEST(ConfigDefaults, NewScopesAreEmpty) {
  TAllSitesSecure root;
  // CreateSite gives an empty, disabled site owned by root, with no rules at all.
  TSiteSecure& created = root.CreateSite();
  EXPECT_EQ(created.FilterType, 2);
  EXPECT_FALSE(created.Enabled);
  EXPECT_EQ(created.Owner(), &root);
  EXPECT_EQ(created.HTTPMethods.Count(), 0);
  EXPECT_EQ(created.KeywordFilters.Count(), 0);
  EXPECT_EQ(created.BufferOverflows.URL, TBufferOverflow{});
  EXPECT_FALSE(created.ShellCode.URL);
  EXPECT_EQ(created.ErrorFile404, "");

  // AddSite, unlike CreateSite, fills in defaults (25 methods, 4 keywords, 10 SQL patterns, URL
  // limit 1024 enabled), enables the site and sets FilterType to ftUnknown.
  TSiteSecure& added = root.AddSite("3", "www.example.test");
  EXPECT_EQ(added.FilterType, ftUnknown);
  EXPECT_TRUE(added.Enabled);
  EXPECT_EQ(added.SiteName(), "3");
  EXPECT_EQ(added.DomainName, "www.example.test");
  EXPECT_EQ(added.HTTPMethods.Count(), 25);
  EXPECT_EQ(added.KeywordFilters.Count(), 4);
  EXPECT_EQ(added.SqlinjectionFilters.Count(), 10);
  EXPECT_EQ(added.BufferOverflows.URL, (TBufferOverflow{1024, true}));

  // AddSite never looks for an existing site.
  root.AddSite("3", "");
  // Three sites: the created one and two named "3". Name look-ups return the earlier of two equal
  // names, as the duplicate "1" below shows.
  EXPECT_EQ(root.Count(), 3);

  // A free-standing site has no owner, and SetDefaults leaves its filter type at ftUnknown.
  TSiteSecure plain;
  plain.SetDefaults();
  EXPECT_EQ(plain.GetFilterType(), ftUnknown);
  EXPECT_EQ(plain.Owner(), nullptr);
}

// ---- look-ups -------------------------------------------------------------------------------

TEST(ConfigLookup, FindSiteNameTrimsTheArgumentOnly) {
  TAllSitesSecure root;
  // Sites at indexes 0 to 4; the last "1" repeats the first.
  for (std::string_view name : {"1", " 2", "abc", "\xC3\xA4x", "1"})
    root.CreateSite().SetSiteName(name);
  struct Case {
    std::string_view query;
    int expectedIndex;  // -1: none
  };
  // Only the query is trimmed. The stored " 2" keeps its blank, so neither "2" nor " 2" (which
  // trims to "2") finds it. Matching covers the whole name ("12" and "a" miss), ignores case, and
  // resolves the duplicate "1" to index 0. An empty query finds nothing.
  const std::vector<Case> cases = {
      {"1", 0},   {" 1 ", 0}, {"\t1\r\n", 0}, {"2", -1},
      {" 2", -1}, {"ABC", 2}, {" aBc", 2},    {"\xC3\x84X", 3},  // upper-cased by code point
      {"", -1},   {"12", -1}, {"a", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query));
    // std::as_const selects the const overload of the look-up.
    const TSiteSecure* found = std::as_const(root).FindSiteName(c.query);
    if (c.expectedIndex < 0) {
      EXPECT_EQ(found, nullptr);
    } else {
      EXPECT_EQ(found, root.Get(c.expectedIndex));
    }
  }
}

TEST(ConfigLookup, FindOrAddOnMethods) {
  THTTPMethods methods;
  methods.SetDefaults();
  // A hit ignores blanks and case, returns the existing entry unchanged and adds nothing.
  THTTPMethod& get = methods.FindOrAdd(" get ");
  EXPECT_EQ(&get, methods.Get(0));
  EXPECT_TRUE(get.Enabled);
  EXPECT_EQ(methods.Count(), 25);
  THTTPMethod& put = methods.FindOrAdd("put");
  EXPECT_FALSE(put.Enabled);  // found entries are not changed
  EXPECT_EQ(methods.Count(), 25);

  THTTPMethods empty;
  // On a miss, FindOrAdd appends the trimmed name with its case kept, and the new method starts
  // enabled.
  THTTPMethod& added = empty.FindOrAdd(" get ");
  EXPECT_EQ(added.Name(), "get");  // trimmed, case kept
  EXPECT_TRUE(added.Enabled);
  EXPECT_EQ(empty.Find("GET"), &added);
}

TEST(ConfigLookup, PatternsKeepTheirBlanks) {
  TKeywordFilters keywords;
  // Pattern names are stored untrimmed while look-ups trim the argument. A name with a leading
  // blank can therefore never be found, and each FindOrAdd(" select") appends another entry.
  TPatternFilter& first = keywords.FindOrAdd(" select");
  EXPECT_EQ(first.Name(), " select");
  EXPECT_FALSE(first.Headers);
  EXPECT_EQ(keywords.Find(" select"), nullptr);  // the argument is trimmed, the name is not
  TPatternFilter& second = keywords.FindOrAdd(" select");
  EXPECT_NE(&first, &second);
  EXPECT_EQ(keywords.Count(), 2);
  keywords.FindOrAdd("cmd.exe");
  EXPECT_EQ(keywords.Find("  CMD.EXE "), keywords.Get(2));
}

// With two entries that differ only in case, Find and FindOrAdd both return the first.
TEST(ConfigLookup, FirstMatchWins) {
  TLockFolders folders;
  folders.Add("C:\\A").Enabled = true;
  folders.Add("c:\\a").Enabled = false;
  EXPECT_EQ(folders.Find("C:\\a"), folders.Get(0));
  EXPECT_EQ(&folders.FindOrAdd(" c:\\A "), folders.Get(0));
  EXPECT_EQ(folders.Count(), 2);
  EXPECT_EQ(folders.FindOrAdd(" d:\\x ").Name(), "d:\\x");
}

TEST(ConfigLookup, Folders) {
  TSiteSecure site;
  // FindOrAddFolder stores the name as given; the folder belongs to the site and gets no default
  // rules.
  TFolderSecure& a = site.FindOrAddFolder(" /shop");
  EXPECT_EQ(a.FolderName(), " /shop");  // stored as given
  EXPECT_EQ(a.Owner(), &site);
  EXPECT_EQ(a.HTTPMethods.Count(), 0);  // no defaults
  // FindFolder trims its argument and ignores case, so the stored " /shop" is unreachable and
  // "/Shop" becomes a second folder.
  EXPECT_EQ(site.FindFolder("/shop"), nullptr);
  TFolderSecure& b = site.FindOrAddFolder("/Shop");
  EXPECT_NE(&a, &b);
  EXPECT_EQ(site.FindFolder(" /SHOP "), &b);
  EXPECT_EQ(&site.FindOrAddFolder("/shop"), &b);
  EXPECT_EQ(site.Count(), 2);
}

// One row: folder names in insertion order, the path to look up, and the index of the expected
// match, or -1 for none.
struct PrefixCase {
  std::vector<std::string_view> entries;
  std::string_view path;
  int expectedIndex;
};

// The folder rule sets keep the plain text prefix; the lock folders compare whole components.
TEST(ConfigLookup, LongestPrefixOfFolderRuleSets) {
  // Rows 1 and 2: the longest matching prefix wins whatever the order. Row 3: for equal prefixes
  // the first entry wins. Row 5: "C:\\WEB" is a text prefix of "C:\\WEBSITE\\..." when case is
  // ignored, so it matches a different folder. Row 6: "" is skipped, so "C:\\" wins.
  const std::vector<PrefixCase> cases = {
      {{"C:\\INETPUB", "C:\\INETPUB\\WWWROOT"}, "c:\\inetpub\\wwwroot\\a.htm", 1},
      {{"C:\\INETPUB\\WWWROOT", "C:\\INETPUB"}, "c:\\inetpub\\wwwroot\\a.htm", 0},
      {{"C:\\A", "c:\\a"}, "C:\\A\\B.HTM", 0},
      {{}, "C:\\A", -1},
      {{"C:\\WEB"}, "C:\\WEBSITE\\A.ASP", 0},  // no separator test
      {{"", "C:\\"}, "C:\\X", 1},              // an empty name never matches
      {{""}, "", -1},
      {{"C:\\X\\Y"}, "C:\\X", -1},
      {{"C:\\X"}, "  c:\\x\\y  ", 0},  // the path is trimmed
      {{" C:\\X"}, "C:\\X\\Y", -1},    // the stored name is not
      {{"/srv/www", "/srv/www/"}, "/srv/www/index.html", 1},
      {{"/srv/www"}, "/srv/ww", -1},
      {{"/SRV/\xC3\xA4"}, "/srv/\xC3\x84/x", 0},
  };
  for (const PrefixCase& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    // A fresh site per row keeps entries from leaking between cases.
    TSiteSecure site;
    for (std::string_view e : c.entries) site.CreateFolder().SetFolderName(e);
    const TFolderSecure* best = std::as_const(site).FindBestFolder(c.path);
    if (c.expectedIndex < 0) {
      EXPECT_EQ(best, nullptr);
    } else {
      EXPECT_EQ(best, site.Get(c.expectedIndex));
    }
  }
}

struct LockLookupCase {
  const char* name;
  std::vector<std::string_view> entries;
  std::string_view path;
  int expectedIndex;
};

// gtest prints only the row's name when a parameterised case fails.
void PrintTo(const LockLookupCase& c, std::ostream* os) { *os << c.name; }

class LockFolderLookup : public ::testing::TestWithParam<LockLookupCase> {};

TEST_P(LockFolderLookup, FindsTheDeepestFolderHoldingThePath) {
  const LockLookupCase& c = GetParam();
  TLockFolders folders;
  for (std::string_view e : c.entries) folders.Add(e);
  const TLockFolder* lock = std::as_const(folders).FindLockFolder(c.path);
  // A negative index means no lock folder may be returned.
  EXPECT_EQ(lock, c.expectedIndex < 0 ? nullptr : folders.Get(c.expectedIndex));
}

// Lock folders match whole path components only. Matching is case-sensitive, neither side is
// trimmed, and ".." is not resolved. A deeper entry beats a shallower one in either order, the
// earlier of two entries for one folder wins, an empty name holds nothing, and "/" holds "/x".
INSTANTIATE_TEST_SUITE_P(
    Cases, LockFolderLookup,
    ::testing::Values(
        LockLookupCase{"DeeperLast", {"/srv", "/srv/www"}, "/srv/www/a.htm", 1},
        LockLookupCase{"DeeperFirst", {"/srv/www", "/srv"}, "/srv/www/a.htm", 0},
        LockLookupCase{"TheFolderItself", {"/srv/www"}, "/srv/www", 0},
        LockLookupCase{"NoneInAnEmptyList", {}, "/srv", -1},
        LockLookupCase{"NotASiblingWithItsNameInFront", {"/srv/www/pub"}, "/srv/www/pub-old/a", -1},
        LockLookupCase{"NotInAnotherCase", {"/srv/www"}, "/SRV/WWW/a", -1},
        LockLookupCase{"OnlyTheEntryOfTheSameCase", {"/SRV/WWW", "/srv/www"}, "/srv/www/a", 1},
        LockLookupCase{"TheFirstOfTheSameFolder", {"/srv/www", "/srv//www/"}, "/srv/www/a", 0},
        LockLookupCase{"AnEmptyNameHoldsNothing", {"", "/"}, "/x", 1},
        LockLookupCase{"NotAFolderBelowThePath", {"/x/y"}, "/x", -1},
        LockLookupCase{"ThePathIsNotTrimmed", {"/x"}, " /x/y", -1},
        LockLookupCase{"NorTheStoredName", {" /x"}, "/x/y", -1},
        LockLookupCase{"APathWithDotDotInNone", {"/srv/www"}, "/srv/www/../www/a", -1},
        LockLookupCase{"ARelativeFolder", {"site/sub"}, "site/sub/x.txt", 0},
        LockLookupCase{"NotItsSibling", {"site/sub"}, "site/sub2/x.txt", -1}),
    ivl::testing::CaseName());

// FindLockFolder returns disabled entries too, so a caller has to check Enabled itself.
TEST(ConfigLookup, LockFolderLookupIgnoresEnabled) {
  TLockFolders folders;
  folders.FindOrAdd("/a");
  folders.FindOrAdd("/a/b").Enabled = false;
  const TLockFolder* found = folders.FindLockFolder("/a/b/c.htm");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Name(), "/a/b");
  EXPECT_FALSE(found->Enabled);
}

// After a load the filter reads one model from many threads; look-ups must not write.
TEST(ConfigLookup, ConcurrentReaders) {
  TAllSitesSecure root;
  // 20 sites named "0" to "19", each given the default methods by AddSite and one lock folder.
  for (int i = 0; i < 20; ++i) {
    TSiteSecure& site = root.AddSite(std::to_string(i), "");
    site.LockFolders.FindOrAdd("/srv/site" + std::to_string(i));
  }
  const TAllSitesSecure& shared = root;
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so the counters themselves never race.
  std::vector<int> hits(8, 0);
  for (size_t t = 0; t < hits.size(); ++t) {
    threads.emplace_back([&shared, &hits, t] {
      for (int n = 0; n < 500; ++n) {
        // Blanks around the name check that trimming also holds under concurrent reads.
        const std::string name = " " + std::to_string(n % 25) + " ";
        const TSiteSecure* site = shared.FindSiteName(name);
        if (site != nullptr && site->HTTPMethods.Find("get") != nullptr &&
            site->LockFolders.FindLockFolder("/srv/site" + std::to_string(n % 25) + "/x") !=
                nullptr)
          ++hits[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  // Each thread runs 500 queries over keys n % 25, so each key comes up 20 times. Only keys 0 to
  // 19 exist, giving 20 × 20 = 400 hits.
  for (int h : hits) EXPECT_EQ(h, 400);
}

// ---- ownership ------------------------------------------------------------------------------

TEST(ConfigOwnership, RemovingAnItemTakesItOutOfItsOwner) {
  TAllSitesSecure root;
  TSiteSecure& a = root.AddSite("1", "");
  TSiteSecure& b = root.AddSite("2", "");
  TSiteSecure& c = root.AddSite("3", "");
  b.FindOrAddFolder("/x").HTTPMethods.SetDefaults();
  b.LockFolders.FindOrAdd("/srv");
  // Removing a site with nested folders and lock folders takes it out of the list and keeps the
  // order of the others.
  root.Sites().Remove(&b);
  ASSERT_EQ(root.Count(), 2);
  EXPECT_EQ(root.Get(0), &a);
  EXPECT_EQ(root.Get(1), &c);
  EXPECT_EQ(root.FindSiteName("2"), nullptr);

  TSiteSecure outsider;
  // Remove on a pointer the list does not hold is a no-op.
  root.Sites().Remove(&outsider);  // not in the list: nothing happens
  EXPECT_EQ(root.Count(), 2);

  THTTPMethod* put = a.HTTPMethods.Find("PUT");
  a.HTTPMethods.Remove(put);
  EXPECT_EQ(a.HTTPMethods.Count(), 24);
  EXPECT_EQ(a.HTTPMethods.Find("PUT"), nullptr);
  // Removing PUT (index 2) moves OPTIONS from index 3 down to 2.
  EXPECT_EQ(a.HTTPMethods.Get(2)->Name(), "OPTIONS");

  // Out-of-range Get returns nullptr for -1 and for Count, and does not throw.
  EXPECT_EQ(root.Get(-1), nullptr);
  EXPECT_EQ(root.Get(2), nullptr);
  EXPECT_EQ(a.HTTPMethods.Get(24), nullptr);
  root.Sites().Clear();
  EXPECT_EQ(root.Count(), 0);
}

}  // namespace
}  // namespace ivl
