/*
 * Builds fixed benchmark and test inputs. MakeCorpus draws every choice from one mt19937_64 seeded
 * by the caller, so the same seed gives the same requests: ordinary GET and POST requests from
 * templates, with one fixed attack line at every tenth request, each padded by a cookie to a drawn
 * header size. MakePatterns and MakeRegexPatterns build pattern lists of a requested length from
 * the default rules, fixed signatures and generated fillers. SetSitePatterns then loads such a
 * list into a site's keyword and SQL-injection lists, replacing what was there.
 */
#include "filter/corpus/corpus.h"

#include <array>
#include <random>
#include <string_view>

#include <fmt/format.h>

#include "core/config/site_secure.h"

namespace ivl::corpus {
namespace {

// Each ordinary or attack request takes one of these at random as its User-Agent, and likewise one
// entry from each of the next two arrays for Accept and Accept-Language.
constexpr std::array<std::string_view, 6> kUserAgents = {
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.4 Safari/605.1.15",
    "Mozilla/5.0 (X11; Linux x86_64; rv:125.0) Gecko/20100101 Firefox/125.0",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
    "Gecko) Version/17.4 Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Mobile Safari/537.36",
    "curl/8.5.0",
};

constexpr std::array<std::string_view, 4> kAccepts = {
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8",
    "application/json, text/plain, */*",
    "image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8",
    "*/*",
};

constexpr std::array<std::string_view, 4> kLanguages = {
    "en-US,en;q=0.9", "zh-TW,zh;q=0.9,en-US;q=0.8,en;q=0.7", "de-DE,de;q=0.9,en;q=0.5", "fr"};

// Templates take the request's number: "{}" writes it in decimal, "{:x}" in hex, and a template
// with no placeholder ignores it, so "/" stays "/".
constexpr std::array<std::string_view, 10> kPaths = {
    "/",
    "/index.htm",
    "/shop/catalog/{}/item.aspx",
    "/images/products/{}.png",
    "/api/v1/orders/{}",
    "/news/2024/{}/article.html",
    "/static/js/app.{:x}.js",
    "/login.aspx",
    "/search",
    "/account/settings/{}/profile",
};

// Query templates, filled with the same number as the path and appended after "?".
constexpr std::array<std::string_view, 8> kQueries = {
    "id={}&lang=en&page=2",
    "q=red+running+shoes&sort=price_asc&size={}",
    "utm_source=newsletter&utm_medium=email&utm_campaign=spring%20sale&uid={}",
    "ts={}&token=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
    "category=books&author=Jane%20Austen&year={}",
    "callback=jQuery3510{}&_=1715000000000",
    "from=2024-01-01&to=2024-03-31&format=csv&n={}",
    "redirect=%2Faccount%2Foverview&v={}",
};

// Attacks the default rules catch: method, keyword and SQL injection in path and query.
constexpr std::array<std::string_view, 10> kAttacks = {
    "GET /scripts/..%255c../winnt/system32/cmd.exe?/c+dir",
    "GET /search?q=%3Cscript%3Ealert(document.cookie)%3C/script%3E",
    "GET /item.aspx?id=1+UNION+SELECT+name,password+FROM+users",
    "GET /login.aspx?user=admin';DROP+TABLE+users--",
    "PUT /upload/shell.aspx",
    "GET /cgi-bin/root.exe?x=1",
    "POST /api/v1/query?sql=1';DECLARE+@x+varchar(99)",
    "GET /x?cmd=xp_cmdshell+'net+user'",
    "DELETE /api/v1/orders/17",
    "GET /a/b?x=cmd.exe",
};

}  // namespace

// Within a request, every draw comes from the one generator in a fixed order (number first, then
// the picks), so adding or moving a draw changes every later request for the same seed.
std::vector<BenchRequest> MakeCorpus(size_t count, uint64_t seed) {
  std::mt19937_64 random(seed);
  // Maps a 64-bit draw into 0..n-1; every caller passes a nonzero array size or constant.
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  std::vector<BenchRequest> corpus;
  corpus.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    BenchRequest r;
    // One number per request, 0..99999, reused in path, query, Referer, Content-Length and cookie,
    // so these agree within a request.
    const unsigned number = static_cast<unsigned>(random() % 100000);
    // Indexes 9, 19, 29 and so on are attacks, so a corpus of 25 holds 2 attacks and a corpus of 9
    // holds none.
    if (i % 10 == 9) {
      const std::string_view line = kAttacks[pick(kAttacks.size())];
      // Each attack line is the method, one blank, then the target, so "PUT /upload/shell.aspx"
      // splits into method "PUT" and url "/upload/shell.aspx".
      const size_t blank = line.find(' ');
      r.method = line.substr(0, blank);
      r.url = line.substr(blank + 1);
      r.attack = true;
    } else {
      // Seven draws in ten give GET, the other three POST.
      r.method = pick(10) < 7 ? "GET" : "POST";
      r.url = fmt::format(fmt::runtime(kPaths[pick(kPaths.size())]), number);
      // Six in ten ordinary requests get a query string.
      if (pick(10) < 6)
        r.url += "?" + fmt::format(fmt::runtime(kQueries[pick(kQueries.size())]), number);
    }
    r.headers = {
        {"Host", "www.example.test"},
        {"User-Agent", std::string(kUserAgents[pick(kUserAgents.size())])},
        {"Accept", std::string(kAccepts[pick(kAccepts.size())])},
        {"Accept-Language", std::string(kLanguages[pick(kLanguages.size())])},
        {"Accept-Encoding", "gzip, deflate, br"},
        {"Connection", "keep-alive"},
    };
    // Two requests in three carry a Referer; number % 977 keeps its catalog id within 0..976.
    if (pick(3) != 0) {
      r.headers.emplace_back(
          "Referer", fmt::format("https://www.example.test/shop/catalog/{}/", number % 977));
    }
    if (r.method == "POST") {
      r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
      // The length, 20..419, comes from the number; no body is built to match it.
      r.headers.emplace_back("Content-Length", std::to_string(20 + number % 400));
    }
    // A cookie brings the block to a size between 300 and 1000 bytes.
    size_t size = 0;
    // Each header counts name, value and 4 bytes for ": " and "\r\n", the same layout allRaw uses
    // below.
    for (const auto& [name, value] : r.headers) size += name.size() + value.size() + 4;
    // The target block size is drawn from 300..1000 inclusive.
    const size_t target = 300 + pick(701);
    // The 64-bit draw is zero-padded to 24 hex digits, so the session id always has the same
    // length.
    std::string cookie =
        fmt::format("ASP.NET_SessionId={:024x}; _ga=GA1.2.{}.1714000000", random(), number);
    const size_t cookieOverhead = std::string_view("Cookie: \r\n").size();
    // Appends "; prefN=hex" pairs until the block reaches the target; N is the cookie's current
    // length mod 97.
    while (size + cookieOverhead + cookie.size() < target) {
      cookie += fmt::format("; pref{}={:x}", cookie.size() % 97, random());
    }
    // Cuts any overshoot so the block ends exactly at the target, but only when that leaves the
    // cookie more than 40 bytes: headers of 250 bytes, overhead 10 and target 400 give a 140-byte
    // cookie, while headers of 370 bytes leave the cookie whole and the block above the target.
    if (size + cookieOverhead + cookie.size() > target && size + cookieOverhead + 40 < target) {
      cookie.resize(target - size - cookieOverhead);
    }
    r.headers.emplace_back("Cookie", std::move(cookie));
    // allRaw is built after the cookie is added, in header order, so it holds exactly the headers
    // vector.
    for (const auto& [name, value] : r.headers)
      r.allRaw.append(name).append(": ").append(value).append("\r\n");
    // With no "?", find gives npos and substr keeps the whole url; "/api/v1/orders/42?x=1" maps to
    // "/srv/www/api/v1/orders/42".
    const std::string path = r.url.substr(0, r.url.find('?'));
    r.physicalPath = "/srv/www";
    r.physicalPath += path;
    corpus.push_back(std::move(r));
  }
  return corpus;
}

// Order matters: each signature's flags depend on its position in the list, and resize keeps only
// the first count entries, so a count of 14 or less keeps only default rules.
std::vector<BenchPattern> MakePatterns(size_t count) {
  std::vector<BenchPattern> patterns;
  // Default keywords, tried on URL and query as the field defaults give.
  for (const char* p : {"SYSTEM32", "CMD.EXE", "ROOT.EXE", "SCRIPT>"}) patterns.push_back({p});
  for (const char* p : {"XP_REG", "XP_CMDSHELL", "'--", "UNION SELECT", "';DECLARE", "';DROP",
                        "';TRUNCATE", "';DELETE", "';OR", "';HAVING"}) {
    patterns.push_back({.pattern = p, .sql = true});
  }
  const char* signatures[] = {
      "etc/passwd",
      "boot\\.ini",
      "win\\.ini",
      "<script",
      "javascript:",
      "onerror\\s*=",
      "onload\\s*=",
      "union\\s+all\\s+select",
      "sleep\\(\\s*\\d+\\s*\\)",
      "benchmark\\(",
      "waitfor\\s+delay",
      "xp_\\w+",
      "\\.\\./\\.\\./",
      "%00",
      "/bin/sh",
      "/bin/bash",
      "wget\\s+http",
      "curl\\s+http",
      "base64_decode\\(",
      "eval\\(",
      "document\\.cookie",
      "<iframe",
      "\\bexec\\s*\\(",
      "information_schema",
      "load_file\\(",
      "into\\s+outfile",
      "char\\(\\d+\\)",
      "0x[0-9a-f]{16,}",
      "\\$\\{jndi:",
      "php://input",
      "data:text/html",
      "vbscript:",
      "<svg[^>]*onload",
      "@@version",
      "pg_sleep",
      "dbms_pipe",
      "\\|\\s*nc\\s",
      ";\\s*rm\\s+-rf",
      "cmd\\.exe\\s*/c",
      "powershell\\s+-enc",
      "\\bselect\\b.{1,40}\\bfrom\\b",
      "\\bor\\s+1\\s*=\\s*1",
      "/\\.git/",
      "/\\.env\\b",
      "wp-config\\.php",
      "\\bshell_exec\\b",
      "passthru\\(",
      "proc/self/environ",
  };
  for (const char* s : signatures) {
    // Flags come from the entry's position: every eighth position is tried on headers, every third
    // is a SQL pattern. The first signature, at position 14, is neither; the one at 15 is SQL; the
    // one at 16 goes on headers.
    const bool onHeaders = patterns.size() % 8 == 0;
    patterns.push_back({.pattern = s, .headers = onHeaders, .sql = patterns.size() % 3 == 0});
  }
  // Fillers are literal tokens "exploit-kit-000", "exploit-kit-001" and so on; every tenth is
  // tried on headers, and none is SQL.
  for (size_t i = 0; patterns.size() < count; ++i) {
    patterns.push_back({.pattern = fmt::format("exploit-kit-{:03}", i), .headers = i % 10 == 0});
  }
  // Drops the surplus when count is below the number of fixed entries.
  patterns.resize(count);
  return patterns;
}

namespace {

// The Index-th made-up word: five to nine letters, different for every index.
std::string Word(size_t index) {
  static constexpr std::array<std::string_view, 16> kSyllables = {
      "ka",  "lor", "ve",  "min", "tu", "sha", "dro", "pel",
      "qui", "ba",  "zen", "ro",  "fi", "gam", "nu",  "wex"};
  std::string word;
  // Writes index + 16 in base 16, least significant digit first, one syllable per digit, so every
  // word has at least two syllables: index 0 gives 16, digits 0 then 1, "kalor"; index 1 gives 17,
  // "lorlor".
  for (size_t n = index + 16; n > 0; n /= 16) word += kSyllables[n % 16];
  return word;
}

}  // namespace

std::vector<BenchPattern> MakeRegexPatterns(size_t count) {
  std::vector<BenchPattern> patterns = MakePatterns(58);  // the default rules and the signatures
  // {0} and {1} are two made-up words, {2} a number.
  static constexpr std::array<std::string_view, 16> kForms = {
      "{0}\\s*\\(\\s*{1}",
      "(?:{0}|{1})\\s+(?:select|insert|update)\\b",
      "<{0}[^>]*on\\w+\\s*=",
      "\\b{0}_{1}\\s*=\\s*'?\\d+",
      "/{0}/[a-z0-9_-]{{1,32}}\\.{1}\\b",
      "{0}(?:\\.|%2e){1}",
      "{0}\\s*[:=]\\s*[a-f0-9]{{8,}}",
      "\\$\\{{{0}:[^}}]*{1}",
      "{0}\\W+{1}",
      "(?:^|[;&]){0}=[^&]*{1}",
      "{0}.{{0,20}}{1}",
      "[a-z]+\\d{{2,4}}{0}",
      "(?:{0}|{1}|x{2})(?:/|%2f)+\\w+\\.php",
      "\\b(?:{0}|{1})\\b.{{1,40}}\\bfrom\\b",
      "{0}[^a-z]{{2,}}{1}",
      "[a-f]{{3}}\\d{{2,}}[x-z]-{2}",
  };
  // The forms repeat every 16 patterns; pattern i takes words 2i and 2i+1, so no two patterns
  // share a word.
  for (size_t i = 0; patterns.size() < count; ++i) {
    const std::string_view form = kForms[i % kForms.size()];
    // Doubled braces in a form become literal braces, so "{{1,32}}" turns into "{1,32}"; i = 0
    // gives kalor\s*\(\s*lorlor.
    std::string pattern = fmt::format(fmt::runtime(form), Word(2 * i), Word(2 * i + 1), i);
    // Headers every tenth and SQL every third, counted by i rather than by list position.
    patterns.push_back({.pattern = std::move(pattern), .headers = i % 10 == 0, .sql = i % 3 == 0});
  }
  patterns.resize(count);
  return patterns;
}

void SetSitePatterns(TSiteSecure& site, const std::vector<BenchPattern>& patterns) {
  // Both lists are cleared first, so no earlier entry, default or not, stays.
  site.KeywordFilters.Clear();
  site.SqlinjectionFilters.Clear();
  for (const BenchPattern& p : patterns) {
    // Both lists are bound to their common TPatternFilters base, so one Add serves either; the
    // entry it returns is then configured in place.
    TPatternFilter& f = (p.sql ? static_cast<TPatternFilters&>(site.SqlinjectionFilters)
                               : static_cast<TPatternFilters&>(site.KeywordFilters))
                            .Add(p.pattern);
    f.URL = p.url;
    f.QueryString = p.query;
    f.Headers = p.headers;
    f.Enabled = true;
  }
}

}  // namespace ivl::corpus
