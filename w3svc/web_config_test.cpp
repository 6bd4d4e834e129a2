/*
 * Checks the metabase reading and the URL mapping built on it. A table of binding texts tests
 * ParseBinding. A fixture metabase with two served sites, a stopped site and a non-site key is
 * loaded through LoadWebConfig and queried for settings, virtual directories, filters, problems
 * and site matching. The UrlMap tests run DecodeUrlPath, TargetPath and TargetQuery on raw targets
 * and MapUrl on the fixture's second site, so a change to the fixture shifts expectations in
 * several tests at once.
 */
#include "w3svc/web_config.h"

#include <gtest/gtest.h>

#include "platform/metabase/metabase_layout.h"
#include "w3svc/url_map.h"

namespace ivl {
namespace {

TEST(WebConfigTest, BindingsParse) {
  // Each row gives a binding text, whether it should parse, and the expected ip, port and host,
  // which are checked only for rows that parse.
  struct Case {
    const char* text;
    bool ok;
    const char* ip;
    uint16_t port;
    const char* host;
  } cases[] = {
      {"127.0.0.1:8080:", true, "127.0.0.1", 8080, ""},
      {":80:www.example.test", true, "", 80, "www.example.test"},
      {"*:81:", true, "", 81, ""},
      {"[::1]:82:h", true, "::1", 82, "h"},
      {"127.0.0.1:8080", true, "127.0.0.1", 8080, ""},
      {" 10.0.0.1:90: ", true, "10.0.0.1", 90, ""},
      {"127.0.0.1::", false, "", 0, ""},
      {"127.0.0.1:0:", false, "", 0, ""},
      {"127.0.0.1:65536:", false, "", 0, ""},
      {"127.0.0.1:8x:", false, "", 0, ""},
      {"nothing", false, "", 0, ""},
      {"[::1:80:", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    std::optional<Binding> b = ParseBinding(c.text);
    // ASSERT stops the case before the optional is dereferenced below when the verdict is wrong.
    ASSERT_EQ(b.has_value(), c.ok) << c.text;
    if (!b) continue;
    EXPECT_EQ(b->ip, c.ip) << c.text;
    EXPECT_EQ(b->port, c.port) << c.text;
    EXPECT_EQ(b->host, c.host) << c.text;
  }
}

// Each bad input here is counted by SitesComeFromTheMetabase: the "bad" binding, the relative
// "rel" Path and the "nonsense" timeout make its three problems. "/srv/a/" checks slash stripping,
// and site 3 and Info check which keys are not sites.
Metabase TwoSites() {
  Metabase m;
  m.Ensure(mb::kWebServicePath, mb::kWebServiceClass);
  MetabaseKey a = m.Create("/LM/W3SVC/1", mb::kWebServerClass);
  a.PutList(mb::kServerBindings, {":80:", "127.0.0.1:81:"});
  a.CreateChild("ROOT", mb::kWebVirtualDirClass).Put(mb::kPath, "/srv/a/");
  MetabaseKey b = m.Create("/LM/W3SVC/2", mb::kWebServerClass);
  b.PutList(mb::kServerBindings, {":80:b.test", "bad"});
  MetabaseKey root = b.CreateChild("ROOT", mb::kWebVirtualDirClass);
  root.Put(mb::kPath, "/srv/b");
  root.Put(mb::kDefaultDoc, "home.htm, start.htm");
  root.CreateChild("img", mb::kWebVirtualDirClass).Put(mb::kPath, "/srv/img");
  MetabaseKey docs = root.CreateChild("docs", mb::kWebDirectoryClass);
  docs.CreateChild("old", mb::kWebVirtualDirClass).Put(mb::kPath, "/srv/old");
  // Skipped with a problem, so site 2 keeps three vdirs: "/", "/img" and "/docs/old".
  docs.CreateChild("rel", mb::kWebVirtualDirClass).Put(mb::kPath, "relative/path");
  MetabaseKey filters = b.CreateChild("Filters", mb::kFiltersClass);
  // Spaces, an empty entry and a repeated F1 must yield F1, f2 and F3; f2 is spelled differently
  // from its key F2 yet still finds its path.
  filters.Put(mb::kFilterLoadOrder, " F1 , f2,,F1,F3");
  filters.CreateChild("F1", mb::kFilterClass).Put(mb::kFilterPath, "/lib/f1.so");
  filters.CreateChild("F2", mb::kFilterClass).Put(mb::kFilterPath, "/lib/f2.so");
  m.Create("/LM/W3SVC/3", mb::kWebServerClass).Put(mb::kServerAutoStart, "FALSE");
  m.Create("/LM/W3SVC/Info", "IIsWebInfo");
  MetabaseKey service = m.Find(mb::kWebServicePath);
  // 3 lies within 1..64, so workers is taken as written and the processor count is not used.
  service.Put(mb::kMaxProcesses, "3");
  service.Put(mb::kConnectionTimeout, "nonsense");
  service.Put(mb::kSendTimeout, "5");
  return m;
}

TEST(WebConfigTest, SitesComeFromTheMetabase) {
  WebConfig config = LoadWebConfig(TwoSites());
  EXPECT_EQ(config.settings.workers, 3);
  EXPECT_EQ(config.settings.connectionTimeout, std::chrono::seconds(120));
  EXPECT_EQ(config.settings.sendTimeout, std::chrono::seconds(5));
  ASSERT_EQ(config.sites.size(), 2u);  // site 3 is stopped, Info is no site
  const SiteConfig& b = config.sites[1];
  EXPECT_EQ(b.id, "2");
  ASSERT_EQ(b.bindings.size(), 1u);
  ASSERT_EQ(b.vdirs.size(), 3u);
  // Sorting by length puts "/docs/old" (9) ahead of "/img" (4) and "/" (1).
  EXPECT_EQ(b.vdirs[0].urlPrefix, "/docs/old");
  EXPECT_EQ(b.vdirs[0].physical, "/srv/old");
  EXPECT_EQ(b.vdirs[2].urlPrefix, "/");
  EXPECT_EQ(config.sites[0].vdirs[0].physical, "/srv/a");
  EXPECT_EQ(b.defaultDocs, (std::vector<std::string>{"home.htm", "start.htm"}));
  ASSERT_EQ(b.filters.size(), 3u);  // the second F1 is the same filter
  EXPECT_EQ(b.filters[0].path, "/lib/f1.so");
  EXPECT_EQ(b.filters[1].name, "f2");
  EXPECT_EQ(b.filters[1].path, "/lib/f2.so");
  EXPECT_EQ(b.filters[2].path, "");       // F3 has no key: the site will answer 503
  EXPECT_EQ(config.problems.size(), 3u);  // bad binding, relative path, bad timeout
}

TEST(WebConfigTest, TheMostSpecificBindingWins) {
  WebConfig config = LoadWebConfig(TwoSites());
  auto id = [&](const char* ip, uint16_t port, const char* host) {
    const SiteConfig* s = MatchSite(config, ip, port, host);
    return s ? s->id : std::string("none");
  };
  // Site 1's ":80:" scores 0 and site 2's ":80:b.test" scores 2, so site 2 wins in either letter
  // case; for c.test only site 1's binding fits.
  EXPECT_EQ(id("10.0.0.1", 80, "b.test"), "2");
  EXPECT_EQ(id("10.0.0.1", 80, "B.TEST"), "2");
  EXPECT_EQ(id("10.0.0.1", 80, "c.test"), "1");
  // Site 1's ip binding on port 81 scores 1, and site 2 has no binding on 81.
  EXPECT_EQ(id("127.0.0.1", 81, "b.test"), "1");
  EXPECT_EQ(id("10.0.0.1", 81, ""), "none");
  EXPECT_EQ(id("10.0.0.1", 82, ""), "none");
  EXPECT_EQ(HostWithoutPort("b.test:8080"), "b.test");
  EXPECT_EQ(HostWithoutPort("[::1]:80"), "::1");
  EXPECT_EQ(HostWithoutPort(""), "");
}

TEST(UrlMapTest, DecodingRefusesEverythingThatCouldClimb) {
  struct Case {
    const char* raw;
    // The expectations amount to a single decoding pass: "%252e" becomes "%2e" and stays as text.
    // Any dot segment, encoded slash or backslash, NUL, incomplete escape, fragment or
    // non-absolute target is refused.
    const char* decoded;  // nullptr: refused
  } cases[] = {
      {"/a/b.htm", "/a/b.htm"},
      {"/a%20b/%41", "/a b/A"},
      {"//a///b", "/a/b"},
      {"/%252e%252e/x", "/%2e%2e/x"},
      {"/a/..b/c..", "/a/..b/c.."},
      {"/..", nullptr},
      {"/a/../b", nullptr},
      {"/%2e%2e/x", nullptr},
      {"/%2E./x", nullptr},
      {"/./x", nullptr},
      {"/a/.", nullptr},
      {"/a%2f..%2fb", nullptr},
      {"/a%5c..%5cb", nullptr},
      {"/a\\b", nullptr},
      {"/a%00b", nullptr},
      {"/a%", nullptr},
      {"/a%4", nullptr},
      {"/a%zz", nullptr},
      {"/a#b", nullptr},
      {"a/b", nullptr},
      {"", nullptr},
      {"http://x/", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<std::string> d = DecodeUrlPath(c.raw);
    if (c.decoded) {
      ASSERT_TRUE(d.has_value()) << c.raw;
      EXPECT_EQ(*d, c.decoded) << c.raw;
    } else {
      EXPECT_FALSE(d.has_value()) << c.raw;
    }
  }
  // Path and query split at the first "?"; any later "?" belongs to the query.
  EXPECT_EQ(TargetPath("/a?b?c"), "/a");
  EXPECT_EQ(TargetQuery("/a?b?c"), "b?c");
  EXPECT_EQ(TargetQuery("/a"), "");
}

TEST(UrlMapTest, LongestVirtualDirectoryPrefixOnSegmentBoundaries) {
  WebConfig config = LoadWebConfig(TwoSites());
  const SiteConfig& b = config.sites[1];
  // "/imgs" does not take "/img", so prefixes match only whole segments. "/IMG" and "/Docs/Old"
  // show that matching ignores case, and a bare prefix maps to its directory with a trailing
  // slash.
  struct Case {
    const char* path;
    const char* physical;
  } cases[] = {
      {"/", "/srv/b/"},
      {"/x/y.htm", "/srv/b/x/y.htm"},
      {"/img", "/srv/img/"},
      {"/IMG/a.png", "/srv/img/a.png"},
      {"/imgs/a.png", "/srv/b/imgs/a.png"},
      {"/docs/a", "/srv/b/docs/a"},
      {"/docs/old/a", "/srv/old/a"},
      {"/Docs/Old", "/srv/old/"},
  };
  for (const Case& c : cases) {
    std::optional<MappedUrl> m = MapUrl(b, c.path);
    ASSERT_TRUE(m.has_value()) << c.path;
    EXPECT_EQ(m->physical, c.physical) << c.path;
  }
  // A site without vdirs, as left by a missing ROOT, maps nothing.
  SiteConfig noRoot;
  EXPECT_FALSE(MapUrl(noRoot, "/a").has_value());
}

}  // namespace
}  // namespace ivl
