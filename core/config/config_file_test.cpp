/*
 * Tests how the configuration tree is saved to and loaded from KST sections and streams. It covers
 * the section and value layout a save writes, round trips through memory and files, Assign, and
 * the rules a load follows when parts, values or names are missing, odd or wrong. Dump flattens a
 * scope and its children into text, so two trees compare as strings. BuildSample makes a root with
 * two sites, one of them with a folder and lock folders, so most stored fields hold values that
 * differ from their defaults. Stream tests go through TMemoryStream, while the load-rule tests
 * build or edit TKSTFile trees directly.
 */
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "core/base/stream.h"
#include "core/config/halm_config.h"
#include "tests/support/temp_dir.h"

namespace ivl {
namespace {

// Everything a save writes, and the request-body flags that it does not, as one text.
std::string Dump(const TGeneralSecure& scope, const std::string& indent = "") {
  // Every line carries the nesting indent, so a child's lines never equal its parent's.
  std::string out;
  auto line = [&](const std::string& text) { out += indent + text + "\n"; };
  auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
  // All fourteen limits in index order, with size and switch.
  for (int i = 0; i < TBufferOverflows::kCount; ++i)
    line("limit " + std::to_string(scope.BufferOverflows.Record(i).MaxSize) +
         flag(scope.BufferOverflows.Record(i).Enabled));
  for (const THTTPMethod& m : scope.HTTPMethods.Items())
    line("method [" + m.Name() + "]" + flag(m.Enabled));
  auto patterns = [&](const char* kind, const TPatternFilters& list) {
    for (const TPatternFilter& f : list.Items())
      line(std::string(kind) + " [" + f.Name() + "]" + flag(f.URL) + flag(f.QueryString) +
           flag(f.Headers) + flag(f.PostData) + flag(f.Enabled));
  };
  patterns("keyword", scope.KeywordFilters);
  patterns("sql", scope.SqlinjectionFilters);
  const auto& s = scope.ShellCode;
  const auto& x = scope.ExploitsProtect;
  const auto& d = scope.DirectoryTransversal;
  const auto& e = scope.EncodingAbuse;
  line("shell " + flag(s.URL) + flag(s.Query) + flag(s.Header) + flag(s.PostData));
  line("exploit " + flag(x.DirectoryURL) + flag(x.DirectoryQuery) + flag(x.DirectoryHeader) +
       flag(x.DirectoryPostData) + flag(x.EncodingURL) + flag(x.EncodingQuery) +
       flag(x.EncodingHeader) + flag(x.EncodingPostData));
  line("traversal " + flag(d.DirectoryURL) + flag(d.DirectoryQuery) + flag(d.DirectoryHeader) +
       flag(d.DirectoryPostData));
  line("encoding " + flag(e.EncodingURL) + flag(e.EncodingQuery) + flag(e.EncodingHeader) +
       flag(e.EncodingPostData));
  line("errors [" + scope.ErrorFile404 + "][" + scope.ErrorFile406 + "]");
  // The type-specific lines are chosen by dynamic_cast, so one Dump serves a root, a site and a
  // folder.
  if (const auto* root = dynamic_cast<const TAllSitesSecure*>(&scope))
    line("report [" + root->ReportFile + "]" + flag(root->ReportEnabled) + flag(root->SqlEnabled));
  if (const auto* site = dynamic_cast<const TSiteSecure*>(&scope)) {
    line("site [" + site->SiteName() + "][" + site->DomainName + "]" + flag(site->Enabled) +
         flag(site->Modified) + " type " + std::to_string(site->FilterType));
    for (const TLockFolder& f : site->LockFolders.Items())
      line("lock [" + f.Name() + "]" + flag(f.Enabled));
  }
  if (const auto* folder = dynamic_cast<const TFolderSecure*>(&scope))
    line("folder [" + folder->FolderName() + "]");
  // Recurses into the children: a root's sites, or a site's folders.
  for (int32_t i = 0; i < scope.Count(); ++i) {
    line("child " + std::to_string(i));
    out += Dump(*scope.Get(i), indent + "  ");
  }
  return out;
}

// A root with the default rules and two sites, one of them with a folder and lock folders.
void BuildSample(TAllSitesSecure& root) {
  root.SetDefaults();
  root.ReportFile = "report.txt";
  // AddSite applies the default rules, which leave FilterType ftUnknown, hence the explicit type
  // set below.
  TSiteSecure& one = root.AddSite("1", "www.example.test");
  one.SetFilterType(ftProtect);
  one.Modified = true;
  one.LockFolders.FindOrAdd("/srv/www");
  one.LockFolders.FindOrAdd("/srv/www/off").Enabled = false;
  // The leading blank shows that names are stored as given, without trimming.
  one.KeywordFilters.FindOrAdd(" leading blank").Headers = true;
  // The method count stays 25 in the tests below, so PUT is one of the default methods and this
  // only switches it on.
  one.HTTPMethods.FindOrAdd("PUT").Enabled = true;
  // A limit that differs from the default both in size and in switch.
  one.BufferOverflows.Cookie = {4096, true};
  // A new folder gets defaults explicitly, so it has the default rule set plus one extra SQL
  // pattern.
  TFolderSecure& folder = one.FindOrAddFolder("/srv/www/shop");
  folder.SetDefaults();
  folder.SqlinjectionFilters.FindOrAdd("benchmark\\(").PostData = true;
  // The name " 2" keeps its blank, which the lookup test relies on.
  TSiteSecure& two = root.AddSite(" 2", "");
  two.Enabled = false;
  two.ShellCode.Query = false;
  two.ErrorFile406 = "/opt/ironveil/406.html";
}

// Saves through the stream form, header bytes included.
std::string SaveBytes(const TGeneralSecure& scope) {
  TMemoryStream stream;
  scope.SaveToStream(stream);
  return std::string(stream.View());
}

void LoadBytes(TGeneralSecure& scope, std::string_view bytes) {
  TMemoryStream stream(bytes);
  scope.LoadFromStream(stream);
}

// Value names in stored order.
std::vector<std::string> ValueNames(const TKSTSection& section) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < section.Values().Count(); ++i)
    names.push_back(section.Values().Get(i)->Name);
  return names;
}

// Subsection names in stored order.
std::vector<std::string> SectionNames(const TKSTSection& section) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < section.Count(); ++i) names.push_back(section.Get(i)->Name);
  return names;
}

using testing::TempDir;

// The eight rule-set subsections every scope writes, in save order. The root adds "SecureList",
// and a site adds "LockFolders" and then "SecureList".
const std::vector<std::string> kRuleSubsections = {
    "BufferOverflows", "Methods",       "KeywordFilters",       "ShellCode",
    "ExploitsProtect", "EncodingAbuse", "DirectoryTransversal", "SqlinjectionFilters"};

// ---- layout ---------------------------------------------------------------------------------

TEST(ConfigFile, SectionLayout) {
  TAllSitesSecure root;
  BuildSample(root);
  TKSTFile file;
  root.SaveToSection(file);

  std::vector<std::string> rootSubs = kRuleSubsections;
  rootSubs.push_back("SecureList");
  EXPECT_EQ(SectionNames(file), rootSubs);
  // The rule-set values come first because the base part is saved before the root's own.
  EXPECT_EQ(ValueNames(file),
            (std::vector<std::string>{"ErrorFile404", "ErrorFile406", "ReportFile", "ReportEnabled",
                                      "SqlEnabled"}));

  const TKSTSection& list = *file.FindSection("SecureList");
  EXPECT_EQ(SectionNames(list), (std::vector<std::string>{"0", "1"}));
  const TKSTSection& site = *list.Get(0);
  std::vector<std::string> siteSubs = kRuleSubsections;
  siteSubs.push_back("LockFolders");
  siteSubs.push_back("SecureList");
  EXPECT_EQ(SectionNames(site), siteSubs);
  EXPECT_EQ(ValueNames(site),
            (std::vector<std::string>{"ErrorFile404", "ErrorFile406", "SiteName", "Enabled",
                                      "Modified", "DomainName", "FilterType"}));
  // ftProtect is stored as the text "2", and booleans as "Yes".
  EXPECT_EQ(site.Values().Find("FilterType")->GetAsString(), "2");
  EXPECT_EQ(site.Values().Find("Enabled")->GetAsString(), "Yes");
  EXPECT_EQ(site.Values().Find("SiteName")->GetAsString(), "1");
  EXPECT_EQ(SectionNames(*site.FindSection("LockFolders")),
            (std::vector<std::string>{"/srv/www", "/srv/www/off"}));

  const TKSTSection& limits = *site.FindSection("BufferOverflows");
  EXPECT_EQ(SectionNames(limits),
            (std::vector<std::string>{"URL", "Query", "Header", "Post", "Accept", "Referer",
                                      "AcceptLanguage", "AcceptEncoding", "UserAgent", "Host",
                                      "Connection", "Cookie", "IfModifiedSince", "IfNoneMatch"}));
  const TKSTSection& cookie = *limits.FindSection("Cookie");
  EXPECT_EQ(ValueNames(cookie), (std::vector<std::string>{"MaxSize", "Enabled"}));
  // MaxSize is stored as a 4-byte integer.
  EXPECT_EQ(cookie.Values().Find("MaxSize")->Size(), 4);
  EXPECT_EQ(cookie.Values().Find("MaxSize")->GetAsInteger(), 4096);

  // Index 4, because the four default keyword filters come first and the added one is fifth.
  const TKSTSection& keyword = *site.FindSection("KeywordFilters")->Get(4);
  EXPECT_EQ(keyword.Name, " leading blank");
  EXPECT_EQ(ValueNames(keyword),
            (std::vector<std::string>{"URL", "QueryString", "Headers", "PostData", "Enabled"}));
  EXPECT_EQ(ValueNames(*site.FindSection("ShellCode")),
            (std::vector<std::string>{"URL", "Query", "Header", "PostData"}));
  // None of these three switch groups stores its PostData flags. Dump prints them anyway, which is
  // why the round trip can expose them.
  EXPECT_EQ(ValueNames(*site.FindSection("ExploitsProtect")),
            (std::vector<std::string>{"DirectoryURL", "DirectoryQuery", "DirectoryHeader",
                                      "EncodingURL", "EncodingQuery", "EncodingHeader"}));
  EXPECT_EQ(ValueNames(*site.FindSection("EncodingAbuse")),
            (std::vector<std::string>{"EncodingURL", "EncodingQuery", "EncodingHeader"}));
  EXPECT_EQ(ValueNames(*site.FindSection("DirectoryTransversal")),
            (std::vector<std::string>{"DirectoryURL", "DirectoryQuery", "DirectoryHeader"}));
  // The 25 default methods, each a subsection holding only "Enabled".
  EXPECT_EQ(SectionNames(*site.FindSection("Methods")).size(), 25u);
  EXPECT_EQ(ValueNames(*site.FindSection("Methods")->Get(0)),
            (std::vector<std::string>{"Enabled"}));

  // Folders also sit under numbered subsections, and they have no "LockFolders".
  const TKSTSection& folder = *site.FindSection("SecureList")->Get(0);
  EXPECT_EQ(folder.Name, "0");
  EXPECT_EQ(SectionNames(folder), kRuleSubsections);
  EXPECT_EQ(ValueNames(folder),
            (std::vector<std::string>{"ErrorFile404", "ErrorFile406", "FolderName"}));

  const std::string bytes = SaveBytes(root);
  // The stream form begins with these five fixed bytes before the section data.
  EXPECT_EQ(bytes.substr(0, 5), std::string("\xFF\xFF\xFF\xFF\x02", 5));
}

// ---- round trip -----------------------------------------------------------------------------

TEST(ConfigFile, RoundTripKeepsEverythingSaved) {
  TAllSitesSecure root;
  BuildSample(root);
  const std::string bytes = SaveBytes(root);

  TAllSitesSecure loaded;
  LoadBytes(loaded, bytes);
  // Both the Dump text and a second save must match, so a load neither loses nor adds anything a
  // save writes.
  EXPECT_EQ(Dump(loaded), Dump(root));
  EXPECT_EQ(SaveBytes(loaded), bytes);

  const TSiteSecure* one = loaded.FindSiteName("1");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->HTTPMethods.Count(), 25);
  EXPECT_EQ(one->KeywordFilters.Get(4)->Name(), " leading blank");
  // Loading rebuilds the owner links: site to root and folder to site.
  EXPECT_EQ(one->Owner(), &loaded);
  EXPECT_EQ(one->Folders().Get(0)->Owner(), one);
  EXPECT_EQ(loaded.FindSiteName("2"), nullptr);  // stored as " 2"
}

TEST(ConfigFile, FileRoundTripAndContainerErrorsLeaveTheModelAlone) {
  TempDir dir;
  TAllSitesSecure root;
  BuildSample(root);
  root.SaveToFile(dir.File("config.dat"));

  TAllSitesSecure loaded;
  loaded.LoadFromFile(dir.File("config.dat"));
  const std::string before = Dump(loaded);
  EXPECT_EQ(before, Dump(root));

  // A failed open leaves the already loaded tree unchanged.
  EXPECT_THROW(loaded.LoadFromFile(dir.File("missing.dat")), EFOpenError);
  EXPECT_EQ(Dump(loaded), before);

  const std::string bytes = SaveBytes(root);
  // The cuts are: empty, inside the five header bytes, just after them, mid-data and one byte
  // short. Each must raise EStreamError and leave the model exactly as before.
  for (size_t cut : {size_t{0}, size_t{3}, size_t{5}, bytes.size() / 2, bytes.size() - 1}) {
    SCOPED_TRACE(cut);
    EXPECT_THROW(LoadBytes(loaded, bytes.substr(0, cut)), EStreamError);
    EXPECT_EQ(Dump(loaded), before);
  }
}

TEST(ConfigFile, AssignCopiesWhatASaveWrites) {
  TAllSitesSecure root;
  BuildSample(root);
  TSiteSecure& source = *root.FindSiteName("1");
  // These three flags are set on the source but are never saved.
  source.ExploitsProtect.DirectoryPostData = true;
  source.EncodingAbuse.EncodingPostData = true;
  source.DirectoryTransversal.DirectoryPostData = true;

  // The copy starts with entries of its own; the counts afterwards (5 filters, 2 lock folders)
  // equal the source's, so Assign replaces rather than merges.
  TSiteSecure copy;
  copy.KeywordFilters.FindOrAdd("old");
  copy.LockFolders.FindOrAdd("/old");
  copy.Assign(source);
  EXPECT_EQ(copy.SiteName(), "1");
  EXPECT_EQ(copy.KeywordFilters.Count(), 5);
  EXPECT_EQ(copy.LockFolders.Count(), 2);
  EXPECT_EQ(copy.Count(), 1);
  EXPECT_EQ(copy.Folders().Get(0)->Owner(), &copy);
  // The flags a save omits come out false in the copy, just as after a load.
  EXPECT_FALSE(copy.ExploitsProtect.DirectoryPostData);
  EXPECT_FALSE(copy.EncodingAbuse.EncodingPostData);
  EXPECT_FALSE(copy.DirectoryTransversal.DirectoryPostData);
  EXPECT_EQ(copy.BufferOverflows, source.BufferOverflows);

  source.Assign(source);  // a copy of itself changes only the unsaved flags
  EXPECT_FALSE(source.ExploitsProtect.DirectoryPostData);
  EXPECT_EQ(source.KeywordFilters.Count(), 5);
}

TEST(ConfigFile, BodyFlagsAreFalseAfterAnyLoad) {
  TAllSitesSecure root;
  root.SetDefaults();
  root.ShellCode.PostData = true;  // this one is stored
  const std::string bytes = SaveBytes(root);
  root.ExploitsProtect.DirectoryPostData = root.ExploitsProtect.EncodingPostData = true;
  root.DirectoryTransversal.DirectoryPostData = root.EncodingAbuse.EncodingPostData = true;
  // Loading resets the four unsaved flags and keeps the stored ShellCode.PostData.
  LoadBytes(root, bytes);
  EXPECT_TRUE(root.ShellCode.PostData);
  EXPECT_FALSE(root.ExploitsProtect.DirectoryPostData);
  EXPECT_FALSE(root.ExploitsProtect.EncodingPostData);
  EXPECT_FALSE(root.DirectoryTransversal.DirectoryPostData);
  EXPECT_FALSE(root.EncodingAbuse.EncodingPostData);
}

// ---- load rules -----------------------------------------------------------------------------

// The sample's first site, saved, with one part taken out, loaded into a fresh root: the new
// site starts from an empty rule set, so a missing part shows as "nothing allowed or enabled"
// (lists) or "all zero" (limits, switches), except that missing values keep the new site's.
struct MissingPartCase {
  // The site subsection taken out of the saved file.
  std::string removed;
  // Checks the loaded site for that missing part.
  std::function<void(const TSiteSecure&)> check;
};

TEST(ConfigLoad, MissingPartsOfANewSite) {
  const std::vector<MissingPartCase> cases = {
      {"BufferOverflows",
       [](const TSiteSecure& s) { EXPECT_EQ(s.BufferOverflows, TBufferOverflows{}); }},
      {"Methods", [](const TSiteSecure& s) { EXPECT_EQ(s.HTTPMethods.Count(), 0); }},
      {"KeywordFilters", [](const TSiteSecure& s) { EXPECT_EQ(s.KeywordFilters.Count(), 0); }},
      {"SqlinjectionFilters",
       [](const TSiteSecure& s) { EXPECT_EQ(s.SqlinjectionFilters.Count(), 0); }},
      {"ShellCode", [](const TSiteSecure& s) { EXPECT_EQ(s.ShellCode, TShellCode{}); }},
      {"ExploitsProtect",
       [](const TSiteSecure& s) { EXPECT_EQ(s.ExploitsProtect, TExploitsProtect{}); }},
      {"EncodingAbuse", [](const TSiteSecure& s) { EXPECT_EQ(s.EncodingAbuse, TEncodingAbuse{}); }},
      {"DirectoryTransversal",
       [](const TSiteSecure& s) { EXPECT_EQ(s.DirectoryTransversal, TDirectoryTransversal{}); }},
      {"LockFolders", [](const TSiteSecure& s) { EXPECT_EQ(s.LockFolders.Count(), 0); }},
      {"SecureList", [](const TSiteSecure& s) { EXPECT_EQ(s.Count(), 0); }},
  };
  TAllSitesSecure sample;
  BuildSample(sample);
  for (const MissingPartCase& c : cases) {
    SCOPED_TRACE(c.removed);
    TKSTFile file;
    // A fresh file each round, so only one part is missing at a time.
    sample.SaveToSection(file);
    TKSTSection& site = *file.FindSection("SecureList")->Get(0);
    site.RemoveSection(site.FindSection(c.removed));
    ASSERT_EQ(site.FindSection(c.removed), nullptr);

    TAllSitesSecure loaded;
    loaded.LoadFromSection(file);
    // Both sites still load; only the first site's section was edited.
    ASSERT_EQ(loaded.Count(), 2);
    const TSiteSecure& s = *loaded.Sites().Get(0);
    c.check(s);
    EXPECT_EQ(s.SiteName(), "1");
    // FilterType comes from a value, which is still present.
    EXPECT_EQ(s.FilterType, ftProtect);
    if (c.removed != "Methods") {
      EXPECT_EQ(s.HTTPMethods.Count(), 25);
    }
    if (c.removed != "LockFolders") {
      EXPECT_EQ(s.LockFolders.Count(), 2);
    }
  }
}

TEST(ConfigLoad, MissingValuesOfANewSite) {
  TKSTFile file;
  // A site subsection with no values and no parts at all.
  file.AddSection("SecureList").AddSection("0");
  TAllSitesSecure loaded;
  loaded.SetDefaults();
  loaded.LoadFromSection(file);
  EXPECT_EQ(loaded.HTTPMethods.Count(), 25);    // the root's own rules were not in the file
  EXPECT_EQ(loaded.KeywordFilters.Count(), 0);  // ... but its pattern lists are always replaced
  ASSERT_EQ(loaded.Count(), 1);
  const TSiteSecure& site = *loaded.Sites().Get(0);
  EXPECT_EQ(site.SiteName(), "");
  // Enabled stays false and FilterType stays ftProtect, as CreateSite made them.
  EXPECT_FALSE(site.Enabled);
  EXPECT_EQ(site.FilterType, ftProtect);
  EXPECT_EQ(site.HTTPMethods.Count(), 0);
  EXPECT_EQ(site.ErrorFile404, "");
}

TEST(ConfigLoad, MissingPartsKeepTheCurrentValues) {
  TAllSitesSecure root;
  BuildSample(root);
  root.BufferOverflows.URL = {77, false};
  root.ShellCode.Query = false;
  root.ErrorFile404 = "/keep.html";
  root.ReportFile = "keep.txt";

  TKSTFile file;  // a root with no sites, empty parts and partial records
  TKSTSection& limits = file.AddSection("BufferOverflows");
  limits.AddSection("Query").Values().WriteInteger("MaxSize", 5);
  limits.AddSection("Header").Values().WriteString("MaxSize", "12");  // not 4 bytes: reads 0
  file.AddSection("ShellCode");
  file.AddSection("KeywordFilters").AddSection("k1");
  file.Values().WriteString("ReportEnabled", "YES");
  file.Values().WriteString("SqlEnabled", "1");

  root.LoadFromSection(file);
  EXPECT_EQ(root.BufferOverflows.URL, (TBufferOverflow{77, false}));  // no record: kept
  // MaxSize comes from the file, while the missing Enabled keeps its default of true.
  EXPECT_EQ(root.BufferOverflows.Query, (TBufferOverflow{5, true}));  // Enabled kept
  EXPECT_EQ(root.BufferOverflows.Header, (TBufferOverflow{0, true}));
  EXPECT_EQ(root.BufferOverflows.Post, (TBufferOverflow{1024, false}));
  EXPECT_EQ(root.HTTPMethods.Count(), 25);  // no "Methods": kept
  // The "KeywordFilters" section replaces the list, and its one entry has no values, so every flag
  // takes the default true.
  ASSERT_EQ(root.KeywordFilters.Count(), 1);
  const TPatternFilter& k1 = *root.KeywordFilters.Get(0);
  EXPECT_TRUE(k1.URL && k1.QueryString && k1.Headers && k1.PostData &&
              k1.Enabled);                                          // defaults true
  EXPECT_EQ(root.SqlinjectionFilters.Count(), 0);                   // emptied although missing
  EXPECT_EQ(root.ShellCode, (TShellCode{true, true, true, true}));  // present, empty: defaults true
  EXPECT_EQ(root.ExploitsProtect.DirectoryURL, true);               // missing: kept
  EXPECT_EQ(root.ErrorFile404, "/keep.html");
  EXPECT_EQ(root.ReportFile, "keep.txt");
  EXPECT_TRUE(root.ReportEnabled);
  EXPECT_FALSE(root.SqlEnabled);  // only "Yes" is true
  EXPECT_EQ(root.Count(), 2);     // no "SecureList": the sites stay
}

// Method names are kept exactly as stored: no trimming, and names that differ only in case or
// blanks are all kept. A missing Enabled reads true, and so does the text "yes".
TEST(ConfigLoad, MethodsAreTakenAsStored) {
  TKSTFile file;
  TKSTSection& methods = file.AddSection("Methods");
  methods.AddSection(" get ");
  methods.AddSection("GET").Values().WriteBool("Enabled", false);
  methods.AddSection("get").Values().WriteString("Enabled", "yes");
  TAllSitesSecure root;
  root.SetDefaults();
  root.LoadFromSection(file);
  ASSERT_EQ(root.HTTPMethods.Count(), 3);
  EXPECT_EQ(root.HTTPMethods.Get(0)->Name(), " get ");
  EXPECT_TRUE(root.HTTPMethods.Get(0)->Enabled);
  EXPECT_FALSE(root.HTTPMethods.Get(1)->Enabled);
  EXPECT_TRUE(root.HTTPMethods.Get(2)->Enabled);
  // Find returns the entry at index 1; the blank-padded name at index 0 does not match.
  EXPECT_EQ(root.HTTPMethods.Find("GET"), root.HTTPMethods.Get(1));
}

TEST(ConfigLoad, FilterTypeText) {
  struct Case {
    const char* text;  // null: no value
    int expected;      // -1: EConvertError
  };
  // "258" gives 2 and "-1" gives 255, so only the low byte is kept. A missing value keeps
  // ftProtect, which is 2, and a leading blank is accepted. A trailing blank, empty text, letters,
  // or a number too large for the integer conversion all raise EConvertError.
  const std::vector<Case> cases = {{"2", 2},    {"258", 2},   {"0", 0},           {"1", 1},
                                   {"-1", 255}, {nullptr, 2}, {" 7", 7},          {"abc", -1},
                                   {"", -1},    {"2 ", -1},   {"99999999999", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(missing)");
    TKSTFile file;
    TKSTSection& site = file.AddSection("SecureList").AddSection("0");
    site.Values().WriteString("SiteName", "5");
    if (c.text != nullptr) site.Values().WriteString("FilterType", c.text);
    TAllSitesSecure root;
    if (c.expected < 0) {
      EXPECT_THROW(root.LoadFromSection(file), EConvertError);
    } else {
      root.LoadFromSection(file);
      ASSERT_EQ(root.Count(), 1);
      EXPECT_EQ(root.Sites().Get(0)->FilterType, c.expected);
    }
  }
}

TEST(ConfigLoad, BadFilterTypeKeepsWhatWasLoaded) {
  TAllSitesSecure sample;
  BuildSample(sample);
  sample.AddSite("3", "");
  TKSTFile file;
  sample.SaveToSection(file);
  TKSTSection& list = *file.FindSection("SecureList");
  // The second site: bad FilterType, yet it has lock folders and a folder in the file.
  TKSTSection& bad = *list.Get(1);
  // Only the second site's FilterType is spoiled; the third site follows it in the file.
  bad.Values().WriteString("FilterType", "abc");
  bad.FindSection("LockFolders")->AddSection("/srv/two");
  // Gives the bad site a folder in the file, so the test can show that folders are not rebuilt
  // once FilterType fails.
  sample.Sites().Get(0)->SaveToSection(bad.FindSection("SecureList")->AddSection("0"));

  TAllSitesSecure root;
  // Five old sites, all of which the load must discard.
  for (int i = 0; i < 5; ++i) root.AddSite("old" + std::to_string(i), "");
  try {
    root.LoadFromSection(file);
    FAIL() << "no EConvertError";
  } catch (const EConvertError& e) {
    EXPECT_EQ(std::string(e.what()), "'abc' is not a valid integer value");
  }
  ASSERT_EQ(root.Count(), 2);  // the old sites are gone, the third site is missing
  EXPECT_EQ(Dump(*root.Get(0)), Dump(*sample.Get(0)));
  const TSiteSecure& partial = *root.Sites().Get(1);
  EXPECT_EQ(partial.SiteName(), " 2");
  EXPECT_FALSE(partial.Enabled);
  EXPECT_FALSE(partial.ShellCode.Query);
  EXPECT_EQ(partial.ErrorFile406, "/opt/ironveil/406.html");
  // The lock folder added in the file is there, so lock folders are read before FilterType.
  EXPECT_EQ(partial.LockFolders.Count(), 1);
  // The bad value was never applied, so the constructor's ftProtect remains.
  EXPECT_EQ(partial.FilterType, ftProtect);
  EXPECT_EQ(partial.Count(), 0);             // folders not rebuilt
  EXPECT_EQ(root.ReportFile, "report.txt");  // the root's own values came first
}

// Sites follow stream order whatever the subsections are called, duplicate "0" and "x" included.
TEST(ConfigLoad, SiteSubsectionNamesAreNotLookedAt) {
  TKSTFile file;
  TKSTSection& list = file.AddSection("SecureList");
  list.AddSection("0").Values().WriteString("SiteName", "1");
  list.AddSection("0").Values().WriteString("SiteName", "2");
  list.AddSection("x").Values().WriteString("SiteName", "3");
  TAllSitesSecure root;
  root.AddSite("old", "");
  root.LoadFromSection(file);
  ASSERT_EQ(root.Count(), 3);
  EXPECT_EQ(root.Sites().Get(0)->SiteName(), "1");
  EXPECT_EQ(root.Sites().Get(1)->SiteName(), "2");
  EXPECT_EQ(root.Sites().Get(2)->SiteName(), "3");
  EXPECT_EQ(root.FindSiteName("old"), nullptr);
}

// Section and value names are matched without case: "securelist", "sitename", "ENABLED" and
// "methods" all take effect.
TEST(ConfigLoad, NamesAreLookedUpWithoutCase) {
  TKSTFile file;
  TKSTSection& site = file.AddSection("securelist").AddSection("0");
  site.Values().WriteString("sitename", "9");
  site.Values().WriteString("ENABLED", "Yes");
  site.AddSection("methods").AddSection("GET");
  TAllSitesSecure root;
  root.LoadFromSection(file);
  ASSERT_EQ(root.Count(), 1);
  EXPECT_EQ(root.Sites().Get(0)->SiteName(), "9");
  EXPECT_TRUE(root.Sites().Get(0)->Enabled);
  EXPECT_EQ(root.Sites().Get(0)->HTTPMethods.Count(), 1);
}

}  // namespace
}  // namespace ivl
