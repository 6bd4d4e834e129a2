// The small literal set finds what vectorscan finds for the same expressions (caseless, "." any
// byte, each once): a table of cases, then the two side by side on random sets and subjects.
#include "filter/small_literal_set.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <hs/hs.h>

namespace ivl {
namespace {

// Scans with bit 2 and checks that each output keeps it in the low three bits. It sorts the ids
// because Scan reports them in the order they are found, not by id.
std::vector<unsigned> Found(const TSmallLiteralSet& set, std::string_view subject) {
  std::vector<uint64_t> out;
  set.Scan(subject, 2, out);
  std::vector<unsigned> ids;
  for (const uint64_t v : out) {
    EXPECT_EQ(v & 7, 2u);
    ids.push_back(static_cast<unsigned>(v >> 3));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Literals written as the expressions are: "." for any byte, every other byte itself; numbered
// from 100.
std::vector<TSmallLiteral> Literals(const std::vector<std::string>& texts) {
  std::vector<TSmallLiteral> literals;
  for (const std::string& text : texts) {
    TSmallLiteral literal;
    literal.bytes = text;
    for (const char c : text) literal.any += c == '.' ? '\1' : '\0';
    // Ids follow the order of Texts, so a case's expected ids follow its literal list.
    literal.id = static_cast<unsigned>(100 + literals.size());
    literals.push_back(literal);
  }
  return literals;
}

// One row of the table: the literals, the subject, and the sorted ids expected.
struct LiteralCase {
  const char* name;
  std::vector<std::string> literals;  // "." any byte; ids 100, 101, ...
  std::string subject;
  std::vector<unsigned> found;
};

TEST(SmallLiteralSet, FindsLiterals) {
  // "only any byte" flags every byte value as both kBegins and kWhole. "the same literal twice"
  // makes two literals with one folded pair, each still reported. ".xe" on "xe" fails because the
  // literal is longer than the subject.
  const LiteralCase cases[] = {
      {"at the start", {"cmd.exe"}, "cmd.exe?/c+dir", {100}},
      {"at the end", {"cmd.exe"}, "/scripts/cmd.exe", {100}},
      {"either case", {"ROOT.EXE", "script>"}, "/Root.Exe?<SCRIPT>", {100, 101}},
      {"not found", {"system32"}, "/system3/2", {}},
      {"longer than the subject", {"xp_cmdshell"}, "xp_cmd", {}},
      {"cut off at the end", {"union select"}, "1 union selec", {}},
      {"overlapping", {"ab", "bc", "abc"}, "xabcx", {100, 101, 102}},
      {"inside another", {"select", "elec"}, "SELECT", {100, 101}},
      {"once however often", {"'--"}, "a'--b'--c'--", {100}},
      {"one byte", {"'", ">"}, "a'b", {100}},
      {"one byte in either case", {"a"}, "XYZA", {100}},
      {"one byte at the very end", {"z"}, "abcZ", {100}},
      {"bytes other than letters keep their case", {"\xE9t\xE9"}, "\xC9T\xC9 \xE9T\xE9", {100}},
      {"a NUL byte", {std::string("a\0b", 3)}, std::string("xa\0bx", 5), {100}},
      {"the same literal twice", {"drop", "DROP"}, "';Drop", {100, 101}},
      {"empty subject", {"a"}, "", {}},
      {"any byte", {"cmd.exe"}, "/CMD_EXE", {100}},
      {"any byte, even a line end", {"a.b"}, "xa\nb", {100}},
      {"any byte first, and nothing before", {".xe"}, "xe", {}},
      {"any byte first, found", {".xe"}, "/exe", {100}},
      {"any byte second", {"c.d"}, "cmd", {100}},
      {"only any byte", {"."}, "z", {100}},
      {"only any byte, no subject", {"."}, "", {}},
  };
  // Each case builds its own set, so no seen state is carried between cases.
  for (const LiteralCase& c : cases) {
    const TSmallLiteralSet set(Literals(c.literals));
    EXPECT_EQ(Found(set, c.subject), c.found) << c.name;
  }
}

TEST(SmallLiteralSet, RefusesWhatItCannotHold) {
  // These three inputs are refused: an empty literal, an any mask whose length differs from the
  // bytes, and one literal more than kMaxLiterals.
  EXPECT_THROW(TSmallLiteralSet(Literals({""})), std::invalid_argument);
  EXPECT_THROW(TSmallLiteralSet({TSmallLiteral{"ab", "\0", 1}}), std::invalid_argument);
  EXPECT_THROW(
      TSmallLiteralSet(Literals(std::vector<std::string>(TSmallLiteralSet::kMaxLiterals + 1, "a"))),
      std::invalid_argument);
}

// Vectorscan over the same literals as expressions ("." any byte, every other byte escaped),
// compiled as the prefilter compiles them.
class VectorscanSet {
 public:
  // Each byte is written as \xhh, so no subject byte can act as syntax in the expression. Only a
  // "." place stays a dot.
  explicit VectorscanSet(const std::vector<TSmallLiteral>& literals) {
    std::vector<std::string> expressions;
    std::vector<unsigned> ids;
    for (const TSmallLiteral& literal : literals) {
      std::string e;
      for (size_t i = 0; i < literal.bytes.size(); ++i) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x",
                      static_cast<unsigned char>(literal.bytes[i]));
        e += literal.any[i] != 0 ? std::string(".") : std::string(escaped);
      }
      expressions.push_back(e);
      ids.push_back(literal.id);
    }
    std::vector<const char*> texts;
    for (const std::string& e : expressions) texts.push_back(e.c_str());
    // These are the same flags the small set is meant to match: caseless, "." matching line ends,
    // and each id reported once.
    const std::vector<unsigned> flags(literals.size(),
                                      HS_FLAG_CASELESS | HS_FLAG_DOTALL | HS_FLAG_SINGLEMATCH);
    hs_compile_error_t* error = nullptr;
    if (hs_compile_multi(texts.data(), flags.data(), ids.data(),
                         static_cast<unsigned>(texts.size()), HS_MODE_BLOCK, nullptr, &db_,
                         &error) != HS_SUCCESS) {
      // On a failed compile db_ stays null, and Found then returns nothing. That makes the
      // comparison fail visibly instead of crashing.
      ADD_FAILURE() << "vectorscan refused the expressions: "
                    << (error != nullptr ? error->message : "");
      hs_free_compile_error(error);
      return;
    }
    // The scratch is made once and reused for every subject of the round.
    hs_alloc_scratch(db_, &scratch_);
  }
  VectorscanSet(const VectorscanSet&) = delete;
  VectorscanSet& operator=(const VectorscanSet&) = delete;
  ~VectorscanSet() {
    hs_free_scratch(scratch_);
    hs_free_database(db_);
  }

  std::vector<unsigned> Found(const std::string& subject) const {
    std::vector<unsigned> found;
    if (db_ == nullptr) return found;
    // Returning 0 lets the scan go on. With HS_FLAG_SINGLEMATCH each id arrives at most once.
    auto onMatch = [](unsigned id, unsigned long long, unsigned long long, unsigned,
                      void* context) {
      static_cast<std::vector<unsigned>*>(context)->push_back(id);
      return 0;
    };
    hs_scan(db_, subject.data(), static_cast<unsigned>(subject.size()), 0, scratch_, onMatch,
            &found);
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  hs_database_t* db_ = nullptr;
  hs_scratch_t* scratch_ = nullptr;
};

TEST(SmallLiteralSet, FindsWhatVectorscanFinds) {
  // A fixed seed makes a failing round repeat exactly.
  std::mt19937 random(20261214);
  // Few distinct bytes, so that literals overlap and occur often: letters of both cases, bytes
  // next to letters, bytes above ASCII, a NUL, a line end; "." only in literals.
  const std::string alphabet = std::string("aAbB'-;%z\xE9\xC9{[@`\n", 16) + std::string(1, '\0');
  auto text = [&](size_t length, bool dots) {
    std::string s;
    for (size_t i = 0; i < length; ++i)
      s += dots && random() % 6 == 0 ? '.' : alphabet[random() % alphabet.size()];
    return s;
  };
  // (Vectorscan takes some milliseconds to compile a set, so each set meets many subjects.)
  for (int round = 0; round < 60; ++round) {
    // Sets of 1 to 64 literals, each 1 to 6 bytes long, so sets of every size are tried.
    std::vector<std::string> texts(1 + random() % TSmallLiteralSet::kMaxLiterals);
    for (std::string& t : texts) t = text(1 + random() % 6, true);
    const std::vector<TSmallLiteral> literals = Literals(texts);
    const TSmallLiteralSet set(literals);
    const VectorscanSet reference(literals);
    for (int s = 0; s < 200; ++s) {
      // Subjects of 0 to 39 bytes reach the short copy, whole blocks, and the tail of ScanPairs.
      const std::string subject = text(random() % 40, false);
      ASSERT_EQ(Found(set, subject), reference.Found(subject)) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace ivl
