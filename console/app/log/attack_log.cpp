/*
 * Splits attack-log lines into seven trimmed fields and keeps each record as seven packed
 * references into one of two buffers: bytes_ for loaded file bytes, made_ for texts built here.
 * AppendBytes scans a whole file line by line through SplitLogLine and Add. AppendLine copies a
 * single line into made_ before splitting it. Append merges another log by shifting its references
 * by the buffer sizes already held, while RemoveRows and SortByColumn move only the references.
 * ToFileBytes and WriteFileBytes rebuild file text from the references.
 */
#include "console/app/log/attack_log.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "base/ansi_text.h"
#include "core/base/date_time.h"
#include "core/base/rtl_object.h"

namespace ivl {

namespace {

// The first " |<D>| " in Text, or npos. Scans for the rare '|' rather than the common blank.
size_t FindSeparator(std::string_view text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* at = begin + 1;  // a separator's '|' is never its first byte
  while (at < end) {
    const void* bar = std::memchr(at, '|', static_cast<size_t>(end - at));
    if (!bar) return std::string_view::npos;
    const char* p = static_cast<const char*>(bar);
    // A match needs the blank before the bar and six bytes from the bar on; for "a |<D>| b" the
    // bar is at 2 and 1 is returned.
    if (end - p >= 6 && p[-1] == ' ' && std::memcmp(p, "|<D>| ", 6) == 0)
      return static_cast<size_t>(p - 1 - begin);
    at = p + 1;
  }
  return std::string_view::npos;
}

// Up to three decimal digits per number, four numbers: the common form, decided without the
// general conversion. Anything else goes to IsIPv4, which also takes other number forms.
bool PlainIPv4(std::string_view text) {
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
    unsigned value = 0;
    size_t digits = 0;
    // At most three digits are read, so "1234.0.0.0" stops after 123, finds '4' where a dot must
    // be, and is left to IsIPv4.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
      ++digits;
    }
    // A part with no digits, or one above 255 such as 256, fails here.
    if (digits == 0 || value > 255) return false;
  }
  // Any text after the fourth number fails.
  return i == text.size();
}

// The quick check answers the common form; IsIPv4 is asked only when it fails.
bool CheckAddress(std::string_view text) { return PlainIPv4(text) || IsIPv4(text); }

// A time is valid exactly when Parse yields a value.
bool CheckTime(std::string_view text) { return TDateTime::Parse(text).has_value(); }

// The first CR or LF from Begin on, or End: one pass over the bytes, eight at a time, so a file
// whose lines end in a lone CR costs no more than one with CR LF.
const char* FindLineEnd(const char* begin, const char* end) {
  const char* at = begin;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    while (end - at >= 8) {
      uint64_t word;
      std::memcpy(&word, at, sizeof word);
      // XOR turns every LF or CR byte into zero, so finding either comes down to finding a zero
      // byte.
      const uint64_t lf = word ^ (kOnes * '\n');
      const uint64_t cr = word ^ (kOnes * '\r');
      // A byte's high bit is set where the byte is zero; bits above the first such byte may be
      // set falsely, so only the lowest set bit is taken.
      const uint64_t hits = (((lf - kOnes) & ~lf) | ((cr - kOnes) & ~cr)) & kHighs;
      // On a little-endian load the first byte in memory is the lowest, so the trailing zeros
      // divided by eight give its index: an LF at byte 3 sets bit 31, and 31/8 is 3.
      if (hits != 0) return at + std::countr_zero(hits) / 8;
      at += 8;
    }
  }
  while (at < end && *at != '\n' && *at != '\r') ++at;
  return at;
}

}  // namespace

TSplitLine SplitLogLine(std::string_view line) {
  TSplitLine split;
  // A blank line keeps the default verdict Blank.
  if (Trim(line).empty()) return split;
  std::string_view work = line;
  // Each of the first six fields must end at a separator; the seventh takes the rest, or stops at
  // an eighth separator and drops what follows. A line of six fields has five separators, so the
  // search fails at i=5 and gives TooFewFields.
  for (size_t i = 0; i < kLogFieldCount; ++i) {
    const size_t at = FindSeparator(work);
    if (at == std::string_view::npos) {
      if (i + 1 < kLogFieldCount) {
        split.Verdict = LineVerdict::TooFewFields;
        return split;
      }
      split.Fields[i] = Trim(work);
    } else {
      split.Fields[i] = Trim(work.substr(0, at));
      work.remove_prefix(at + kLogFieldSeparator.size());
    }
  }
  if (!CheckAddress(split.Fields[static_cast<size_t>(LogField::Ip)])) {
    split.Verdict = LineVerdict::BadAddress;
    return split;
  }
  const std::string_view time = split.Fields[static_cast<size_t>(LogField::Time)];
  // A ten-character time is taken as a bare date; the padded copy is checked, while Fields still
  // points at the bare text until Add replaces it.
  if (time.size() == 10) {
    split.PaddedTime = std::string(time) + " 00:00:00";
    if (!CheckTime(*split.PaddedTime)) {
      split.Verdict = LineVerdict::BadTime;
      return split;
    }
  } else if (!CheckTime(time)) {
    split.Verdict = LineVerdict::BadTime;
    return split;
  }
  split.Verdict = LineVerdict::Accepted;
  return split;
}

// Packs the offset above bit 24, the buffer choice at bit 23 and the length below. A length of
// kLongField or more is stored in longFields_, and its index takes the offset bits. Offsets fit
// the 40 bits only because the appending methods refuse buffers of 2^40 bytes or more.
TAttackLog::FieldRef TAttackLog::Ref(size_t offset, size_t length, bool inMade) {
  const uint64_t made = static_cast<uint64_t>(inMade ? 1 : 0) << 23;
  if (length >= kLongField) {
    longFields_.push_back({offset, length});
    return (static_cast<uint64_t>(longFields_.size() - 1) << 24) | made | kLengthMask;
  }
  return (static_cast<uint64_t>(offset) << 24) | made | static_cast<uint64_t>(length);
}

size_t TAttackLog::FieldLength(FieldRef ref) const {
  const size_t length = static_cast<size_t>(ref & kLengthMask);
  // The all-ones length marks a long field, whose real length is in longFields_.
  return length == kLongField ? longFields_[static_cast<size_t>(ref >> 24)].Length : length;
}

std::string_view TAttackLog::Field(size_t row, LogField field) const {
  const FieldRef ref = records_[row].Fields[static_cast<size_t>(field)];
  size_t offset = static_cast<size_t>(ref >> 24);
  size_t length = static_cast<size_t>(ref & kLengthMask);
  if (length == kLongField) {
    const LongField& longField = longFields_[offset];
    offset = longField.Offset;
    length = longField.Length;
  }
  // Bit 23 chooses made_ over bytes_.
  const std::string& buffer = (ref >> 23) & 1 ? made_ : bytes_;
  return std::string_view(buffer).substr(offset, length);
}

std::array<std::string_view, kLogFieldCount> TAttackLog::Fields(size_t row) const {
  std::array<std::string_view, kLogFieldCount> fields;
  for (size_t i = 0; i < kLogFieldCount; ++i) fields[i] = Field(row, static_cast<LogField>(i));
  return fields;
}

void TAttackLog::Add(const TSplitLine& split, const char* base, bool inMade) {
  Record record{};
  for (size_t i = 0; i < kLogFieldCount; ++i) {
    const std::string_view field = split.Fields[i];
    // Offsets count from Base, which must be the start of the buffer that inMade names.
    record.Fields[i] = Ref(static_cast<size_t>(field.data() - base), field.size(), inMade);
  }
  // Offsets first: the padded time may move made_.
  if (split.PaddedTime) {
    // For a bare date, the time reference is replaced by one to the padded copy appended to made_.
    record.Fields[static_cast<size_t>(LogField::Time)] =
        Ref(made_.size(), split.PaddedTime->size(), true);
    made_ += *split.PaddedTime;
  }
  records_.push_back(record);
}

LineVerdict TAttackLog::AppendLine(std::string_view line) {
  const size_t start = made_.size();
  // The line is copied before splitting, so the field views point into made_ and their offsets
  // from its start are valid.
  made_ += line;
  if (made_.size() >> 40) {
    // Cutting back to start leaves no trace of the refused line.
    made_.resize(start);
    throw std::length_error("attack log too large");
  }
  const TSplitLine split = SplitLogLine(std::string_view(made_).substr(start));
  if (split.Verdict != LineVerdict::Accepted) {
    made_.resize(start);
    return split.Verdict;
  }
  Add(split, made_.data(), true);
  return LineVerdict::Accepted;
}

TAttackLog::TParseStats TAttackLog::AppendBytes(std::string&& bytes, const Progress& progress) {
  TParseStats stats;
  size_t start = 0;
  // The first file is moved in without a copy; later ones are appended and the caller's string is
  // emptied.
  if (bytes_.empty()) {
    bytes_ = std::move(bytes);
  } else {
    start = bytes_.size();
    bytes_ += bytes;
    bytes = std::string();
  }
  // Offsets must fit the 40 bits of a FieldRef.
  if (bytes_.size() >> 40) throw std::length_error("attack log too large");
  const char* const base = bytes_.data();
  const size_t end = bytes_.size();
  const size_t total = end - start;
  constexpr size_t kProgressEvery = 1 << 15;
  // One record per 128 bytes is only a reservation; the vector grows past it as needed.
  records_.reserve(records_.size() + total / 128);
  size_t at = start;
  while (at < end) {
    // Progress is asked every 32768 lines, never before the first line; the percentage counts the
    // bytes of this call consumed. Once it returns false, the rest of the bytes stay in bytes_
    // unparsed.
    if (progress && stats.Lines % kProgressEvery == 0 && stats.Lines > 0) {
      const int percent = static_cast<int>((at - start) * 100 / total);
      if (!progress(percent)) {
        stats.Stopped = true;
        break;
      }
    }
    const char* const lineBegin = base + at;
    // A CR alone also ends a line.
    const char* lineEnd = FindLineEnd(lineBegin, base + end);
    std::string_view line(lineBegin, static_cast<size_t>(lineEnd - lineBegin));
    // The next line starts after the end byte, and CR followed by LF counts as one end: "a\r\nb"
    // gives two lines, "a\r\rb" three with a blank middle one. A last line without an end sets at
    // past end; a final LF adds no empty line.
    at = static_cast<size_t>(lineEnd - base) + 1;
    if (lineEnd < base + end && *lineEnd == '\r' && at < end && base[at] == '\n') ++at;
    const size_t lineNo = stats.Lines++;

    const TSplitLine split = SplitLogLine(line);
    const LineVerdict verdict = split.Verdict;
    if (verdict == LineVerdict::Accepted) {
      Add(split, base, false);
      ++stats.Accepted;
    } else if (verdict != LineVerdict::Blank) {
      ++stats.Rejected;
      if (!stats.FirstRejectedLine) {
        stats.FirstRejectedLine = lineNo;
        stats.FirstRejectedVerdict = verdict;
      }
    }
  }
  // 100 is reported only for a parse that ran to the end.
  if (progress && !stats.Stopped) progress(100);
  return stats;
}

void TAttackLog::Append(TAttackLog&& other) {
  // An empty log takes Other over whole.
  if (records_.empty() && bytes_.empty() && made_.empty()) {
    *this = std::move(other);
    return;
  }
  const size_t bytesShift = bytes_.size();
  const size_t madeShift = made_.size();
  const size_t longShift = longFields_.size();
  // This is checked before anything changes, so a throw leaves both logs as they were.
  if ((bytesShift + other.bytes_.size()) >> 40 || (madeShift + other.made_.size()) >> 40 ||
      (longShift + other.longFields_.size()) >> 40)
    throw std::length_error("attack log too large");
  bytes_ += other.bytes_;
  made_ += other.made_;
  records_.reserve(records_.size() + other.records_.size());
  for (Record record : other.records_) {
    for (FieldRef& ref : record.Fields) {
      const bool inMade = (ref >> 23) & 1;
      const bool isLong = (ref & kLengthMask) == kLongField;
      if (isLong) {
        // A long field is copied to a new entry with its offset shifted and its index replaced;
        // the low 24 bits, buffer choice and length, stay.
        LongField moved = other.longFields_[static_cast<size_t>(ref >> 24)];
        moved.Offset += inMade ? madeShift : bytesShift;
        longFields_.push_back(moved);
        ref = (static_cast<uint64_t>(longFields_.size() - 1) << 24) |
              (ref & ((uint64_t{1} << 24) - 1));
      } else {
        // Adding the shift above bit 24 moves the offset and leaves the buffer bit and length
        // untouched.
        ref += static_cast<uint64_t>(inMade ? madeShift : bytesShift) << 24;
      }
    }
    records_.push_back(record);
  }
  other.Clear();
}

void TAttackLog::Clear() {
  // Assigning empty objects frees their memory, which clear() would keep.
  bytes_ = std::string();
  made_ = std::string();
  records_ = std::vector<Record>();
  longFields_ = std::vector<LongField>();
}

void TAttackLog::RemoveRows(std::span<const size_t> rows) {
  std::vector<bool> gone(records_.size(), false);
  for (const size_t row : rows)
    if (row < gone.size()) gone[row] = true;
  size_t kept = 0;
  for (size_t i = 0; i < records_.size(); ++i)
    if (!gone[i]) records_[kept++] = records_[i];
  records_.resize(kept);
  if (records_.empty()) Clear();
}

std::vector<size_t> TAttackLog::SortByColumn(size_t column, bool ascending) {
  // at() throws std::out_of_range for a column past the seventh.
  const LogField field = kLogColumnFields.at(column);
  // The texts' first eight bytes, in one array beside the rows, decide most comparisons
  // without reaching into the log's bytes; the rows move as numbers, never their fields.
  struct Key {
    uint64_t Prefix;
    std::string_view Text;
    size_t Row;
  };
  std::vector<Key> keys(records_.size());
  for (size_t row = 0; row < keys.size(); ++row) {
    const std::string_view text = Field(row, field);
    uint64_t prefix = 0;
    // Packing the first eight bytes high byte first, with zeros after a short text, makes prefix
    // order agree with byte order. Only equal prefixes reach the full text: "ab" and "ab" followed
    // by a zero byte tie on prefix, and the shorter sorts first.
    for (size_t i = 0; i < 8; ++i)
      prefix = (prefix << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
    keys[row] = {prefix, text, row};
  }
  // Bytes compared as unsigned, as std::string_view does.
  const auto less = [](const Key& a, const Key& b) {
    if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
    return a.Text < b.Text;
  };
  // Descending swaps the arguments, so equal rows keep their old order in both directions.
  if (ascending)
    std::stable_sort(keys.begin(), keys.end(), less);
  else
    std::stable_sort(keys.begin(), keys.end(),
                     [&](const Key& a, const Key& b) { return less(b, a); });
  std::vector<size_t> order(keys.size());
  std::vector<Record> sorted;
  sorted.reserve(records_.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    order[i] = keys[i].Row;
    sorted.push_back(records_[keys[i].Row]);
  }
  records_ = std::move(sorted);
  return order;
}

std::string TAttackLog::ToFileBytes() const {
  size_t size = 0;
  for (size_t row = 0; row < records_.size(); ++row) {
    // Per row, six separators of seven bytes plus CR LF make 44 bytes, added to the field lengths;
    // this gives the exact size for one allocation.
    size += kLogFieldSeparator.size() * (kLogFieldCount - 1) + 2;
    for (const FieldRef ref : records_[row].Fields) size += FieldLength(ref);
  }
  std::string bytes;
  bytes.reserve(size);
  for (size_t row = 0; row < records_.size(); ++row) {
    for (size_t i = 0; i < kLogFieldCount; ++i) {
      if (i > 0) bytes += kLogFieldSeparator;
      bytes += Field(row, static_cast<LogField>(i));
    }
    bytes += "\r\n";
  }
  return bytes;
}

void TAttackLog::WriteFileBytes(const std::function<void(std::string_view)>& sink) const {
  // A piece is sent once a finished row brings it to 1 MiB or more.
  constexpr size_t kPiece = 1 << 20;
  std::string piece;
  piece.reserve(kPiece + 4096);
  for (size_t row = 0; row < records_.size(); ++row) {
    for (size_t i = 0; i < kLogFieldCount; ++i) {
      if (i > 0) piece += kLogFieldSeparator;
      const std::string_view field = Field(row, static_cast<LogField>(i));
      // A field of 1 MiB or more goes to Sink by itself, after whatever is pending, to keep the
      // bytes in order.
      if (field.size() >= kPiece) {
        // A long field goes out as it lies, not copied.
        if (!piece.empty()) sink(piece);
        piece.clear();
        sink(field);
        continue;
      }
      piece += field;
    }
    piece += "\r\n";
    if (piece.size() >= kPiece) {
      sink(piece);
      piece.clear();
    }
  }
  if (!piece.empty()) sink(piece);
}

size_t TAttackLog::MemoryBytes() const {
  // Capacities are counted rather than sizes, so reserved but unused room is included.
  return bytes_.capacity() + made_.capacity() + records_.capacity() * sizeof(Record) +
         longFields_.capacity() * sizeof(LongField);
}

}  // namespace ivl
