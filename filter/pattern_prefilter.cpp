#include "filter/pattern_prefilter.h"

#include <hs.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/hex_digits.h"
#include "base/processors.h"
#include "filter/prefilter_cache.h"

namespace ivl {
namespace {

// Translates the PCRE2 pattern into a vectorscan expression that matches a superset: every
// byte is written as \xHH (or as itself when alphanumeric), zero-width assertions are dropped,
// class escapes are spelled out, lazy and possessive quantifiers become greedy ones (same
// language), atomic and named groups plain groups. Anything else makes the translation fail.
class Translator {
 public:
  explicit Translator(std::string_view p) : p_(p) {}

  std::optional<std::string> Run() {
    if (!Sequence() || pos_ != p_.size() || !sawAtom_) return std::nullopt;
    return out_;
  }

 private:
  bool AtEnd() const { return pos_ >= p_.size(); }
  char Peek(size_t ahead = 0) const { return pos_ + ahead < p_.size() ? p_[pos_ + ahead] : '\0'; }

  void EmitByte(unsigned char c) {
    if (std::isalnum(c)) {
      out_ += static_cast<char>(c);
    } else {
      out_ += fmt::format("\\x{:02x}", c);
    }
  }

  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // After "\x": up to two hex digits, or {hex} up to FF. -1 when not a byte.
  int HexEscape() {
    if (Peek() == '{') {
      size_t end = p_.find('}', pos_);
      if (end == std::string_view::npos || end == pos_ + 1) return -1;
      int value = 0;
      for (size_t i = pos_ + 1; i < end; ++i) {
        const int d = HexValue(p_[i]);
        if (d < 0) return -1;
        value = value * 16 + d;
        if (value > 0xFF) return -1;
      }
      pos_ = end + 1;
      return value;
    }
    int value = 0;
    for (int n = 0; n < 2 && HexValue(Peek()) >= 0; ++n) value = value * 16 + HexValue(p_[pos_++]);
    return value;
  }

  // A single-byte escape (after the backslash, at its letter): the byte, or -1.
  int ByteEscape(char e) {
    switch (e) {
      case 't': return 0x09;
      case 'n': return 0x0A;
      case 'r': return 0x0D;
      case 'f': return 0x0C;
      case 'e': return 0x1B;
      case 'a': return 0x07;
      case 'x': return HexEscape();
      default: break;
    }
    if (!std::isalnum(static_cast<unsigned char>(e))) return static_cast<unsigned char>(e);
    return -1;
  }

  // A class (after "["), written out with every member as a byte or a range of bytes.
  bool Class() {
    std::string body;
    bool negated = false;
    if (Peek() == '^') {
      negated = true;
      ++pos_;
    }
    bool first = true;
    int previous = -1;  // the last single byte, which a "-" may turn into a range
    for (;;) {
      if (AtEnd()) return false;
      const char c = p_[pos_];
      if (c == ']' && !first) {
        ++pos_;
        break;
      }
      first = false;
      if (c == '[' && (Peek(1) == ':' || Peek(1) == '.' || Peek(1) == '=')) return false;
      int value;
      if (c == '\\') {
        ++pos_;
        if (AtEnd()) return false;
        const char e = p_[pos_++];
        if (e == 'd') {
          body += "0-9";
          previous = -1;
          continue;
        }
        if (e == 'w') {
          body += "0-9A-Za-z_";
          previous = -1;
          continue;
        }
        if (e == 's') {
          body += "\\x09-\\x0d\\x20";
          previous = -1;
          continue;
        }
        if (e == 'b') {
          value = 0x08;
        } else {
          value = ByteEscape(e);
          if (value < 0) return false;
        }
      } else {
        value = static_cast<unsigned char>(c);
        ++pos_;
      }
      if (value == '-' && c == '-' && previous >= 0 && Peek() != ']' && !AtEnd()) {
        // A range: the byte before, "-", the next byte.
        int upper;
        if (Peek() == '\\') {
          ++pos_;
          if (AtEnd()) return false;
          const char e = p_[pos_++];
          upper = e == 'b' ? 0x08 : ByteEscape(e);
          if (upper < 0) return false;
        } else {
          upper = static_cast<unsigned char>(p_[pos_++]);
        }
        if (upper < previous) return false;
        body += fmt::format("-\\x{:02x}", upper);
        previous = -1;
        continue;
      }
      body += fmt::format("\\x{:02x}", value);
      previous = value;
    }
    if (body.empty()) return false;
    out_ += negated ? "[^" : "[";
    out_ += body;
    out_ += ']';
    return true;
  }

  // "{n}", "{n,}", "{n,m}" at pos_: its length, or 0 when "{" is a plain character there.
  size_t QuantifierLength() const {
    size_t i = pos_ + 1;
    const auto digits = [&] {
      const size_t start = i;
      while (i < p_.size() && std::isdigit(static_cast<unsigned char>(p_[i]))) ++i;
      return i - start;
    };
    if (digits() == 0) return 0;
    if (i < p_.size() && p_[i] == ',') {
      ++i;
      digits();
    }
    if (i >= p_.size() || p_[i] != '}') return 0;
    return i + 1 - pos_;
  }

  // A quantifier after an atom; false when it follows nothing that can repeat.
  bool Quantifier(bool repeatable) {
    const char c = Peek();
    size_t length = 0;
    if (c == '*' || c == '+' || c == '?') {
      length = 1;
    } else if (c == '{') {
      length = QuantifierLength();
      if (length == 0) {
        const char next = Peek(1);
        return !(std::isdigit(static_cast<unsigned char>(next)) || next == ',' || next == ' ');
      }
    } else {
      return true;
    }
    if (!repeatable) return false;
    out_.append(p_.substr(pos_, length));
    pos_ += length;
    if (Peek() == '?' || Peek() == '+') ++pos_;  // lazy or possessive: the same or a larger set
    return !(Peek() == '*' || Peek() == '+' || Peek() == '?' || (Peek() == '{' && QuantifierLength() != 0));
  }

  // A group after "(": its kind decides what is written.
  bool Group() {
    if (Peek() == '*') return false;  // verbs such as (*UTF) or (*CR) change the meaning
    if (Peek() != '?') {
      out_ += '(';
      return Inner(true);
    }
    ++pos_;
    const char k = Peek();
    if (k == '#') {
      const size_t end = p_.find(')', pos_);
      if (end == std::string_view::npos) return false;
      pos_ = end + 1;
      return Quantifier(false);
    }
    if (k == ':' || k == '|' || k == '>') {
      ++pos_;
      out_ += "(?:";
      return Inner(true);
    }
    if (k == '=' || k == '!' || (k == '<' && (Peek(1) == '=' || Peek(1) == '!'))) {
      pos_ += k == '<' ? 2 : 1;
      // An assertion is dropped: the written expression demands less.
      const std::string saved = out_;
      const bool saw = sawAtom_;
      if (!Sequence() || Peek() != ')') return false;
      ++pos_;
      out_ = saved;
      sawAtom_ = saw;
      return Quantifier(false);
    }
    if (k == '<' || k == '\'' || (k == 'P' && Peek(1) == '<')) {
      const char close = k == '\'' ? '\'' : '>';
      const size_t end = p_.find(close, pos_ + 1);
      if (end == std::string_view::npos) return false;
      pos_ = end + 1;
      out_ += "(?:";
      return Inner(true);
    }
    // Option settings: (?i) or (?i-m:...). Extended syntax changes how the rest reads.
    size_t i = pos_;
    while (i < p_.size() && std::string_view("imnsJU-").find(p_[i]) != std::string_view::npos) ++i;
    if (i >= p_.size()) return false;
    if (p_[i] == ')') {
      pos_ = i + 1;
      return Quantifier(false);
    }
    if (p_[i] == ':') {
      pos_ = i + 1;
      out_ += "(?:";
      return Inner(true);
    }
    return false;  // conditionals, recursion, callouts, extended syntax
  }

  // The rest of a group that is written: its sequence, ")" and a quantifier.
  bool Inner(bool repeatable) {
    if (!Sequence() || Peek() != ')') return false;
    ++pos_;
    out_ += ')';
    return Quantifier(repeatable);
  }

  // A sequence of alternatives up to ")" or the end.
  bool Sequence() {
    while (!AtEnd()) {
      const char c = p_[pos_];
      if (c == ')') return true;
      ++pos_;
      switch (c) {
        case '|':
          out_ += '|';
          continue;
        case '^':
        case '$':
          if (!Quantifier(false)) return false;
          continue;
        case '.':
          out_ += '.';
          sawAtom_ = true;
          if (!Quantifier(true)) return false;
          continue;
        case '[':
          if (!Class()) return false;
          sawAtom_ = true;
          if (!Quantifier(true)) return false;
          continue;
        case '(':
          if (!Group()) return false;
          continue;
        case '*':
        case '+':
        case '?':
          return false;  // nothing to repeat
        case '\\':
          if (!Escape()) return false;
          continue;
        case '{': {
          // "{" is a plain character unless a quantifier could start here; newer PCRE2 versions
          // read more forms ("{,3}", blanks) as quantifiers, so those stay with PCRE2 alone.
          const char next = Peek();
          if (std::isdigit(static_cast<unsigned char>(next)) || next == ',' || next == ' ') return false;
          break;
        }
        default:
          break;
      }
      EmitByte(static_cast<unsigned char>(c));
      sawAtom_ = true;
      if (!Quantifier(true)) return false;
    }
    return true;
  }

  bool Escape() {
    if (AtEnd()) return false;
    const char e = p_[pos_++];
    switch (e) {
      case 'b':
      case 'B':
      case 'A':
      case 'z':
      case 'Z':
      case 'G':
        return Quantifier(false);
      case 'd':
        out_ += "[0-9]";
        break;
      case 'D':
        out_ += "[^0-9]";
        break;
      case 'w':
        out_ += "[0-9A-Za-z_]";
        break;
      case 'W':
        out_ += "[^0-9A-Za-z_]";
        break;
      case 's':
        out_ += "[\\x09-\\x0d\\x20]";
        break;
      case 'S':
        out_ += "[^\\x09-\\x0d\\x20]";
        break;
      case 'E':
        return true;  // a lone \E means nothing
      case 'Q': {
        const size_t end = p_.find("\\E", pos_);
        const std::string_view literal = p_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_);
        pos_ = end == std::string_view::npos ? p_.size() : end + 2;
        if (literal.empty()) return true;
        for (size_t i = 0; i + 1 < literal.size(); ++i) EmitByte(static_cast<unsigned char>(literal[i]));
        // A quantifier after \Q...\E repeats only its last character.
        out_ += "(?:";
        EmitByte(static_cast<unsigned char>(literal.back()));
        out_ += ')';
        sawAtom_ = true;
        return Quantifier(true);
      }
      default: {
        const int value = ByteEscape(e);
        if (value < 0) return false;  // back references and the escapes not spelled out here
        EmitByte(static_cast<unsigned char>(value));
        break;
      }
    }
    sawAtom_ = true;
    return Quantifier(true);
  }

  std::string_view p_;
  size_t pos_ = 0;
  std::string out_;
  bool sawAtom_ = false;  // something that consumes a character was written
};

std::atomic<uint64_t> g_nextDatabaseId{1};

// This thread's scratch space, grown for the last database it scanned.
struct ThreadScratch {
  hs_scratch_t* scratch = nullptr;
  uint64_t grownFor = 0;
  ThreadScratch() = default;
  ThreadScratch(const ThreadScratch&) = delete;
  ThreadScratch& operator=(const ThreadScratch&) = delete;
  ~ThreadScratch() { hs_free_scratch(scratch); }
};

ThreadScratch& Scratch() {
  thread_local ThreadScratch scratch;
  return scratch;
}

struct ScanTarget {
  std::vector<uint64_t>* out;
  uint64_t bit;
};

int OnMatch(unsigned int id, unsigned long long, unsigned long long, unsigned int, void* context) {
  auto* target = static_cast<ScanTarget*>(context);
  target->out->push_back((static_cast<uint64_t>(id) << 3) | target->bit);
  return 0;
}

}  // namespace

std::optional<std::string> PrefilterExpression(std::string_view pattern) {
  if (pattern.empty()) return std::nullopt;
  return Translator(pattern).Run();
}


namespace {

// Vectorscan's compile time grows faster than the number of expressions, so a large list is split
// into parts of this many, each its own database, compiled side by side. Up to this many a site
// has one database and a subject is scanned once. Beyond this many plain literals, those go to a
// hashed set instead: vectorscan compiles some 25 us a literal, whatever the part size.
constexpr size_t kExpressionsPerDatabase = 2000;

constexpr unsigned kFlags = HS_FLAG_CASELESS | HS_FLAG_DOTALL | HS_FLAG_SINGLEMATCH | HS_FLAG_PREFILTER;

// The bytes of Expression when it is a plain literal as the translation writes one (letters and
// digits as they are, every other byte as \xHH), else nothing.
std::optional<std::string> LiteralBytes(std::string_view expression) {
  std::string bytes;
  for (size_t i = 0; i < expression.size();) {
    const char c = expression[i];
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      bytes += c;
      ++i;
    } else if (c == '\\' && i + 3 < expression.size() && expression[i + 1] == 'x' &&
               HexDigit(expression[i + 2]) >= 0 && HexDigit(expression[i + 3]) >= 0) {
      bytes += static_cast<char>(HexDigit(expression[i + 2]) * 16 + HexDigit(expression[i + 3]));
      i += 4;
    } else {
      return std::nullopt;
    }
  }
  return bytes;
}

// Expression as a literal of the literal sets when it is made only of bytes as the translation
// writes them and "." (any byte), else nothing.
std::optional<TPrefilterLiteral> PrefilterLiteral(std::string_view expression) {
  TPrefilterLiteral literal;
  for (size_t i = 0; i < expression.size();) {
    const size_t next = expression.find('.', i);
    const std::optional<std::string> bytes = LiteralBytes(expression.substr(i, next - i));
    if (!bytes) return std::nullopt;
    literal.bytes += *bytes;
    literal.any.append(bytes->size(), '\0');
    if (next == std::string_view::npos) break;
    literal.bytes += '.';
    literal.any += '\1';
    i = next + 1;
  }
  if (literal.bytes.empty()) return std::nullopt;
  return literal;
}

// Compiles one part; an expression vectorscan refuses is left out (and so always tried with
// PCRE2) and the rest are compiled again. A part of plain literals (the bulk of a long list, as a
// rule) goes through vectorscan's literal compiler, which skips parsing expressions: about a
// quarter faster. A part with anything else keeps the one expression compiler, so that a subject
// is still scanned once per part.
void CompilePart(TPrefilterPart& part) {
  constexpr unsigned kLiteralFlags = HS_FLAG_CASELESS | HS_FLAG_SINGLEMATCH;
  while (!part.expressions.empty()) {
    std::vector<std::string> literals;
    for (const std::string& e : part.expressions) {
      std::optional<std::string> literal = LiteralBytes(e);
      if (!literal) break;
      literals.push_back(std::move(*literal));
    }
    const bool literal = literals.size() == part.expressions.size();
    std::vector<const char*> texts;
    std::vector<size_t> lengths;
    for (const std::string& e : literal ? literals : part.expressions) {
      texts.push_back(e.c_str());
      lengths.push_back(e.size());
    }
    const std::vector<unsigned> flags(part.expressions.size(), literal ? kLiteralFlags : kFlags);
    hs_database_t* db = nullptr;
    hs_compile_error_t* error = nullptr;
    const auto count = static_cast<unsigned>(texts.size());
    const hs_error_t rc =
        literal ? hs_compile_lit_multi(texts.data(), flags.data(), part.ids.data(), lengths.data(), count,
                                       HS_MODE_BLOCK, nullptr, &db, &error)
                : hs_compile_multi(texts.data(), flags.data(), part.ids.data(), count, HS_MODE_BLOCK, nullptr, &db,
                                   &error);
    if (rc == HS_SUCCESS) {
      part.db.reset(db);
      return;
    }
    const int bad = error != nullptr ? error->expression : -1;
    hs_free_compile_error(error);
    if (bad < 0 || static_cast<size_t>(bad) >= part.expressions.size()) break;
    part.expressions.erase(part.expressions.begin() + bad);
    part.ids.erase(part.ids.begin() + bad);
  }
  // Not one expression's fault: this part is left to PCRE2 alone.
  part.expressions.clear();
  part.ids.clear();
}

// Compiles every part, on as many threads as there are parts and processors this process may run
// on (threads that take turns on one processor are slower than one thread: each grows its own
// heap); on one thread when no other can be started.
void CompileParts(std::vector<TPrefilterPart>& parts) {
  if (parts.empty()) return;
  std::atomic<size_t> next{0};
  const auto work = [&parts, &next] {
    for (size_t i; (i = next.fetch_add(1)) < parts.size();) CompilePart(parts[i]);
  };
  const size_t helpers = std::min(parts.size(), UsableProcessors()) - 1;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& t : threads) t.join();
}

// Some builds of the scanning library (the fork as Debian 12 ships it, 5.4.9) miss a match of a
// set like this one depending on where the subject lies in memory: "s(" nine bytes before the end
// is not reported when the subject begins 0 or 60..63 bytes past a 64-byte boundary. The fault
// lies in the library's search for two-byte starts, so no set can be trusted with such a build.
bool ProbeScanner() {
  static constexpr std::string_view kSubject =
      " >=(; e>e/l=ecbl-> (<al;%;</=><<e%ll' bcb'bl>)e; la( ''=()%;;)(;e c's>a(=-c% <'sb;'= "
      "(/;cs('/e b)/";
  const std::array<const char*, 2> expressions = {"s\\x28", "s\\x2d"};
  const std::array<unsigned, 2> flags = {kFlags, kFlags};
  const std::array<unsigned, 2> ids = {0, 1};
  hs_database_t* compiled = nullptr;
  hs_compile_error_t* error = nullptr;
  if (hs_compile_multi(expressions.data(), flags.data(), ids.data(), 2, HS_MODE_BLOCK, nullptr,
                       &compiled, &error) != HS_SUCCESS) {
    hs_free_compile_error(error);
    return false;
  }
  const TDatabasePtr db(compiled);
  hs_scratch_t* scratch = nullptr;
  if (hs_alloc_scratch(db.get(), &scratch) != HS_SUCCESS) return false;
  const auto onMatch = [](unsigned id, unsigned long long, unsigned long long, unsigned,
                          void* found) {
    if (id == 0) *static_cast<bool*>(found) = true;
    return 0;
  };
  alignas(64) std::array<char, 256> room{};
  bool sound = true;
  for (size_t at = 0; at < 64 && sound; ++at) {
    std::copy(kSubject.begin(), kSubject.end(), room.begin() + static_cast<std::ptrdiff_t>(at));
    bool found = false;
    sound = hs_scan(db.get(), room.data() + at, static_cast<unsigned>(kSubject.size()), 0, scratch,
                    onMatch, &found) == HS_SUCCESS &&
            found;
  }
  hs_free_scratch(scratch);
  return sound;
}

}  // namespace

bool PrefilterScannerSound() {
  static const bool sound = ProbeScanner();
  return sound;
}

std::string PrefilterScannerVersion() {
  // "5.4.0 2023-02-18": the number, then the build date.
  const std::string_view text = hs_version();
  return std::string(text.substr(0, text.find(' ')));
}

TPatternPrefilter::TPatternPrefilter(const std::vector<std::string_view>& patterns,
                                     const std::string& cacheFolder, bool trustScanner)
    : covered_(patterns.size(), false), id_(g_nextDatabaseId.fetch_add(1)) {
  std::vector<std::pair<std::string, unsigned>> expressions;
  expressions.reserve(patterns.size());
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (patterns[i].empty()) continue;
    if (std::optional<std::string> e = PrefilterExpression(patterns[i])) {
      expressions.emplace_back(std::move(*e), static_cast<unsigned>(i));
    }
  }
  std::vector<bool> hashed = UseLiteralHashSet(expressions);
  std::vector<TPrefilterPart> parts;
  for (size_t k = 0; k < expressions.size(); ++k) {
    if (hashed[k]) continue;
    if (parts.empty() || parts.back().expressions.size() == kExpressionsPerDatabase) parts.emplace_back();
    parts.back().expressions.push_back(std::move(expressions[k].first));
    parts.back().ids.push_back(expressions[k].second);
  }
  if (UseSmallLiteralSet(parts)) return;
  if (!parts.empty() && !trustScanner) {
    scannerRefused_ = true;  // what the literal sets did not take stays with PCRE2
    return;
  }
  fromCache_ = LoadOrCompileParts(cacheFolder, kFlags, parts, CompileParts);
  for (TPrefilterPart& part : parts) {
    if (part.db == nullptr) continue;
    dbs_.push_back(std::move(part.db));
    for (const unsigned id : part.ids) covered_[id] = true;
  }
  if (dbs_.empty()) return;
  // Every thread that scans later grows its own scratch from these databases.
  ThreadScratch& s = Scratch();
  if (!GrowScratch(s.scratch)) {
    for (TPrefilterPart& part : parts) {
      for (const unsigned id : part.ids) covered_[id] = false;
    }
    dbs_.clear();
    return;
  }
  s.grownFor = id_;
}

std::vector<bool> TPatternPrefilter::UseLiteralHashSet(const std::vector<std::pair<std::string, unsigned>>& expressions) {
  std::vector<bool> hashed(expressions.size(), false);
  if (expressions.size() <= kExpressionsPerDatabase) return hashed;
  std::vector<TPrefilterLiteral> literals;
  std::vector<size_t> from;  // where each literal's expression stands
  literals.reserve(expressions.size());
  from.reserve(expressions.size());
  for (size_t k = 0; k < expressions.size(); ++k) {
    std::optional<TPrefilterLiteral> literal = PrefilterLiteral(expressions[k].first);
    if (!literal || !TLiteralHashSet::Takes(*literal)) continue;
    literal->id = expressions[k].second;
    literals.push_back(std::move(*literal));
    from.push_back(k);
  }
  if (literals.size() <= kExpressionsPerDatabase) return hashed;
  many_ = std::make_unique<TLiteralHashSet>(literals);
  for (const size_t k : from) hashed[k] = true;
  for (const size_t i : many_->LeftOut()) hashed[from[i]] = false;
  for (const size_t k : from) {
    if (hashed[k]) covered_[expressions[k].second] = true;
  }
  return hashed;
}

bool TPatternPrefilter::UseSmallLiteralSet(const std::vector<TPrefilterPart>& parts) {
  if (parts.size() != 1 || parts[0].expressions.size() > TSmallLiteralSet::kMaxLiterals) return false;
  std::vector<TPrefilterLiteral> literals;
  for (size_t i = 0; i < parts[0].expressions.size(); ++i) {
    std::optional<TPrefilterLiteral> literal = PrefilterLiteral(parts[0].expressions[i]);
    if (!literal) return false;
    literal->id = parts[0].ids[i];
    literals.push_back(std::move(*literal));
  }
  small_ = std::make_unique<TSmallLiteralSet>(literals);
  for (const unsigned id : parts[0].ids) covered_[id] = true;
  return true;
}

bool TPatternPrefilter::GrowScratch(hs_scratch*& scratch) const {
  for (const auto& db : dbs_) {
    if (hs_alloc_scratch(db.get(), &scratch) != HS_SUCCESS) return false;
  }
  return true;
}

TPatternPrefilter::~TPatternPrefilter() = default;

size_t TPatternPrefilter::CoveredCount() const {
  return static_cast<size_t>(std::count(covered_.begin(), covered_.end(), true));
}

void TPatternPrefilter::Scan(std::string_view subject, uint64_t bit, std::vector<uint64_t>& out) const {
  if (subject.empty()) return;
  if (many_) many_->Scan(subject, bit, out);
  if (small_) return small_->Scan(subject, bit, out);
  if (dbs_.empty()) return;
  ThreadScratch& s = Scratch();
  if (s.grownFor != id_) {
    if (!GrowScratch(s.scratch)) throw std::bad_alloc();
    s.grownFor = id_;
  }
  ScanTarget target{&out, bit};
  for (const auto& db : dbs_) {
    if (hs_scan(db.get(), subject.data(), static_cast<unsigned>(subject.size()), 0, s.scratch, OnMatch,
                &target) != HS_SUCCESS) {
      throw std::runtime_error("prefilter scan failed");
    }
  }
}

}  // namespace ivl
