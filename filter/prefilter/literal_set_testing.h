// What the tests of the literal sets share: literals written as expressions, what a set finds,
// Hyperscan over the same literals as the reference, and random text over a few bytes.
#pragma once

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "filter/prefilter/hyperscan.h"
#include "filter/prefilter/prefilter_candidate.h"
#include "filter/prefilter/prefilter_literal.h"

namespace ivl::testing {

// Literals written as the expressions are: "." for any byte, every other byte itself; numbered
// from 100.
inline std::vector<TPrefilterLiteral> Literals(const std::vector<std::string>& texts) {
  std::vector<TPrefilterLiteral> literals;
  for (const std::string& text : texts) {
    TPrefilterLiteral literal;
    literal.bytes = text;
    for (const char c : text) literal.any += c == '.' ? '\1' : '\0';
    literal.id = static_cast<unsigned>(100 + literals.size());
    literals.push_back(literal);
  }
  return literals;
}

// The ids Set reports for Subject, in order; each report must carry the subjects it was given.
template <typename Set>
std::vector<unsigned> Found(const Set& set, std::string_view subject) {
  std::vector<TPrefilterCandidate> out;
  set.Scan(subject, 2, out);
  std::vector<unsigned> ids;
  for (const TPrefilterCandidate c : out) {
    EXPECT_EQ(c.Subjects(), 2u);
    ids.push_back(static_cast<unsigned>(c.Rule()));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// One row of a table: the literals ("." any byte; ids 100, 101, ...), a subject and the ids found.
struct LiteralCase {
  const char* name;
  std::vector<std::string> literals;
  std::string subject;
  std::vector<unsigned> found;
};

// Each row through a set of its own literals.
template <typename Set>
void ExpectFound(const std::vector<LiteralCase>& cases) {
  for (const LiteralCase& c : cases) {
    const Set set(Literals(c.literals));
    EXPECT_EQ(Found(set, c.subject), c.found) << c.name;
  }
}

// Hyperscan over the same literals as expressions ("." any byte, every other byte escaped),
// compiled as the prefilter compiles them.
class HyperscanSet {
 public:
  explicit HyperscanSet(const std::vector<TPrefilterLiteral>& literals) {
    std::vector<std::string> expressions;
    std::vector<unsigned> ids;
    for (const TPrefilterLiteral& literal : literals) {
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
    const std::vector<unsigned> flags(literals.size(),
                                      HS_FLAG_CASELESS | HS_FLAG_DOTALL | HS_FLAG_SINGLEMATCH);
    hs_compile_error_t* error = nullptr;
    if (hs_compile_multi(texts.data(), flags.data(), ids.data(),
                         static_cast<unsigned>(texts.size()), HS_MODE_BLOCK, nullptr, &db_,
                         &error) != HS_SUCCESS) {
      ADD_FAILURE() << "Hyperscan refused the expressions: "
                    << (error != nullptr ? error->message : "");
      hs_free_compile_error(error);
      return;
    }
    hs_alloc_scratch(db_, &scratch_);
  }
  HyperscanSet(const HyperscanSet&) = delete;
  HyperscanSet& operator=(const HyperscanSet&) = delete;
  ~HyperscanSet() {
    hs_free_scratch(scratch_);
    hs_free_database(db_);
  }

  std::vector<unsigned> Found(const std::string& subject) const {
    std::vector<unsigned> found;
    if (db_ == nullptr) return found;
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

// Random text over few distinct bytes, so that literals overlap and occur often: letters of both
// cases, bytes next to letters, bytes above ASCII, a NUL, a line end; "." only where asked for.
class RandomText {
 public:
  explicit RandomText(uint32_t seed) : random_(seed) {}

  std::string operator()(size_t length, bool dots) {
    static const std::string alphabet =
        std::string("aAbB'-;%z\xE9\xC9{[@`\n", 16) + std::string(1, '\0');
    std::string s;
    for (size_t i = 0; i < length; ++i)
      s += dots && random_() % 6 == 0 ? '.' : alphabet[random_() % alphabet.size()];
    return s;
  }
  size_t Next() { return random_(); }

 private:
  std::mt19937 random_;
};

}  // namespace ivl::testing
