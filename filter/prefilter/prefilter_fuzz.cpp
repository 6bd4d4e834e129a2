// Differential: random patterns and a random subject. Whenever PCRE2 (as the filter compiles a
// pattern) matches the subject, the pattern's prefilter expression must be found there by every
// engine that takes it: Hyperscan's databases, the small literal set and the hashed literal set;
// and one of the literals it requires (what a long list is searched for) must occur there.
// A miss would let a request through that the rule blocks.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fuzzer/FuzzedDataProvider.h>

#include "filter/compiled_pattern.h"
#include "filter/prefilter/hyperscan_scanner.h"
#include "filter/prefilter/literal_hash_set.h"
#include "filter/prefilter/prefilter_compile.h"
#include "filter/prefilter/prefilter_literal.h"
#include "filter/prefilter/prefilter_translation.h"
#include "filter/prefilter/required_literals.h"
#include "filter/prefilter/small_literal_set.h"

namespace {

using namespace ivl;

constexpr size_t kMaxPatterns = 4;

constexpr std::string_view kPieces[] = {
    "(?i)",      "(?-i)", "(?i:",  "(?-i:", "(?s)",  "(?m)",
    "(?x)",      "(?n)",  "(?U)",  "(?J)",  "(?-",   "(",
    ")",         "(?:",   "(?|",   "(?>",   "(?=",   "(?!",
    "(?<=",      "(?<!",  "(?#",   "(?<n>", "(?'n'", "(?P<n>",
    "|",         "[",     "[^",    "]",     "-",     "^",
    "$",         ".",     "*",     "+",     "?",     "*?",
    "++",        "{2}",   "{1,3}", "{0,}",  "{,2}",  "{",
    "}",         "\\Q",   "\\E",   "\\d",   "\\D",   "\\w",
    "\\W",       "\\s",   "\\S",   "\\b",   "\\B",   "\\A",
    "\\z",       "\\Z",   "\\G",   "\\x41", "\\x61", "\\x{e9}",
    "\\xC9",     "\\xe9", "\\t",   "\\n",   "\\r",   "\\e",
    "\\-",       "\\]",   "\\\\",  "\\.",   "\\[",   "\\b",
    "[:alpha:]", "a",     "A",     "b",     "B",     "z",
    "Z",         "_",     "0",     "9",     " ",     "\t",
    "\n",        "\r",    "\xE9",  "\xC9",  "\xFF",  std::string_view("\0", 1),
    "#",         "/",     "'",     "%",     ";",     "=",
    "<",         ">",     "@",     "`",
};

// Bytes the pieces above speak of, and their neighbours across the case bit.
constexpr char kSubjectText[] =
    "aAbBzZ_09 \t\n\r\x0b\x0c\x85\xA0\xE9\xC9\xFF\x00-]^[\\.'#/%;=<>@`{}()|*+?$\x1b\x7f\x80";
constexpr std::string_view kSubjectBytes(kSubjectText, sizeof kSubjectText - 1);

// A pattern written by a small grammar of PCRE2's syntax, so that options, classes, groups,
// quotes and assertions meet in ways random text seldom gives.
class PatternMaker {
 public:
  explicit PatternMaker(FuzzedDataProvider& input) : input_(input) {}

  std::string Make() {
    Alternation(0);
    return out_;
  }

 private:
  static constexpr std::string_view kAtoms = "aAbBxXyY09_ -'/.%()[]{}|*+?^$\\\xE9\xC9\xFF";
  static constexpr std::string_view kSpecial = ".()[]{}|*+?^$\\";

  size_t Pick(size_t n) { return input_.ConsumeIntegralInRange<size_t>(0, n - 1); }

  void Alternation(int depth) {
    Sequence(depth);
    while (input_.remaining_bytes() > 0 && Pick(4) == 0) {
      out_ += '|';
      Sequence(depth);
    }
  }

  void Sequence(int depth) {
    const size_t n = 1 + Pick(4);
    for (size_t i = 0; i < n && input_.remaining_bytes() > 0; ++i) Element(depth);
  }

  void Element(int depth) {
    static constexpr std::string_view kOptions[] = {"(?i)", "(?-i)",  "(?s)", "(?m)",
                                                    "(?x)", "(?i-s)", "(?-i)"};
    static constexpr std::string_view kAssertions[] = {"^",   "$",   "\\b", "\\B",
                                                       "\\A", "\\z", "\\Z", "\\G"};
    static constexpr std::string_view kEscapes[] = {"\\d", "\\D", "\\w", "\\W", "\\s",
                                                    "\\S", "\\h", "\\R", "\\N"};
    static constexpr std::string_view kGroups[] = {"(",   "(?:",    "(?i:", "(?-i:", "(?>",
                                                   "(?=", "(?!",    "(?<=", "(?<!",  "(?<n>",
                                                   "(?|", "(?s-i:", "(?#"};
    switch (Pick(depth < 3 ? 14 : 9)) {
      case 0:
      case 1:
      case 2:
        Literal();
        Quantifier();
        break;
      case 3:
        Class();
        Quantifier();
        break;
      case 4:
        out_ += kEscapes[Pick(std::size(kEscapes))];
        Quantifier();
        break;
      case 5: out_ += kOptions[Pick(std::size(kOptions))]; break;
      case 6: out_ += kAssertions[Pick(std::size(kAssertions))]; break;
      case 7:
        out_ += '.';
        Quantifier();
        break;
      case 8:
        out_ += "\\Q";
        for (size_t n = Pick(4); n > 0; --n) out_ += kAtoms[Pick(kAtoms.size())];
        if (Pick(4) != 0) out_ += "\\E";
        Quantifier();
        break;
      default:
        out_ += kGroups[Pick(std::size(kGroups))];
        Alternation(depth + 1);
        out_ += ')';
        Quantifier();
        break;
    }
  }

  void Literal() {
    const char c = kAtoms[Pick(kAtoms.size())];
    switch (Pick(4)) {
      case 0: out_ += fmt::format("\\x{:02x}", static_cast<unsigned char>(c)); return;
      case 1:
        out_ += '\\';  // an escaped letter or digit is something else again; PCRE2 may refuse it
        break;
      default:
        if (kSpecial.find(c) != std::string_view::npos) out_ += '\\';
        break;
    }
    out_ += c;
  }

  void ClassMember() {
    static constexpr std::string_view kClassEscapes[] = {"\\d",  "\\w", "\\s",   "\\b", "\\]",
                                                         "\\\\", "\\-", "\\x41", "\\W"};
    const char c = kAtoms[Pick(kAtoms.size())];
    switch (Pick(5)) {
      case 0: out_ += kClassEscapes[Pick(std::size(kClassEscapes))]; return;
      case 1: {
        const char d = kAtoms[Pick(kAtoms.size())];
        out_ += std::min(c, d, [](char x, char y) {
          return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
        out_ += '-';
        out_ += std::max(c, d, [](char x, char y) {
          return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
        return;
      }
      default:
        if (c == ']' || c == '\\' || c == '[') out_ += '\\';
        out_ += c;
        return;
    }
  }

  void Class() {
    out_ += Pick(2) == 0 ? "[^" : "[";
    for (size_t n = 1 + Pick(3); n > 0; --n) ClassMember();
    out_ += ']';
  }

  void Quantifier() {
    static constexpr std::string_view kQuantifiers[] = {"*",     "+",    "?",    "{2}",
                                                        "{1,3}", "{0,}", "{,2}", "{1, 2}"};
    if (Pick(3) != 0) return;
    out_ += kQuantifiers[Pick(std::size(kQuantifiers))];
    const size_t mode = Pick(4);
    if (mode == 1) out_ += '?';
    if (mode == 2) out_ += '+';
  }

  FuzzedDataProvider& input_;
  std::string out_;
};

// Most patterns from the grammar above; some from pieces of syntax at random, some raw bytes.
std::string Pattern(FuzzedDataProvider& input) {
  const unsigned mode = input.ConsumeIntegralInRange<unsigned>(0, 5);
  if (mode >= 2) return PatternMaker(input).Make();
  const size_t length = input.ConsumeIntegralInRange<size_t>(1, 12);
  std::string pattern;
  for (size_t i = 0; i < length && input.remaining_bytes() > 0; ++i) {
    if (mode == 0) {
      pattern += kPieces[input.ConsumeIntegralInRange<size_t>(0, std::size(kPieces) - 1)];
    } else {
      pattern += static_cast<char>(input.ConsumeIntegral<uint8_t>());
    }
  }
  return pattern;
}

// A subject of raw bytes, of the bytes above, or (most often, so that PCRE2 matches now and
// then) of the bytes of the patterns with their letters in the other case.
std::string Subject(FuzzedDataProvider& input, const std::string& patterns) {
  const unsigned mode = input.ConsumeIntegralInRange<unsigned>(0, 3);
  std::string subject = input.ConsumeRandomLengthString(256);
  if (mode == 0) return subject;
  std::string pool(kSubjectBytes);
  if (mode > 1 && !patterns.empty()) {
    pool = patterns;
    for (const char c : patterns) {
      const auto b = static_cast<unsigned char>(c);
      if ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') pool += static_cast<char>(b ^ 0x20);
    }
  }
  for (char& c : subject) c = pool[static_cast<unsigned char>(c) % pool.size()];
  return subject;
}

struct Rule {
  std::string pattern;
  std::unique_ptr<TCompiledPattern> compiled;
  std::string expression;
};

[[noreturn]] void Missed(const char* engine, const Rule& rule, std::string_view subject) {
  std::fprintf(stderr, "%s misses pattern \"%s\" (expression \"%s\") on subject \"", engine,
               rule.pattern.c_str(), rule.expression.c_str());
  for (const char c : subject) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      std::fputc(b, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", b);
    }
  }
  std::fputs("\"\n", stderr);
  __builtin_trap();
}

// The distinct bytes of Patterns (letters in both cases) and a few others, at most kMaxShort.
std::string ShortSubjectBytes(const std::string& patterns) {
  constexpr size_t kMaxShort = 24;
  std::string pool =
      std::string(" \n\x0b\x85\xA0\xE9", 6);  // blanks of other tables, a letter above ASCII
  const auto add = [&pool](char c) {
    if (pool.size() < kMaxShort && pool.find(c) == std::string::npos) pool += c;
  };
  for (const char c : patterns) {
    add(c);
    const auto b = static_cast<unsigned char>(c);
    if ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') add(static_cast<char>(b ^ 0x20));
  }
  return pool;
}

struct Engine {
  const char* name;
  std::unique_ptr<TPrefilterEngine> engine;
  std::vector<unsigned> taken;  // the rules it holds
};

// Subject, then with every letter in the other case, then with one letter at a time so.
std::vector<std::string> CaseVariants(const std::string& subject) {
  constexpr size_t kMaxOneLetter = 16;
  const auto isLetter = [](char c) {
    const auto b = static_cast<unsigned char>(c) | 0x20;
    return b >= 'a' && b <= 'z';
  };
  std::vector<std::string> variants = {subject, subject};
  for (char& c : variants[1]) {
    if (isLetter(c)) c = static_cast<char>(c ^ 0x20);
  }
  for (size_t i = 0; i < subject.size() && variants.size() < 2 + kMaxOneLetter; ++i) {
    if (!isLetter(subject[i])) continue;
    variants.push_back(subject);
    variants.back()[i] = static_cast<char>(subject[i] ^ 0x20);
  }
  return variants;
}

// Every rule PCRE2 matches in Subject must be among what the engine finds there, wherever the
// subject lies in memory (At bytes past a 64-byte boundary).
void ExpectFound(const Engine& engine, const std::vector<Rule>& rules,
                 const std::vector<bool>& matches, std::string_view subject, size_t at) {
  alignas(64) static std::array<char, 64 + 512> room;
  std::copy(subject.begin(), subject.end(), room.begin() + static_cast<std::ptrdiff_t>(at));
  const std::string_view placed(room.data() + at, subject.size());
  std::vector<TPrefilterCandidate> found;
  if (!placed.empty()) engine.engine->Scan(placed, 5, found);
  for (const TPrefilterCandidate c : found) {
    if (c.Subjects() != 5 || c.Rule() >= rules.size()) __builtin_trap();
  }
  for (const unsigned id : engine.taken) {
    if (!matches[id]) continue;
    const bool hit = std::any_of(found.begin(), found.end(),
                                 [id](TPrefilterCandidate c) { return c.Rule() == id; });
    if (!hit) Missed(engine.name, rules[id], subject);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const size_t count = input.ConsumeIntegralInRange<size_t>(1, kMaxPatterns);
  std::vector<Rule> rules;
  std::string patterns;
  for (size_t i = 0; i < count; ++i) {
    Rule rule;
    rule.pattern = Pattern(input);
    rule.compiled = std::make_unique<TCompiledPattern>(rule.pattern);
    // As the filter does: a pattern PCRE2 refuses never matches and is not translated.
    if (rule.compiled->Valid()) rule.expression = PrefilterExpression(rule.pattern).value_or("");
    patterns += rule.pattern;
    rules.push_back(std::move(rule));
  }

  std::vector<Engine> engines;
  // Hyperscan: one database of every expression (those it refuses are left to PCRE2).
  TPrefilterPart part;
  for (unsigned id = 0; id < rules.size(); ++id) {
    if (rules[id].expression.empty()) continue;
    part.Add(rules[id].expression, id);
  }
  if (!part.ids.empty()) {
    CompilePart(part);
    if (part.db != nullptr) {
      std::vector<unsigned> taken;
      for (const unsigned id : part.ids) taken.push_back(part.rules[id]);
      std::vector<THyperscanDatabase> databases;
      databases.push_back({std::move(part.db), part.rules});
      std::unique_ptr<THyperscanScanner> scanner = THyperscanScanner::Make(std::move(databases));
      if (!scanner) __builtin_trap();
      engines.push_back({"Hyperscan", std::move(scanner), taken});
    }
  }
  // The literal sets, each over the expressions it takes.
  std::vector<TPrefilterLiteral> literals, windowed;
  std::vector<unsigned> literalIds, windowedIds;
  for (unsigned id = 0; id < rules.size(); ++id) {
    std::optional<TPrefilterLiteral> literal = PrefilterLiteral(rules[id].expression);
    if (!literal) continue;
    literal->id = id;
    if (TLiteralHashSet::Takes(*literal)) {
      windowed.push_back(*literal);
      windowedIds.push_back(id);
    }
    literals.push_back(std::move(*literal));
    literalIds.push_back(id);
  }
  if (!literals.empty()) {
    engines.push_back(
        {"the small literal set", std::make_unique<TSmallLiteralSet>(literals), literalIds});
  }
  if (!windowed.empty()) {
    auto hashed = std::make_unique<TLiteralHashSet>(windowed);
    std::vector<unsigned> taken;
    for (size_t i = 0; i < windowed.size(); ++i) {
      const std::vector<size_t>& leftOut = hashed->LeftOut();
      if (std::find(leftOut.begin(), leftOut.end(), i) == leftOut.end())
        taken.push_back(windowedIds[i]);
    }
    engines.push_back({"the hashed literal set", std::move(hashed), taken});
  }
  // The literals a long list's regular expressions are searched for instead (one of a rule's
  // must occur wherever it matches), as a literal set.
  std::vector<TPrefilterLiteral> required;
  std::vector<unsigned> requiredIds;
  for (unsigned id = 0; id < rules.size(); ++id) {
    if (rules[id].expression.empty()) continue;
    const std::optional<std::vector<std::string>> texts = RequiredLiterals(rules[id].expression);
    if (!texts) continue;
    for (const std::string& text : *texts) {
      std::optional<TPrefilterLiteral> literal = PrefilterLiteral(LiteralExpression(text));
      if (!literal) __builtin_trap();
      literal->id = id;
      required.push_back(std::move(*literal));
    }
    requiredIds.push_back(id);
  }
  if (!required.empty() && required.size() <= TSmallLiteralSet::kMaxLiterals) {
    engines.push_back(
        {"the required literals", std::make_unique<TSmallLiteralSet>(required), requiredIds});
  }
  if (engines.empty()) return 0;

  // Building the engines costs far more than a scan, so each input tries many subjects: every
  // one of one and two bytes the patterns speak of, then several drawn from the input, each also
  // with its letters in the other case, all and one at a time.
  const std::string pool = ShortSubjectBytes(patterns);
  for (size_t i = 0; i < pool.size(); ++i) {
    for (size_t j = 0; j <= pool.size(); ++j) {
      std::string subject(1, pool[i]);
      if (j < pool.size()) subject += pool[j];
      std::vector<bool> matches;
      for (const Rule& rule : rules)
        matches.push_back(rule.compiled->Match(subject) == TMatchResult::Match);
      for (const Engine& engine : engines) ExpectFound(engine, rules, matches, subject, j % 64);
    }
  }
  const size_t subjects = input.ConsumeIntegralInRange<size_t>(1, 8);
  for (size_t k = 0; k < subjects && input.remaining_bytes() > 0; ++k) {
    const std::string subject = Subject(input, patterns);
    const size_t at = input.ConsumeIntegralInRange<size_t>(0, 63);
    for (const std::string& variant : CaseVariants(subject)) {
      std::vector<bool> matches;
      for (const Rule& rule : rules)
        matches.push_back(rule.compiled->Match(variant) == TMatchResult::Match);
      for (const Engine& engine : engines) ExpectFound(engine, rules, matches, variant, at);
    }
  }
  return 0;
}
