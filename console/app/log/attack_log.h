// The attack log as the console's log page holds it: one record per accepted line of
// "IVLTransDBFile.db", all seven fields kept as the bytes of the file (trimmed), in the order the
// page shows them. The bytes of every loaded file stay in one buffer and a record only points
// into it, so a log of a million lines costs little more than the file itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ivl {

// Between the fields of a line.
inline constexpr std::string_view kLogFieldSeparator = " |<D>| ";
inline constexpr size_t kLogFieldCount = 7;

// The fields in the order a line carries them.
enum class LogField : uint8_t { Server = 0, Port, Time, Ip, Method, Description, Code };

// The table's columns: site, time, address, type, detail, then the two that are never shown,
// port and filter code.
inline constexpr std::array<LogField, kLogFieldCount> kLogColumnFields = {
    LogField::Server,      LogField::Time, LogField::Ip,  LogField::Method,
    LogField::Description, LogField::Port, LogField::Code};
inline constexpr size_t kLogVisibleColumns = 5;

// Why a line was not taken.
enum class LineVerdict : uint8_t {
  Accepted,
  Blank,         // empty once trimmed: skipped without complaint
  TooFewFields,  // fewer than seven fields
  BadAddress,    // the fourth field is no dotted IPv4 address
  BadTime,       // the third field is no "yyyy-mm-dd hh:nn:ss" (or a bare date)
  // No length is refused: a field may be as long as its file (up to 1 TB of log in all).
};

// A line cut into its seven fields (each trimmed) and checked. A line of more than seven fields
// keeps the first seven. A bare ten-character date is accepted; PaddedTime then holds it with
// " 00:00:00", which is what the record keeps.
struct TSplitLine {
  LineVerdict Verdict = LineVerdict::Blank;
  std::array<std::string_view, kLogFieldCount> Fields{};
  std::optional<std::string> PaddedTime;
};
TSplitLine SplitLogLine(std::string_view line);

class TAttackLog {
 public:
  TAttackLog() = default;
  TAttackLog(TAttackLog&&) noexcept = default;
  TAttackLog& operator=(TAttackLog&&) noexcept = default;
  TAttackLog(const TAttackLog&) = delete;
  TAttackLog& operator=(const TAttackLog&) = delete;

  size_t Size() const { return records_.size(); }
  bool Empty() const { return records_.empty(); }
  std::string_view Field(size_t row, LogField field) const;
  std::string_view Column(size_t row, size_t column) const {
    return Field(row, kLogColumnFields[column]);
  }
  std::array<std::string_view, kLogFieldCount> Fields(size_t row) const;

  // Adds a line's record when it is accepted; returns the verdict. Text is copied.
  LineVerdict AppendLine(std::string_view line);

  // Takes the bytes of a file and adds a record for every accepted line, in file order.
  // Progress (0..100) is called now and then; returning false from it stops the parse (the
  // records so far stay). Returns what the parse met.
  struct TParseStats {
    size_t Lines = 0;  // every line, blank ones too
    size_t Accepted = 0;
    size_t Rejected = 0;                      // neither accepted nor blank
    std::optional<size_t> FirstRejectedLine;  // 0-based line number
    LineVerdict FirstRejectedVerdict = LineVerdict::Accepted;
    bool Stopped = false;
  };
  using Progress = std::function<bool(int percent)>;
  TParseStats AppendBytes(std::string&& bytes, const Progress& progress = {});

  // Moves every record of Other after the ones here.
  void Append(TAttackLog&& other);

  void Clear();
  // Removes the given rows (any order, duplicates allowed).
  void RemoveRows(std::span<const size_t> rows);
  // Stable sort by the text of a table column (bytes compared), ascending or descending.
  // Returns the permutation: new row i holds what was old row Result[i].
  std::vector<size_t> SortByColumn(size_t column, bool ascending);

  // Every record as the file carries it: seven fields, each line ending in CR LF.
  std::string ToFileBytes() const;
  // The same bytes, handed to Sink in pieces of about a megabyte.
  void WriteFileBytes(const std::function<void(std::string_view)>& sink) const;

  // Bytes held for the records (buffer and index), for the benchmark.
  size_t MemoryBytes() const;

 private:
  // Where a field's bytes lie: 40 bits of offset, one bit choosing the buffer (file bytes or
  // the texts made here), 23 bits of length. A field of kLongField bytes or more is rare: its
  // length bits are all ones and its offset bits index longFields_, which holds offset and length.
  using FieldRef = uint64_t;
  struct Record {
    std::array<FieldRef, kLogFieldCount> Fields;
  };
  struct LongField {
    size_t Offset;
    size_t Length;
  };
  static constexpr uint64_t kLengthMask = (uint64_t{1} << 23) - 1;
  static constexpr size_t kLongField = kLengthMask;

  void Add(const TSplitLine& split, const char* base, bool inMade);
  FieldRef Ref(size_t offset, size_t length, bool inMade);
  size_t FieldLength(FieldRef ref) const;

  std::string bytes_;  // the files' bytes, one after another
  std::string made_;   // texts that are not in a file (padded times, lines added one by one)
  std::vector<Record> records_;
  std::vector<LongField> longFields_;
};

}  // namespace ivl
