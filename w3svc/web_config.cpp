/*
 * Turns a loaded metabase into a WebConfig. LoadWebConfig reads bounded numeric service settings,
 * then builds one SiteConfig per auto-started web server key through ReadSite, which parses
 * bindings, walks ROOT for virtual directories and collects filters in load order. An absent value
 * keeps its HostSettings default; a malformed or out-of-range one is skipped and described in
 * WebConfig::problems, so the load itself does not fail. LoadHostConfig adds the file checks that
 * do throw. MatchSite and HostWithoutPort then query the finished config for each connection.
 */
#include "w3svc/web_config.h"

#include <algorithm>
#include <charconv>

#include "base/processors.h"
#include "platform/metabase/metabase_error.h"
#include "platform/metabase/metabase_layout.h"

namespace ivl {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits on commas, trims each piece and drops empty ones, so " a, ,b," gives {"a","b"} and ""
// gives nothing. The <= bound lets the text after the last comma be read; pos then steps past the
// end, which ends the loop.
std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view part = Trim(text.substr(pos, comma - pos));
    if (!part.empty()) parts.emplace_back(part);
    pos = comma + 1;
  }
  return parts;
}

bool SameText(std::string_view a, std::string_view b) { return MetabaseNameEquals(a, b); }

// Leaves `out` untouched when the value is absent or rejected, so the caller's default stays.
// Parsing into long long lets one range check serve every T. The bounds are inclusive, and text
// with anything besides the number, such as "5s", is rejected with a problem quoting the value.
template <typename T>
void ReadNumber(const MetabaseKey& key, const char* name, T& out, T min, T max,
                std::vector<std::string>& problems) {
  std::optional<std::string> text = key.Get(name);
  if (!text) return;
  std::string_view v = Trim(*text);
  long long n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size() || n < static_cast<long long>(min) ||
      n > static_cast<long long>(max)) {
    problems.push_back(std::string("ignored ") + name + " \"" + *text + "\"");
    return;
  }
  out = static_cast<T>(n);
}

// Only trailing slashes go and a lone "/" survives: "/srv/a/" becomes "/srv/a", and "//" becomes
// "/".
std::string StripTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Virtual directories at any depth: a virtual directory brings its own "Path"; web
// directories only add their name to the URL.
void CollectVirtualDirs(const MetabaseKey& key, const std::string& url, SiteConfig& site,
                        std::vector<std::string>& problems) {
  for (const MetabaseKey& child : key.Children()) {
    // From url "/" and child "img" this gives "/img"; from "/docs" and "old" it gives "/docs/old".
    std::string childUrl = (url == "/" ? "" : url) + "/" + child.Name();
    if (child.Class() == mb::kWebVirtualDirClass) {
      std::optional<std::string> path = child.Get(mb::kPath);
      if (!path || path->empty() || path->front() != '/') {
        problems.push_back("site " + site.id + ": virtual directory " + child.Path() +
                           " has no absolute Path");
        // The recursion below is not reached, so everything under a virtual directory without an
        // absolute Path is skipped too; children of any other class are ignored.
        continue;
      }
      site.vdirs.push_back({childUrl, StripTrailingSlash(*path)});
      CollectVirtualDirs(child, childUrl, site, problems);
    } else if (child.Class() == mb::kWebDirectoryClass) {
      CollectVirtualDirs(child, childUrl, site, problems);
    }
  }
}

SiteConfig ReadSite(const MetabaseKey& key, const std::vector<std::string>& serviceDefaultDocs,
                    std::vector<std::string>& problems) {
  SiteConfig site;
  site.id = key.Name();
  site.comment = key.GetOr(mb::kServerComment, "");
  for (const std::string& text : key.GetList(mb::kServerBindings)) {
    if (std::optional<Binding> b = ParseBinding(text)) {
      site.bindings.push_back(*b);
    } else {
      problems.push_back("site " + site.id + ": ignored binding \"" + text + "\"");
    }
  }
  // A ROOT that is missing or not a virtual directory leaves the site with no vdirs and with the
  // service's default documents.
  if (MetabaseKey root = key.Child(mb::kRootKey); root && root.Class() == mb::kWebVirtualDirClass) {
    std::optional<std::string> path = root.Get(mb::kPath);
    if (path && !path->empty() && path->front() == '/') {
      site.vdirs.push_back({"/", StripTrailingSlash(*path)});
    } else {
      problems.push_back("site " + site.id + ": ROOT has no absolute Path");
    }
    // A bad ROOT Path is reported, yet the virtual directories below ROOT are still collected.
    CollectVirtualDirs(root, "/", site, problems);
    std::optional<std::string> docs = root.Get(mb::kDefaultDoc);
    // Default documents come from ROOT, then the site key, then the service. A value that is
    // present but empty gives an empty list instead of falling through.
    if (!docs) docs = key.Get(mb::kDefaultDoc);
    site.defaultDocs = docs ? SplitList(*docs) : serviceDefaultDocs;
  } else {
    site.defaultDocs = serviceDefaultDocs;
  }
  // Stable, so prefixes of equal length keep the order they were found in. Longest first means the
  // first prefix that fits a URL is the most specific one, e.g. "/docs/old" (9) before "/img" (4)
  // before "/" (1).
  std::stable_sort(site.vdirs.begin(), site.vdirs.end(),
                   [](const VirtualDir& a, const VirtualDir& b) {
                     return a.urlPrefix.size() > b.urlPrefix.size();
                   });

  if (MetabaseKey filters = key.Child(mb::kFiltersKey)) {
    for (const std::string& name : SplitList(filters.GetOr(mb::kFilterLoadOrder, ""))) {
      // Names compare through MetabaseNameEquals, so a repeated name is dropped and the first
      // spelling is kept. A name without a key still gets an entry, with an empty path.
      bool seen = std::any_of(site.filters.begin(), site.filters.end(),
                              [&](const FilterEntry& f) { return SameText(f.name, name); });
      if (seen) continue;
      MetabaseKey filter = filters.Child(name);
      site.filters.push_back({name, filter ? filter.GetOr(mb::kFilterPath, "") : ""});
    }
  }
  return site;
}

}  // namespace

std::optional<Binding> ParseBinding(std::string_view text) {
  Binding b;
  std::string_view rest = Trim(text);
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    b.ip = std::string(rest.substr(1, close - 1));
    rest.remove_prefix(close + 1);
    if (rest.empty() || rest.front() != ':') return std::nullopt;
    rest.remove_prefix(1);
  } else {
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    b.ip = std::string(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  // "*" means every address and is stored the same way as an empty ip.
  if (b.ip == "*") b.ip.clear();
  size_t colon = rest.find(':');
  std::string_view port = rest.substr(0, colon);
  b.host = colon == std::string_view::npos ? std::string() : std::string(rest.substr(colon + 1));
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 ||
      value > 65535) {
    return std::nullopt;
  }
  b.port = static_cast<uint16_t>(value);
  return b;
}

std::string_view HostWithoutPort(std::string_view hostHeader) {
  std::string_view h = Trim(hostHeader);
  // Without a closing bracket, everything after "[" is returned. With no colon the trimmed text
  // comes back unchanged, and empty input gives empty output.
  if (!h.empty() && h.front() == '[') {
    size_t close = h.find(']');
    return close == std::string_view::npos ? h.substr(1) : h.substr(1, close - 1);
  }
  return h.substr(0, h.find(':'));
}

WebConfig LoadWebConfig(const Metabase& metabase) {
  WebConfig config;
  MetabaseKey service = metabase.Find(mb::kWebServicePath);
  // Without the service key the result holds the default settings, no sites and one problem;
  // nothing is thrown here.
  if (!service) {
    config.problems.push_back(std::string("no ") + mb::kWebServicePath + " key");
    return config;
  }
  HostSettings& s = config.settings;
  // The range 1..64 rejects an explicit 0, so only an absent entry leaves workers at 0 for the
  // fallback below.
  ReadNumber(service, mb::kMaxProcesses, s.workers, 1, 64, config.problems);
  ReadNumber(service, mb::kThreadsPerProcess, s.threadsPerWorker, 1, 256, config.problems);
  // The timeouts pass through a long long because ReadNumber takes a plain number. It starts at
  // the current default, so an absent or rejected entry keeps that default.
  long long seconds = s.connectionTimeout.count();
  ReadNumber(service, mb::kConnectionTimeout, seconds, 1LL, 86400LL, config.problems);
  s.connectionTimeout = std::chrono::seconds(seconds);
  seconds = s.headerWaitTimeout.count();
  ReadNumber(service, mb::kHeaderWaitTimeout, seconds, 1LL, 86400LL, config.problems);
  s.headerWaitTimeout = std::chrono::seconds(seconds);
  // The bounds are 1024 bytes up to 1 << 24 = 16777216 bytes; the next line allows 1 up to 1 << 30
  // = 1073741824.
  ReadNumber(service, mb::kMaxRequestBytes, s.maxRequestBytes, std::size_t{1024},
             std::size_t{1} << 24, config.problems);
  ReadNumber(service, mb::kMinFileBytesPerSec, s.minFileBytesPerSec, std::size_t{1},
             std::size_t{1} << 30, config.problems);
  seconds = s.sendTimeout.count();
  ReadNumber(service, mb::kSendTimeout, seconds, 1LL, 86400LL, config.problems);
  s.sendTimeout = std::chrono::seconds(seconds);
  // The processor count is capped at 64, the same limit an explicit value has.
  if (s.workers == 0) s.workers = static_cast<int>(std::min<std::size_t>(UsableProcessors(), 64));

  std::vector<std::string> defaultDocs =
      SplitList(service.GetOr(mb::kDefaultDoc, "index.htm,index.html,Default.htm"));
  for (const MetabaseKey& key : service.Children(mb::kWebServerClass)) {
    // A site is skipped only when its auto-start value is exactly "FALSE"; an absent value counts
    // as started.
    if (key.GetOr(mb::kServerAutoStart, "TRUE") == "FALSE") continue;
    config.sites.push_back(ReadSite(key, defaultDocs, config.problems));
  }
  return config;
}

WebConfig LoadHostConfig(const std::filesystem::path& file) {
  std::error_code ec;
  // This overload of exists reports failures through ec instead of throwing; a false result with
  // no error is the plain missing-file case.
  if (!std::filesystem::exists(file, ec)) {
    throw EMetabaseError("Cannot read the metabase " + file.string() + ": " +
                         (ec ? ec.message() : std::string("No such file or directory")));
  }
  Metabase metabase = Metabase::Load(file);
  // Checked here so that a file without the web service throws, where LoadWebConfig would return
  // an empty config with one problem.
  if (!metabase.Find(mb::kWebServicePath)) {
    throw EMetabaseError("The metabase " + file.string() + " holds no web service (" +
                         mb::kWebServicePath + ")");
  }
  return LoadWebConfig(metabase);
}

const SiteConfig* MatchSite(const WebConfig& config, std::string_view localIp, uint16_t localPort,
                            std::string_view host) {
  const SiteConfig* best = nullptr;
  int bestScore = -1;
  for (const SiteConfig& site : config.sites) {
    for (const Binding& b : site.bindings) {
      if (b.port != localPort) continue;
      if (!b.ip.empty() && b.ip != localIp) continue;
      if (!b.host.empty() && !SameText(b.host, host)) continue;
      // A host match weighs 2 and an ip match 1, so a host-only binding beats an ip-only one, both
      // together score 3, and a wildcard with any host scores 0. Only a strictly higher score
      // replaces best, so on a tie the earlier site or binding stays.
      int score = (b.ip.empty() ? 0 : 1) + (b.host.empty() ? 0 : 2);
      if (score > bestScore) {
        best = &site;
        bestScore = score;
      }
    }
  }
  return best;
}

}  // namespace ivl
