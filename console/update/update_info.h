// The update history "RAZUpdateInfo.dat": what past updates installed. The outside updater writes
// the file; the console reads it and, when the user clears the history, rewrites it without
// records.
//
// Layout (no header, no padding; integers signed 32-bit little-endian; date-times IEEE doubles,
// little-endian, days since 1899-12-30; texts raw bytes without terminator):
//   int32 V, V bytes Version, double LastDate, double LastTime, int32 count, then per record:
//   double Date, double Time, int32 F, F bytes FileVer, int32 N, N bytes FileName.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/date_time.h"
#include "core/base/stream.h"

namespace ivl {

inline constexpr const char* kUpdateInfoFileName = "RAZUpdateInfo.dat";

// One file installed by an update. Only the date part of Date and the time part of Time count.
class TUpdateRecord {
 public:
  std::string FileName;
  std::string FileVer;
  TDateTime Date;
  TDateTime Time;

  void SetFileName(std::string_view value) { FileName = value; }
  void SetFileVer(std::string_view value) { FileVer = value; }
  void SetDate(TDateTime value) { Date = value; }
  void SetTime(TDateTime value) { Time = value; }
};

// The records in file order; owns them.
class TUpdateRecords {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TUpdateRecord* Get(int32_t index) const;  // null out of range
  TUpdateRecord& Add();
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TUpdateRecord>> items_;
};

// The whole history.
class TUpdateInfo {
 public:
  std::string Version;  // kept and written back; shown nowhere
  TDateTime LastDate;   // day of the last update
  TDateTime LastTime;   // time of day of the last update

  void SetVersion(std::string_view value) { Version = value; }
  void SetLastDate(TDateTime value) { LastDate = value; }
  void SetLastTime(TDateTime value) { LastTime = value; }

  const TUpdateRecords& Records() const { return records_; }

  void ClearRecords() { records_.Clear(); }
  TUpdateRecord& AddRecord() { return records_.Add(); }
  TUpdateRecord* GetRecord(int32_t index) const { return records_.Get(index); }
  TUpdateRecord* LastRecord() const { return records_.Get(records_.Count() - 1); }

  // Reading raises EStreamError "Error read from stream" when the data ends inside a field or a
  // length is negative or longer than what is left; the records read so far stay.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  // Opened without sharing; EFOpenError / EFCreateError when the file cannot be opened / created.
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;

 private:
  TUpdateRecords records_;
};

}  // namespace ivl
