#include "filter/prefilter/prefilter_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "filter/prefilter/pattern_prefilter.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace ivl {
namespace {

namespace fs = std::filesystem;
using ivl::testing::TempDir;

// Literals, expressions, one pattern left out (empty) and one the prefilter cannot take; enough
// expressions for several databases (plain literals, and expressions that cannot match without
// one, would go to the literal sets instead).
std::vector<std::string> Patterns(std::string_view extra = "") {
  std::vector<std::string> patterns = {"SYSTEM32", "union\\s+select", "",
                                       "(?<=a)b",  "<script",         "etc/passwd"};
  for (int i = 0; i < 4500; ++i) {
    patterns.push_back(fmt::format("[a-z]{{2}}\\d?{:02}\\d?{:02}(?:/|\\.php)", i / 100, i % 100));
  }
  if (!extra.empty()) patterns.emplace_back(extra);
  return patterns;
}

std::vector<std::string_view> Views(const std::vector<std::string>& patterns) {
  return {patterns.begin(), patterns.end()};
}

std::vector<std::string> CacheFiles(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".db")) names.push_back(name);
  }
  return names;
}

// What a prefilter says of a few subjects, and which rules it covers.
std::vector<uint64_t> Answers(const TPatternPrefilter& prefilter, size_t rules) {
  std::vector<uint64_t> out;
  std::vector<TPrefilterCandidate> found;
  for (const char* subject : {"/x/system32/cmd", "a union  select b", "/KIT4499/",
                              "/kit0007.php?x=1", "<SCRIPT>", "/index.htm", "ab"}) {
    found.clear();
    prefilter.Scan(subject, 1, found);
    for (const TPrefilterCandidate c : found) out.push_back(c.Rule());
    out.push_back(UINT64_MAX);  // between subjects
  }
  for (size_t i = 0; i < rules; ++i) out.push_back(prefilter.Covers(i));
  return out;
}

TEST(PrefilterCache, TheNextPrefilterOfTheSameRulesReadsWhatTheFirstCompiled) {
  const TempDir dir;
  const std::vector<std::string> patterns = Patterns();
  const TPatternPrefilter compiled(Views(patterns), dir.path().string());
  EXPECT_FALSE(compiled.FromCache());
  EXPECT_GT(compiled.CompiledParts(), 1u);
  // One file a database; databases of the same expressions (here, of repeated literals) share one.
  const size_t files = CacheFiles(dir).size();
  EXPECT_GE(files, 2u);
  EXPECT_LE(files, compiled.CompiledParts());

  const TPatternPrefilter read(Views(patterns), dir.path().string());
  EXPECT_TRUE(read.FromCache());
  EXPECT_EQ(read.CoveredCount(), compiled.CoveredCount());
  EXPECT_EQ(Answers(read, patterns.size()), Answers(compiled, patterns.size()));
  const TPatternPrefilter alone(Views(patterns));
  EXPECT_EQ(Answers(read, patterns.size()), Answers(alone, patterns.size()));

  // A rule more: only the last database is compiled, and has a file of its own.
  const std::vector<std::string> changed = Patterns("wp-config\\.php");
  const TPatternPrefilter other(Views(changed), dir.path().string());
  EXPECT_FALSE(other.FromCache());
  EXPECT_EQ(other.CompiledParts(), 1u);
  EXPECT_EQ(CacheFiles(dir).size(), files + 1);
}

// An edit of one pattern compiles the one database that holds it; the others are read.
TEST(PrefilterCache, AnEditCompilesOnlyTheDatabaseItTouched) {
  const TempDir dir;
  std::vector<std::string> patterns = Patterns();
  const TPatternPrefilter first(Views(patterns), dir.path().string());
  ASSERT_GT(first.CompiledParts(), 2u);
  patterns[2500] = "[a-z]{2}\\d?25\\d?77(?:/|\\.asp)";
  const TPatternPrefilter edited(Views(patterns), dir.path().string());
  EXPECT_EQ(edited.CompiledParts(), 1u);
  EXPECT_EQ(Answers(edited, patterns.size()),
            Answers(TPatternPrefilter(Views(patterns)), patterns.size()));
  std::vector<TPrefilterCandidate> found;
  edited.Scan("/QQ77.ASP", 1, found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Rule(), 2500u);
}

// Regular expressions with no literal of three bytes, so that Hyperscan compiles each (a list of
// those that have one goes to the literal sets), each unlike the others.
std::vector<std::string> RegexPatterns() {
  std::vector<std::string> patterns = {"SYSTEM32", "union\\s+select", "", "(?<=a)b", "<script"};
  for (int i = 0; i < 2400; ++i) {
    const auto letter = [](int n) { return static_cast<char>('a' + n % 26); };
    patterns.push_back(
        fmt::format("{}{}\\d{}{}", letter(i / 26), letter(i), letter(i / 7), letter(i / 11)));
  }
  return patterns;
}

// Inserting or removing a rule moves every later rule to another number; the parts' databases
// are numbered within the part, so only the part the change falls in (and its neighbour, where
// it moves a part's end) is compiled, and each candidate still names the rule at its new place.
struct ListChange {
  const char* name;
  void (*apply)(std::vector<std::string>& patterns);
  const char* subject;  // a subject the changed list's rule Rule matches
  size_t rule;
};

class PrefilterCacheChange : public ::testing::TestWithParam<ListChange> {};

TEST_P(PrefilterCacheChange, CompilesOnlyThePartItFallsIn) {
  const TempDir dir;
  std::vector<std::string> patterns = RegexPatterns();
  const TPatternPrefilter first(Views(patterns), dir.path().string());
  ASSERT_GT(first.CompiledParts(), 2u);
  GetParam().apply(patterns);

  const TPatternPrefilter changed(Views(patterns), dir.path().string());
  EXPECT_GE(changed.CompiledParts(), 1u);
  EXPECT_LE(changed.CompiledParts(), 2u);
  // Each candidate as a prefilter compiled afresh finds it: the rule the database was compiled
  // for is mapped to where it now stands.
  const TPatternPrefilter alone(Views(patterns));
  const auto candidates = [](const TPatternPrefilter& prefilter, const char* subject) {
    std::vector<TPrefilterCandidate> found;
    prefilter.Scan(subject, 1, found);
    std::vector<uint64_t> rules;
    for (const TPrefilterCandidate c : found) rules.push_back(c.Rule());
    std::sort(rules.begin(), rules.end());
    return rules;
  };
  for (const char* subject : {GetParam().subject, "x /aa0aa/ y", "MM1MM", "fs2gg-oh3ek", "q9"})
    EXPECT_EQ(candidates(changed, subject), candidates(alone, subject)) << subject;
  EXPECT_EQ(candidates(changed, GetParam().subject), std::vector<uint64_t>{GetParam().rule});
  for (size_t i = 0; i < patterns.size(); ++i) EXPECT_EQ(changed.Covers(i), alone.Covers(i)) << i;
  // Every database of the first list is still there to be read.
  EXPECT_EQ(TPatternPrefilter(Views(RegexPatterns()), dir.path().string()).CompiledParts(), 0u);
}

void InsertFirst(std::vector<std::string>& patterns) {
  patterns.insert(patterns.begin(), "(?:zz|yy)\\d+\\.cgi");
}
void InsertInTheMiddle(std::vector<std::string>& patterns) {
  patterns.insert(patterns.begin() + 2000, "[q-r]{3}_admin\\d");
}
void RemoveFromTheMiddle(std::vector<std::string>& patterns) {
  patterns.erase(patterns.begin() + 1500);
}
void InsertALiteralFirst(std::vector<std::string>& patterns) {
  patterns.insert(patterns.begin(), "wp-login");
}

INSTANTIATE_TEST_SUITE_P(Cases, PrefilterCacheChange,
                         ::testing::Values(
                             // The last rule (2404 before the removal) is the generated "oh\\dek".
                             ListChange{"RegexFirst", InsertFirst, "/ZZ77.cgi", 0},
                             ListChange{"RegexInTheMiddle", InsertInTheMiddle, "qqr_admin7", 2000},
                             ListChange{"RegexRemoved", RemoveFromTheMiddle, "/oh5ek/", 2403},
                             ListChange{"LiteralFirst", InsertALiteralFirst, "/WP-LOGIN.htm", 0}),
                         ivl::testing::CaseName());

struct FileDamage {
  const char* name;
  void (*apply)(const std::string& path);
};

class PrefilterCacheDamage : public ::testing::TestWithParam<FileDamage> {};

// A file that is not whole, not as written, or that others may change is compiled over.
TEST_P(PrefilterCacheDamage, IsNotReadAndIsWrittenAgain) {
  const TempDir dir;
  const std::vector<std::string> patterns = Patterns();
  // No worker maps the file while it is damaged: one that did would stop at the first page cut off.
  { const TPatternPrefilter writer(Views(patterns), dir.path().string()); }
  const std::string path = dir.File(CacheFiles(dir).at(0));
  ::chmod(path.c_str(), 0600);
  GetParam().apply(path);

  const TPatternPrefilter second(Views(patterns), dir.path().string());
  EXPECT_FALSE(second.FromCache());
  EXPECT_EQ(second.CompiledParts(), 1u);
  EXPECT_EQ(Answers(second, patterns.size()),
            Answers(TPatternPrefilter(Views(patterns)), patterns.size()));
  const TPatternPrefilter third(Views(patterns), dir.path().string());
  EXPECT_TRUE(third.FromCache());
}

void Truncate(const std::string& path) { fs::resize_file(path, fs::file_size(path) / 2); }
void FlipLastByte(const std::string& path) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(-1, std::ios::end);
  const char c = static_cast<char>(f.get());
  f.seekp(-1, std::ios::end);
  f.put(static_cast<char>(c ^ 0x5a));
}
void FlipInputByte(const std::string& path) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(40);
  f.put('\x7f');
}
void GroupWritable(const std::string& path) { ::chmod(path.c_str(), 0660); }
void Empty(const std::string& path) { fs::resize_file(path, 0); }

INSTANTIATE_TEST_SUITE_P(Cases, PrefilterCacheDamage,
                         ::testing::Values(FileDamage{"Truncated", Truncate},
                                           FileDamage{"LastByte", FlipLastByte},
                                           FileDamage{"InputByte", FlipInputByte},
                                           FileDamage{"GroupWritable", GroupWritable},
                                           FileDamage{"Empty", Empty}),
                         ivl::testing::CaseName());

// Workers that start together on the same rules: one compiles, the others wait and read.
TEST(PrefilterCache, OfThoseStartingTogetherOneCompiles) {
  const TempDir dir;
  const std::vector<std::string> patterns = Patterns();
  std::vector<std::thread> threads;
  std::atomic<int> compiled{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      const TPatternPrefilter prefilter(Views(patterns), dir.path().string());
      if (!prefilter.FromCache()) ++compiled;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(compiled.load(), 1);
}

TEST(PrefilterCache, FilesUnusedForADayGoWhenANewOneIsWritten) {
  const TempDir dir;
  for (const char* name : {"prefilter-00000000000000aa.db", "prefilter-00000000000000aa.lock",
                           "prefilter-00000000000000bb.db", ".prefilter-Ab12Cd", "unrelated.db"}) {
    std::ofstream(dir.File(name)) << "x";
  }
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(25);
  for (const char* name : {"prefilter-00000000000000aa.db", "prefilter-00000000000000aa.lock",
                           ".prefilter-Ab12Cd", "unrelated.db"}) {
    fs::last_write_time(dir.File(name), old);
  }
  const std::vector<std::string> patterns = Patterns();
  const TPatternPrefilter prefilter(Views(patterns), dir.path().string());
  EXPECT_FALSE(fs::exists(dir.File("prefilter-00000000000000aa.db")));
  EXPECT_FALSE(fs::exists(dir.File("prefilter-00000000000000aa.lock")));
  EXPECT_FALSE(
      fs::exists(dir.File(".prefilter-Ab12Cd")));  // left half written by a writer that died
  EXPECT_TRUE(fs::exists(dir.File("prefilter-00000000000000bb.db")));  // read lately
  EXPECT_TRUE(fs::exists(dir.File("unrelated.db")));
}

TEST(PrefilterCache, AFolderThatCannotBeUsedOnlyCompiles) {
  const TempDir dir;
  const std::vector<std::string> patterns = Patterns();
  const std::string missing = dir.File("missing");
  const TPatternPrefilter first(Views(patterns), missing);
  const TPatternPrefilter second(Views(patterns), missing);
  EXPECT_FALSE(second.FromCache());
  EXPECT_GT(second.CoveredCount(), 4500u);
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
}  // namespace ivl
