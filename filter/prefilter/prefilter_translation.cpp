#include "filter/prefilter/prefilter_translation.h"

#include <bitset>
#include <cctype>

#include <fmt/format.h>

#include "base/hex_digits.h"

namespace ivl {
namespace {

// Translates the PCRE2 pattern into a Hyperscan expression that matches a superset: every
// byte is written as \xHH (or as itself when alphanumeric), zero-width assertions are dropped,
// classes and class escapes are spelled out as the bytes they take, lazy and possessive
// quantifiers become greedy ones (same language), atomic and named groups plain groups. Anything
// else makes the translation fail.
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

  // After "\x": up to two hex digits, or {hex} up to FF. -1 when not a byte.
  int HexEscape() {
    if (Peek() == '{') {
      size_t end = p_.find('}', pos_);
      if (end == std::string_view::npos || end == pos_ + 1) return -1;
      int value = 0;
      for (size_t i = pos_ + 1; i < end; ++i) {
        const int d = HexDigit(p_[i]);
        if (d < 0) return -1;
        value = value * 16 + d;
        if (value > 0xFF) return -1;
      }
      pos_ = end + 1;
      return value;
    }
    int value = 0;
    for (int n = 0; n < 2 && HexDigit(Peek()) >= 0; ++n) value = value * 16 + HexDigit(p_[pos_++]);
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

  // A class (after "["), written out as the bytes PCRE2 takes for it, in ranges. A negated class
  // is written as the bytes it takes, not negated: the expression is compiled caseless, which
  // would take a letter's other case out of "[^a]" even where the pattern is case-sensitive.
  bool Class() {
    std::bitset<256> members;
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
        if (e == 'd' || e == 'w' || e == 's') {
          members |= ClassEscape(e);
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
        for (int v = previous; v <= upper; ++v) members.set(static_cast<size_t>(v));
        previous = -1;
        continue;
      }
      members.set(static_cast<size_t>(value));
      previous = value;
    }
    if (caseless_) {
      // PCRE2's tables fold the ASCII letters alone.
      for (int v = 'A'; v <= 'Z'; ++v) {
        if (members[static_cast<size_t>(v)] || members[static_cast<size_t>(v + 32)]) {
          members.set(static_cast<size_t>(v));
          members.set(static_cast<size_t>(v + 32));
        }
      }
    }
    if (negated) members.flip();
    if (members.none()) return false;  // matches nothing
    out_ += '[';
    for (size_t v = 0; v < members.size();) {
      if (!members[v]) {
        ++v;
        continue;
      }
      size_t last = v;
      while (last + 1 < members.size() && members[last + 1]) ++last;
      out_ += fmt::format("\\x{:02x}", v);
      if (last > v) out_ += fmt::format("-\\x{:02x}", last);
      v = last + 1;
    }
    out_ += ']';
    return true;
  }

  // The members of \d, \w or \s (PCRE2's tables, without UCP: ASCII alone).
  static std::bitset<256> ClassEscape(char e) {
    std::bitset<256> members;
    const auto range = [&members](int from, int to) {
      for (int v = from; v <= to; ++v) members.set(static_cast<size_t>(v));
    };
    switch (e) {
      case 'd': range('0', '9'); break;
      case 'w':
        range('0', '9');
        range('A', 'Z');
        range('a', 'z');
        members.set('_');
        break;
      default:
        range(0x09, 0x0D);
        members.set(0x20);
        break;
    }
    return members;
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
    return !(Peek() == '*' || Peek() == '+' || Peek() == '?' ||
             (Peek() == '{' && QuantifierLength() != 0));
  }

  // A group after "(": its kind decides what is written. An option it sets holds to its end, and
  // one "(?i)" sets holds to the end of the group around it (PCRE2 carries it into the later
  // alternatives there too).
  bool Group() {
    const bool outer = caseless_;
    bool setsOptions = false;
    const bool written = GroupBody(setsOptions);
    if (!setsOptions) caseless_ = outer;
    return written;
  }

  bool GroupBody(bool& setsOptions) {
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
    // Option settings: (?i) or (?i-m:...). Extended syntax changes how the rest reads. Of the
    // options only caseless changes what a class takes.
    size_t i = pos_;
    bool on = true;
    for (; i < p_.size() && std::string_view("imnsJU-").find(p_[i]) != std::string_view::npos;
         ++i) {
      if (p_[i] == '-') on = false;
      if (p_[i] == 'i') caseless_ = on;
    }
    if (i >= p_.size()) return false;
    if (p_[i] == ')') {
      pos_ = i + 1;
      setsOptions = true;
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
        case '|': out_ += '|'; continue;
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
        case '?': return false;  // nothing to repeat
        case '\\':
          if (!Escape()) return false;
          continue;
        case '{': {
          // "{" is a plain character unless a quantifier could start here; newer PCRE2 versions
          // read more forms ("{,3}", blanks) as quantifiers, so those stay with PCRE2 alone.
          const char next = Peek();
          if (std::isdigit(static_cast<unsigned char>(next)) || next == ',' || next == ' ')
            return false;
          break;
        }
        default: break;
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
      case 'G': return Quantifier(false);
      case 'd': out_ += "[0-9]"; break;
      case 'D': out_ += "[^0-9]"; break;
      case 'w': out_ += "[0-9A-Za-z_]"; break;
      case 'W': out_ += "[^0-9A-Za-z_]"; break;
      case 's': out_ += "[\\x09-\\x0d\\x20]"; break;
      case 'S': out_ += "[^\\x09-\\x0d\\x20]"; break;
      case 'E': return true;  // a lone \E means nothing
      case 'Q': {
        const size_t end = p_.find("\\E", pos_);
        const std::string_view literal =
            p_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_);
        pos_ = end == std::string_view::npos ? p_.size() : end + 2;
        if (literal.empty()) return true;
        for (size_t i = 0; i + 1 < literal.size(); ++i)
          EmitByte(static_cast<unsigned char>(literal[i]));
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
  bool caseless_ = true;  // as PCRE2 reads the pattern here (compiled caseless, TCompiledPattern)
};

}  // namespace

std::optional<std::string> PrefilterExpression(std::string_view pattern) {
  if (pattern.empty()) return std::nullopt;
  return Translator(pattern).Run();
}

}  // namespace ivl
