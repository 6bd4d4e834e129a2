#include "filter/prefilter/required_literals.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/hex_digits.h"

namespace ivl {
namespace {

// What is known of the texts a piece of an expression matches: either exactly the few texts it
// matches (Exact), or texts one of which each match contains (none known: it may match
// anything).
struct Known {
  bool exact = false;
  std::set<std::string> texts;

  static Known Anything() { return {}; }
  static Known Only(std::set<std::string> texts) { return {true, std::move(texts)}; }
};

// More exact texts than this are kept as required ones: the alternatives multiply.
constexpr size_t kMaxExact = 16;
constexpr size_t kMaxExactLength = 64;
constexpr int kMaxDepth = 100;

// Required texts of K: exact texts required as they are, unless one is empty.
Known Required(const Known& k) {
  if (!k.exact) return k;
  if (k.texts.empty() || k.texts.contains(std::string())) return Known::Anything();
  return {false, k.texts};
}

// How well a set of required texts rules out subjects: longer shortest text first, then fewer.
std::pair<size_t, size_t> Worth(const Known& k) {
  if (k.texts.empty()) return {0, 0};
  size_t shortest = SIZE_MAX;
  for (const std::string& t : k.texts) shortest = std::min(shortest, t.size());
  return {shortest, SIZE_MAX - k.texts.size()};
}

Known Better(Known a, Known b) { return Worth(b) > Worth(a) ? b : a; }

// Every text of A followed by every text of B, or nothing when there would be too many.
std::optional<Known> Product(const Known& a, const Known& b) {
  if (a.texts.size() * b.texts.size() > kMaxExact) return std::nullopt;
  std::set<std::string> texts;
  for (const std::string& x : a.texts) {
    for (const std::string& y : b.texts) {
      if (x.size() + y.size() > kMaxExactLength) return std::nullopt;
      texts.insert(x + y);
    }
  }
  return Known::Only(std::move(texts));
}

// A concatenation, piece by piece: runs of exact pieces are multiplied out; the best required
// set of any piece or run stands for the whole, which is exact only when every piece is and the
// texts never grew too many.
class Concatenation {
 public:
  void Add(const Known& piece) {
    if (piece.exact && inRun_ && piece.texts.size() == 1 && run_.texts.size() == 1 &&
        run_.texts.begin()->size() + piece.texts.begin()->size() <= kMaxExactLength) {
      // One text after one text, the run of a literal: grown in place, byte by byte.
      auto node = run_.texts.extract(run_.texts.begin());
      node.value() += *piece.texts.begin();
      run_.texts.insert(std::move(node));
      return;
    }
    if (piece.exact && inRun_) {
      if (std::optional<Known> joined = Product(run_, piece)) {
        run_ = std::move(*joined);
        return;
      }
    }
    exact_ = false;
    if (inRun_) best_ = Better(best_, Required(run_));
    inRun_ = piece.exact;
    if (piece.exact) {
      run_ = piece;
    } else {
      best_ = Better(best_, piece);
    }
  }
  Known Result() const {
    if (exact_) return run_;
    return inRun_ ? Better(best_, Required(run_)) : best_;
  }

 private:
  Known run_ = Known::Only({std::string()});  // the exact pieces since the last other one
  bool inRun_ = true;
  Known best_;
  bool exact_ = true;
};

class Parser {
 public:
  explicit Parser(std::string_view e) : e_(e) {}

  std::optional<Known> Run() {
    std::optional<Known> k = Alternation(0);
    if (!k || pos_ != e_.size()) return std::nullopt;
    return k;
  }

 private:
  bool AtEnd() const { return pos_ >= e_.size(); }
  char Peek() const { return pos_ < e_.size() ? e_[pos_] : '\0'; }

  std::optional<Known> Alternation(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    std::optional<Known> all;
    for (;;) {
      std::optional<Known> branch = Sequence(depth);
      if (!branch) return std::nullopt;
      all = all ? Union(*all, *branch) : *branch;
      if (Peek() != '|') return all;
      ++pos_;
    }
  }

  static Known Union(const Known& a, const Known& b) {
    if (a.exact && b.exact && a.texts.size() + b.texts.size() <= kMaxExact) {
      std::set<std::string> texts = a.texts;
      texts.insert(b.texts.begin(), b.texts.end());
      return Known::Only(std::move(texts));
    }
    const Known ra = Required(a), rb = Required(b);
    if (ra.texts.empty() || rb.texts.empty()) return Known::Anything();
    Known both = ra;
    both.texts.insert(rb.texts.begin(), rb.texts.end());
    return both;
  }

  std::optional<Known> Sequence(int depth) {
    Concatenation all;
    while (!AtEnd() && Peek() != '|' && Peek() != ')') {
      std::optional<Known> atom = Atom(depth);
      if (!atom) return std::nullopt;
      std::optional<Known> piece = Quantified(*atom);
      if (!piece) return std::nullopt;
      all.Add(*piece);
    }
    return all.Result();
  }

  std::optional<Known> Atom(int depth) {
    const char c = e_[pos_++];
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) return Byte(c);
    switch (c) {
      case '\\': {
        const int byte = HexEscapeByte(e_.substr(pos_ - 1));
        if (byte < 0) return std::nullopt;
        pos_ += 3;
        return Byte(static_cast<char>(byte));
      }
      case '.': return Known::Anything();
      case '[': {
        // Members are bytes as \xHH, letters, digits, "-" and "_": the first "]" closes it.
        const size_t end = e_.find(']', pos_);
        if (end == std::string_view::npos) return std::nullopt;
        pos_ = end + 1;
        return Known::Anything();
      }
      case '(': {
        if (e_.substr(pos_, 2) == "?:") pos_ += 2;
        std::optional<Known> inner = Alternation(depth + 1);
        if (!inner || Peek() != ')') return std::nullopt;
        ++pos_;
        return inner;
      }
      default: return std::nullopt;
    }
  }

  static Known Byte(char c) {
    return Known::Only(
        {std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(c))))});
  }

  // The atom with the quantifier that follows it, if any.
  std::optional<Known> Quantified(const Known& atom) {
    size_t min = 1, max = 1;
    const char c = Peek();
    if (c == '*' || c == '+' || c == '?') {
      ++pos_;
      min = c == '+' ? 1 : 0;
      max = c == '?' ? 1 : SIZE_MAX;
    } else if (c == '{') {
      const size_t end = e_.find('}', pos_);
      if (end == std::string_view::npos) return std::nullopt;
      const std::string_view body = e_.substr(pos_ + 1, end - pos_ - 1);
      pos_ = end + 1;
      const size_t comma = body.find(',');
      if (!Number(body.substr(0, comma), min)) return std::nullopt;
      if (comma == std::string_view::npos) {
        max = min;
      } else if (comma + 1 == body.size()) {
        max = SIZE_MAX;
      } else if (!Number(body.substr(comma + 1), max)) {
        return std::nullopt;
      }
    } else {
      return atom;
    }
    if (max == 0) return Known::Only({std::string()});
    if (min == 0) {
      if (max == 1 && atom.exact) {
        Known k = atom;
        k.texts.insert(std::string());
        return k;
      }
      return Known::Anything();
    }
    if (min == max && atom.exact && min <= 4) {
      Known k = atom;
      for (size_t i = 1; i < min; ++i) {
        std::optional<Known> longer = Product(k, atom);
        if (!longer) return Required(atom);
        k = std::move(*longer);
      }
      return k;
    }
    return Required(atom);  // one or more: at least one match of the atom
  }

  static bool Number(std::string_view digits, size_t& value) {
    if (digits.empty() || digits.size() > 6) return false;
    value = 0;
    for (const char d : digits) {
      if (d < '0' || d > '9') return false;
      value = value * 10 + static_cast<size_t>(d - '0');
    }
    return true;
  }

  std::string_view e_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<std::vector<std::string>> RequiredLiterals(std::string_view expression) {
  const std::optional<Known> known = Parser(expression).Run();
  if (!known) return std::nullopt;
  const Known required = Required(*known);
  if (required.texts.empty() || required.texts.size() > kMaxRequiredLiterals) return std::nullopt;
  for (const std::string& t : required.texts) {
    if (t.size() < kMinRequiredLiteral) return std::nullopt;
  }
  return std::vector<std::string>(required.texts.begin(), required.texts.end());
}

std::string LiteralExpression(std::string_view literal) {
  std::string out;
  for (const char c : literal) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      out += c;
    } else {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

}  // namespace ivl
