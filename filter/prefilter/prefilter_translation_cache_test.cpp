#include "filter/prefilter/prefilter_translation_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "filter/prefilter/pattern_prefilter.h"
#include "tests/support/case_name.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace ivl {
namespace {

namespace fs = std::filesystem;
using ivl::testing::ReadFile;
using ivl::testing::TempDir;
using ivl::testing::WriteFile;

// Plain literals, regular expressions with and without required literals, one left out (empty)
// and one with no expression (a back reference).
std::vector<std::string> Patterns() {
  std::vector<std::string> patterns = {"etc/passwd", "union\\s+select", "",
                                       "(a)\\1x",    "<script",         "cmd\\.exe|command\\.com"};
  for (int i = 0; i < 40; ++i)
    patterns.push_back(fmt::format("[a-z]{{2}}\\d?{:02}(?:/|\\.php)", i));
  return patterns;
}

size_t Used(const std::vector<std::string>& patterns) {
  size_t n = 0;
  for (const std::string& p : patterns) n += p.empty() ? 0u : 1u;
  return n;
}

// What the prefilter made of the patterns: the rules it covers, and what it finds in a few
// subjects.
std::vector<uint64_t> Answers(const std::vector<std::string>& patterns, const std::string& folder,
                              size_t* translated = nullptr) {
  const std::vector<std::string_view> views(patterns.begin(), patterns.end());
  const TPatternPrefilter prefilter(views, folder);
  if (translated != nullptr) *translated = prefilter.TranslatedPatterns();
  std::vector<uint64_t> out;
  for (size_t i = 0; i < patterns.size(); ++i) out.push_back(prefilter.Covers(i));
  std::vector<TPrefilterCandidate> found;
  for (const char* subject : {"/etc/passwd", "1 UNION  SELECT 2", "<script>", "/x/cmd.exe",
                              "/ab07.php", "/kz39/", "aax", "/index.htm"}) {
    found.clear();
    prefilter.Scan(subject, 1, found);
    for (const TPrefilterCandidate c : found) out.push_back(c.Rule());
    out.push_back(UINT64_MAX);
  }
  return out;
}

TEST(TranslationCache, AStartOnPatternsTranslatedBeforeTranslatesNone) {
  ASSERT_FALSE(TranslationBuildId().empty()) << "this build has no build id to key the file by";
  const TempDir dir;
  const std::vector<std::string> patterns = Patterns();
  const std::vector<uint64_t> fresh = Answers(patterns, {});
  size_t translated = 0;
  EXPECT_EQ(Answers(patterns, dir.path().string(), &translated), fresh);
  EXPECT_EQ(translated, Used(patterns));
  const std::string file = TTranslationCache(dir.path().string()).FileName();
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Answers(patterns, dir.path().string(), &translated), fresh);
  EXPECT_EQ(translated, 0u);
}

// An edited rule misses and is translated; the others are still found.
TEST(TranslationCache, AChangedRuleAloneIsTranslatedAgain) {
  const TempDir dir;
  std::vector<std::string> patterns = Patterns();
  size_t translated = 0;
  Answers(patterns, dir.path().string(), &translated);
  patterns[1] = "union\\s+all\\s+select";
  EXPECT_EQ(Answers(patterns, dir.path().string(), &translated), Answers(patterns, {}));
  EXPECT_EQ(translated, 1u);
  // The earlier list's entries stay beside the new one's: a host with both sites finds both.
  patterns[1] = "union\\s+select";
  EXPECT_EQ(Answers(patterns, dir.path().string(), &translated), Answers(patterns, {}));
  EXPECT_EQ(translated, 0u);
}

// A file that is damaged, or that anyone but this user could have written, is never trusted:
// every pattern is translated again (so a changed expression in it changes nothing), and the
// file is written anew for the next start.
struct DamageCase {
  const char* name;
  void (*damage)(const std::string& file);
  bool rewritten;  // the next start finds a whole file again
};

class TranslationCacheDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(TranslationCacheDamage, IsNeverTrustedAndIsRebuilt) {
  const DamageCase& c = GetParam();
  const TempDir dir;
  const std::string folder = dir.path().string();
  const std::vector<std::string> patterns = Patterns();
  const std::vector<uint64_t> fresh = Answers(patterns, {});
  size_t translated = 0;
  Answers(patterns, folder, &translated);
  const std::string file = TTranslationCache(folder).FileName();
  c.damage(file);
  EXPECT_EQ(Answers(patterns, folder, &translated), fresh);
  EXPECT_EQ(translated, Used(patterns));
  Answers(patterns, folder, &translated);
  EXPECT_EQ(translated, c.rewritten ? 0u : Used(patterns));
}

// The expression of "etc/passwd" made to look for another word (the last "passwd" in the file is
// in the expression, after the pattern's own).
void ChangeAnExpression(const std::string& file) {
  std::string bytes = ReadFile(file);
  const size_t at = bytes.rfind("passwd");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 5] = 'x';
  WriteFile(file, bytes);
  ::chmod(file.c_str(), 0600);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TranslationCacheDamage,
    ::testing::Values(
        DamageCase{"AnExpressionChanged", ChangeAnExpression, true},
        DamageCase{"CutInHalf",
                   [](const std::string& f) { fs::resize_file(f, fs::file_size(f) / 2); }, true},
        DamageCase{"Empty", [](const std::string& f) { fs::resize_file(f, 0); }, true},
        DamageCase{"WritableByTheGroup", [](const std::string& f) { ::chmod(f.c_str(), 0620); },
                   true},
        DamageCase{"AnotherBuildsIdInside",
                   [](const std::string& f) {
                     std::string bytes = ReadFile(f);
                     const size_t at = bytes.find(TranslationBuildId());
                     ASSERT_NE(at, std::string::npos);
                     bytes[at] = bytes[at] == '0' ? '1' : '0';
                     WriteFile(f, bytes);
                     ::chmod(f.c_str(), 0600);
                   },
                   true},
        DamageCase{"ADirectoryInItsPlace",
                   [](const std::string& f) {
                     fs::remove(f);
                     fs::create_directory(f);
                   },
                   false}),
    ivl::testing::CaseName());

}  // namespace
}  // namespace ivl
