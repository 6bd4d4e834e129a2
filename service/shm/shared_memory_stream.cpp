/*
 * Provides a fixed-capacity byte stream over a named shared memory segment, created or opened
 * together with a named mutex. The segment starts with a header of 32-bit little-endian fields:
 * size, position and capacity. The data area follows the header. Every holder shares the size and
 * the position. Read, Write, Seek and the size calls take no lock themselves. BeginAccess and
 * EndAccess wrap the mutex so that holders can serialize around them.
 */
#include "service/shm/shared_memory_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "core/diag/debug_trace.h"
#include "base/last_error.h"

namespace ivl {

namespace {

constexpr size_t kSizeOffset = 0;
constexpr size_t kPositionOffset = 4;
constexpr size_t kCapacityOffset = 8;

// memcpy avoids an unaligned load, and the swap on big-endian hosts keeps the shared header
// little-endian on every host.
int32_t Load32(const uint8_t* at) {
  uint32_t value = 0;
  std::memcpy(&value, at, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
  return static_cast<int32_t>(value);
}

void Store32(uint8_t* at, int32_t value) {
  auto raw = static_cast<uint32_t>(value);
  if constexpr (std::endian::native == std::endian::big) raw = __builtin_bswap32(raw);
  std::memcpy(at, &raw, sizeof raw);
}

// 32-bit arithmetic that wraps like the header's fields do.
int32_t Wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

}  // namespace

std::string MapStreamMutexName(const std::string& segmentName) { return fmt::format("{}-Mutex", segmentName); }

TSharedMemoryStream::TSharedMemoryStream(std::string name, int32_t capacity)
    : name_(std::move(name)), capacity_(capacity) {
  state_ = stNone;
  Open();
}

TSharedMemoryStream::~TSharedMemoryStream() {
  mutex_.reset();
  map_.reset();
}

void TSharedMemoryStream::Open() {
  state_ = stCreated;
  // A negative capacity is rejected before it is cast to size_t, where it would become a huge
  // mapping size.
  if (capacity_ < 0) throw EMapStreamCreate(kUnableToMapText);
  // The creator's header is written before any other holder can open the segment: a writer
  // that saw capacity 0, or a header reset over its record, would lose that record.
  const int32_t capacity = capacity_;
  map_ = FileMapping::Create(name_, static_cast<size_t>(capacity_) + kMapStreamHeaderSize,
                             [capacity](uint8_t* header, size_t) {
                               Store32(header + kCapacityOffset, capacity);
                               Store32(header + kSizeOffset, 0);
                               Store32(header + kPositionOffset, 0);
                             });
  if (!map_) {
    const uint32_t error = GetLastError();
    // An existing segment we may not open reports why; anything else is a failed mapping.
    if (error == ERROR_ACCESS_DENIED) throw EMapStreamCreate(SysErrorMessageText(error));
    throw EMapStreamCreate(kUnableToMapText);
  }
  // A segment that already existed but is smaller than the header cannot hold the three fields.
  if (map_->Size() < static_cast<size_t>(kMapStreamHeaderSize)) {
    map_.reset();
    throw EMapStreamCreate(kUnableToMapText);
  }
  header_ = map_->Data();
  memory_ = header_ + kMapStreamHeaderSize;
  // state_ stays stCreated only when this holder made the segment.
  if (map_->Existed()) state_ = stOpened;
  // Leaves the last error at 183 exactly when the mutex (and so the pair) already existed.
  mutex_ = std::make_unique<TMutex>(MapStreamMutexName(name_));
}

int32_t TSharedMemoryStream::HeaderSize() const { return Load32(header_ + kSizeOffset); }
int32_t TSharedMemoryStream::HeaderPosition() const { return Load32(header_ + kPositionOffset); }
int32_t TSharedMemoryStream::HeaderCapacity() const { return Load32(header_ + kCapacityOffset); }
void TSharedMemoryStream::SetHeaderSize(int32_t value) { Store32(header_ + kSizeOffset, value); }
void TSharedMemoryStream::SetHeaderPosition(int32_t value) { Store32(header_ + kPositionOffset, value); }

int32_t TSharedMemoryStream::DataCapacity() const {
  // The header is writable by every holder; never trust it past the mapped view.
  const auto viewCapacity = static_cast<int64_t>(map_->Size()) - kMapStreamHeaderSize;
  // For example, a header claiming 1000 with only 512 mapped data bytes gives 512, and a negative
  // header value gives 0.
  return static_cast<int32_t>(std::clamp<int64_t>(HeaderCapacity(), 0, viewCapacity));
}

uint8_t TSharedMemoryStream::BeginAccess() { return mutex_->WaitForever(); }
uint8_t TSharedMemoryStream::BeginAccess(uint32_t timeoutMs) { return mutex_->Wait(timeoutMs); }
bool TSharedMemoryStream::EndAccess() { return mutex_->Release(); }

int32_t TSharedMemoryStream::Write(const void* buffer, int32_t count) {
  const int32_t position = HeaderPosition();
  if (position < 0 || count < 0) return 0;
  const int64_t end = static_cast<int64_t>(position) + count;
  // For example, position 10, count 6 and data capacity 12 give end 16, which exceeds 12, so
  // nothing is copied and the position stays 10.
  if (end <= 0) return 0;
  // All or nothing: a record that does not fit is dropped whole.
  if (end > DataCapacity()) return 0;
  // Size only grows; a write inside the existing data leaves it unchanged.
  if (end > HeaderSize()) SetHeaderSize(static_cast<int32_t>(end));
  std::memcpy(memory_ + position, buffer, static_cast<size_t>(count));
  SetHeaderPosition(static_cast<int32_t>(end));
  return count;
}

int32_t TSharedMemoryStream::Read(void* buffer, int32_t count) {
  const int32_t position = HeaderPosition();
  if (position < 0 || count < 0) return 0;
  // Clamping the size keeps a bad header from reading past the view. For example, size 8, position
  // 5 and count 10 copy 3 bytes and leave the position at 8.
  const int32_t size = std::min(HeaderSize(), DataCapacity());
  const int64_t available = static_cast<int64_t>(size) - position;
  if (available <= 0) return 0;
  const auto n = static_cast<int32_t>(std::min<int64_t>(available, count));
  std::memcpy(buffer, memory_ + position, static_cast<size_t>(n));
  SetHeaderPosition(position + n);
  return n;
}

int64_t TSharedMemoryStream::Seek(int64_t offset, uint16_t origin) {
  // The shared position is 32 bits wide, and so is the offset it moves by.
  const int32_t delta = Wrap(offset);
  switch (origin) {
    case soBeginning: SetHeaderPosition(delta); break;
    case soCurrent: SetHeaderPosition(Wrap(static_cast<int64_t>(HeaderPosition()) + delta)); break;
    case soEnd: SetHeaderPosition(Wrap(static_cast<int64_t>(HeaderSize()) + delta)); break;
    default: break;
  }
  return HeaderPosition();
}

void TSharedMemoryStream::SetSize(int64_t newSize) {
  const int32_t capacity = DataCapacity();
  if (newSize > capacity)
    throw EMapStreamExcept(fmt::format("Map Stream is of a fixed size, cannot grow beyond {} bytes", capacity));
  // A newSize above the capacity has already thrown, so only values below the int32 range need
  // clamping.
  SetHeaderSize(static_cast<int32_t>(std::max<int64_t>(newSize, std::numeric_limits<int32_t>::min())));
}

int64_t TSharedMemoryStream::GetSize() { return HeaderSize(); }

// The capacity field and the data bytes are left as they were.
void TSharedMemoryStream::Clear() {
  SetHeaderSize(0);
  SetHeaderPosition(0);
}

void TSharedMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  const int64_t count = source.GetSize();
  // SetSize throws before any byte is copied when the source exceeds the capacity.
  SetSize(count);
  // The bytes go straight into the data area; the shared position is not moved.
  if (count > 0) source.ReadBuffer(memory_, static_cast<int32_t>(count));
}

void TSharedMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TSharedMemoryStream::SaveToStream(TStream& dest) {
  // The data is saved from offset 0 whatever the current position is.
  const int32_t size = std::min(HeaderSize(), DataCapacity());
  if (size > 0) dest.WriteBuffer(memory_, size);
}

void TSharedMemoryStream::SaveToFile(const std::string& fileName) {
  struct stat st {};
  std::unique_ptr<TFileStream> file;
  // An existing file is opened for read-write and appended to through the seek below; a missing
  // one is created.
  if (::stat(fileName.c_str(), &st) == 0) {
    DebugOut("檔案已存在,append");
    file = std::make_unique<TFileStream>(fileName, fmOpenReadWrite | fmShareExclusive);
  } else {
    DebugOut("檔案不存在,create");
    file = std::make_unique<TFileStream>(fileName, fmCreate);
  }
  file->Seek(0, soEnd);
  DebugOut("SaveToStream");
  SaveToStream(*file);
}

}  // namespace ivl
