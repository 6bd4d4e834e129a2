/*
 * Carries the core's lock-aware base object and small free routines. TRTLObject creates a
 * recursive mutex only when asked for thread safety, and TPointerList wraps each operation on its
 * vector in a scoped Guard that calls Lock and Unlock. The free routines stand apart from the
 * classes: ParseIPv4 hands each dotted number to TryStrToInt, FormatThousands hands its text to
 * InsertThousandSeparators, and the stream helpers turn short reads or too few remaining bytes
 * into EReadPastEnd.
 */
#include "core/base/rtl_object.h"

#include <algorithm>
#include <new>

#include "base/ansi_text.h"
#include "base/hex_digits.h"

namespace ivl {

// --- TRTLObject ---

TRTLObject::TRTLObject(bool threadSafe) : threadSafe_(threadSafe) {
  // The mutex exists only when threadSafe_ is set, and Lock and Unlock test the same flag first,
  // so cs_ is never dereferenced while null.
  if (threadSafe_) cs_ = std::make_unique<std::recursive_mutex>();
}

TRTLObject::~TRTLObject() = default;

void TRTLObject::Lock() const {
  if (threadSafe_) cs_->lock();
}

void TRTLObject::Unlock() const {
  if (threadSafe_) cs_->unlock();
}

// --- TPointerList ---

namespace {

// Holds the object's lock for one operation.
class Guard {
 public:
  // Unlocking in the destructor releases the lock even when the guarded operation throws, as Add
  // can.
  explicit Guard(const TRTLObject& object) : object_(object) { object_.Lock(); }
  ~Guard() { object_.Unlock(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  const TRTLObject& object_;
};

}  // namespace

int32_t TPointerList::Count() const {
  Guard guard(*this);
  return static_cast<int32_t>(items_.size());
}

void TPointerList::Add(void* p) {
  Guard guard(*this);
  try {
    items_.push_back(p);  // strong guarantee: Count is unchanged when this throws
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("Out of memory");
  } catch (const std::length_error&) {
    throw EOutOfMemory("Out of memory");
  }
}

void TPointerList::Remove(const void* p) {
  Guard guard(*this);
  const auto it = std::find(items_.begin(), items_.end(), p);
  if (it != items_.end()) items_.erase(it);
}

void* TPointerList::Get(int32_t index) const {
  Guard guard(*this);
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return nullptr;
  return items_[static_cast<size_t>(index)];
}

void TPointerList::Clear() {
  Guard guard(*this);
  items_.clear();
}

// --- Integer conversion ---

bool TryStrToInt(std::string_view text, int32_t& value) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= n) return false;  // no digits at all

  if (hex) {
    uint32_t bits = 0;
    // Whether the hex digits are valid and fit is left to TryHexToUInt32. A minus then negates
    // modulo 2^32, so "-$10" turns 16 into 0xFFFFFFF0, which casts to -16.
    if (!TryHexToUInt32(text.substr(i), bits)) return false;
    // Hexadecimal uses all 32 bits and wraps into the signed range.
    if (negative) bits = 0u - bits;
    value = static_cast<int32_t>(bits);
    return true;
  }
  uint64_t magnitude = 0;
  for (; i < n; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
    // Stopping once the magnitude passes 2^31 keeps the 64-bit accumulator from overflowing on
    // long digit runs, but still admits 2^31 for the negative limit.
    if (magnitude > 0x80000000ull) return false;
  }
  if (negative) {
    value = static_cast<int32_t>(-static_cast<int64_t>(magnitude));
    return true;
  }
  if (magnitude > 0x7FFFFFFFull) return false;
  value = static_cast<int32_t>(magnitude);
  return true;
}

// --- Thousands ---

std::string InsertThousandSeparators(std::string_view text, std::string_view sep) {
  std::string result;
  // Peels three characters off the right while at least four remain, so the head keeps one to
  // three characters and never starts with a separator. For "1234567" the result goes "567", then
  // "234,567", then "1,234,567".
  while (text.size() >= 4) {
    std::string group(text.substr(text.size() - 3));
    if (!result.empty()) {
      group += sep;
      group += result;
    }
    result = std::move(group);
    text.remove_suffix(3);
  }
  if (result.empty()) return std::string(text);
  std::string head(text);
  head += sep;
  head += result;
  return head;
}

std::string FormatThousands(int32_t value, std::string_view sep) {
  return InsertThousandSeparators(std::to_string(value), sep);
}

std::string FormatThousands(int32_t value) { return FormatThousands(value, ","); }

// --- IPv4 ---

bool ParseIPv4(std::string_view text, std::array<uint8_t, 4>& bytes) {
  std::array<uint8_t, 4> parsed{};
  for (size_t part = 0; part < 3; ++part) {
    // The dot must stand at character position 1 to 4, so a number has at most three characters.
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos || dot > 3) return false;
    int32_t number = 0;
    // Each part is a whole TryStrToInt text, so " 1", "$A" and "+3" pass, while "-1" parses but
    // fails the range check.
    if (!TryStrToInt(text.substr(0, dot), number) || number < 0 || number > 255) return false;
    parsed[part] = static_cast<uint8_t>(number);
    text.remove_prefix(dot + 1);
  }
  int32_t number = 0;
  if (!TryStrToInt(text, number) || number < 0 || number > 255) return false;
  parsed[3] = static_cast<uint8_t>(number);
  // The caller's array is only written after all four parts succeed, which leaves it untouched on
  // failure.
  bytes = parsed;
  return true;
}

bool IsIPv4(std::string_view text) {
  std::array<uint8_t, 4> bytes{};
  return ParseIPv4(text, bytes);
}

int64_t IPv4ToInt(std::string_view text) {
  std::array<uint8_t, 4> b{};
  if (!ParseIPv4(text, b)) return -1;
  return (int64_t{b[0]} << 24) | (int64_t{b[1]} << 16) | (int64_t{b[2]} << 8) | int64_t{b[3]};
}

std::string BytesToIPv4(const std::array<uint8_t, 4>& bytes) {
  std::string out;
  out.reserve(15);
  out += std::to_string(bytes[3]);
  out += '.';
  out += std::to_string(bytes[2]);
  out += '.';
  out += std::to_string(bytes[1]);
  out += '.';
  out += std::to_string(bytes[0]);
  return out;
}

std::string IntToIPv4(uint32_t value) {
  const std::array<uint8_t, 4> bytes{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                     static_cast<uint8_t>(value >> 16),
                                     static_cast<uint8_t>(value >> 24)};
  return BytesToIPv4(bytes);
}

// --- Stream helpers ---

void ReadExact(TStream& stream, void* buffer, int32_t count) {
  const int32_t got = stream.Read(buffer, count);
  if (got != count) {
    // Subtracting what did arrive reports the position where the read began; a negative got counts
    // as nothing read.
    throw EReadPastEnd(stream.GetPosition() - std::max(got, 0), count, stream.GetSize());
  }
}

void CheckBytesLeft(TStream& stream, uint32_t count) {
  const int64_t position = stream.GetPosition();
  const int64_t size = stream.GetSize();
  // Widening to 64 bits keeps counts of 2^31 and above large instead of negative. Past the end,
  // size minus position is negative, so even a count of 0 raises.
  if (static_cast<int64_t>(count) > size - position) throw EReadPastEnd(position, count, size);
}

// --- Lists of texts ---

void SplitByChar(char delim, const std::string& s, std::vector<std::string>& list) {
  list.clear();
  std::string_view rest(s);
  // The loop stops as soon as the rest is empty, which is why a trailing delimiter adds no empty
  // piece: ",," yields "" and "" and then stops.
  while (!rest.empty()) {
    const size_t pos = rest.find(delim);
    if (pos == std::string_view::npos) {
      list.emplace_back(rest);
      break;
    }
    list.emplace_back(rest.substr(0, pos));
    rest.remove_prefix(pos + 1);
  }
}

int32_t IndexOfString(std::string_view s, const std::vector<std::string>& list,
                      bool caseInsensitive) {
  for (size_t i = 0; i < list.size(); ++i) {
    const bool equal = caseInsensitive ? AnsiSameText(list[i], s) : list[i] == s;
    if (equal) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace ivl
