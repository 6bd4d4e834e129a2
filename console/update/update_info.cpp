/*
 * Reads and writes the update history in its fixed binary layout, building each integer and
 * date-time from single bytes, least significant first, so the host's byte order does not matter.
 * LoadFromStream empties the records, then reads the header and the records in file order.
 * SaveToStream writes the same fields in the same order, so data read and written back comes out
 * byte for byte the same. The file methods only open the file and pass it on.
 */
#include "console/update/update_info.h"

#include <bit>
#include <cstring>
#include <limits>

#include "base/exceptions.h"

namespace ivl {

namespace {

[[noreturn]] void ReadFailed() { throw EStreamError(kReadErrorText); }

// Exactly Count bytes or the stream error; never a short read passed on.
void ReadExactBytes(TStream& stream, void* buffer, int32_t count) {
  // A negative count is refused before the stream is asked for anything.
  if (count < 0 || stream.Read(buffer, count) != count) ReadFailed();
}

int32_t ReadInt32(TStream& stream) {
  uint8_t bytes[4];
  ReadExactBytes(stream, bytes, 4);
  const uint32_t value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                         static_cast<uint32_t>(bytes[2]) << 16 |
                         static_cast<uint32_t>(bytes[3]) << 24;
  return static_cast<int32_t>(value);
}

TDateTime ReadDateTime(TStream& stream) {
  uint8_t bytes[8];
  ReadExactBytes(stream, bytes, 8);
  uint64_t bits = 0;
  // Walks from the last byte down so that byte 0 ends up as the lowest eight bits; the 64 bits
  // then become the double unchanged, whatever value they hold.
  for (int i = 7; i >= 0; --i) bits = bits << 8 | bytes[i];
  return TDateTime(std::bit_cast<double>(bits));
}

// A length-prefixed text; the length is checked against what is left before anything is reserved.
std::string ReadText(TStream& stream) {
  const int32_t length = ReadInt32(stream);
  if (length < 0) ReadFailed();
  // Comparing in 64 bits against the bytes still unread makes a length such as 0x7fffffff fail at
  // once instead of allocating that much.
  const int64_t left = stream.GetSize() - stream.GetPosition();
  if (length > left) ReadFailed();
  std::string text(static_cast<size_t>(length), '\0');
  ReadExactBytes(stream, text.data(), length);
  return text;
}

void WriteInt32(TStream& stream, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  const uint8_t bytes[4] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                            static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
  stream.WriteBuffer(bytes, 4);
}

void WriteDateTime(TStream& stream, TDateTime value) {
  auto bits = std::bit_cast<uint64_t>(value.Value());
  uint8_t bytes[8];
  for (auto& byte : bytes) {
    byte = static_cast<uint8_t>(bits);
    bits >>= 8;
  }
  stream.WriteBuffer(bytes, 8);
}

void WriteText(TStream& stream, const std::string& text) {
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw EWriteError("Stream write error");
  WriteInt32(stream, static_cast<int32_t>(text.size()));
  stream.WriteBuffer(text);
}

}  // namespace

TUpdateRecord* TUpdateRecords::Get(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

// Each record sits in its own heap allocation, so the returned reference stays valid when the
// vector grows.
TUpdateRecord& TUpdateRecords::Add() {
  items_.push_back(std::make_unique<TUpdateRecord>());
  return *items_.back();
}

void TUpdateInfo::LoadFromStream(TStream& stream) {
  ClearRecords();
  Version = ReadText(stream);
  LastDate = ReadDateTime(stream);
  LastTime = ReadDateTime(stream);
  const int32_t count = ReadInt32(stream);
  // Each record is added before its fields are read, so a failure midway leaves it in the list
  // with the fields read so far. A zero or negative count reads no records.
  for (int32_t i = 0; i < count; ++i) {
    TUpdateRecord& record = AddRecord();
    record.Date = ReadDateTime(stream);
    record.Time = ReadDateTime(stream);
    record.FileVer = ReadText(stream);
    record.FileName = ReadText(stream);
  }
}

void TUpdateInfo::SaveToStream(TStream& stream) const {
  WriteText(stream, Version);
  WriteDateTime(stream, LastDate);
  WriteDateTime(stream, LastTime);
  WriteInt32(stream, records_.Count());
  for (int32_t i = 0; i < records_.Count(); ++i) {
    const TUpdateRecord& record = *records_.Get(i);
    WriteDateTime(stream, record.Date);
    WriteDateTime(stream, record.Time);
    WriteText(stream, record.FileVer);
    WriteText(stream, record.FileName);
  }
}

void TUpdateInfo::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareExclusive);
  LoadFromStream(file);
}

void TUpdateInfo::SaveToFile(const std::string& fileName) const {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

}  // namespace ivl
