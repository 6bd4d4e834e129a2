#include "core/ipc/shared_memory_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "base/last_error.h"
#include "core/diag/debug_trace.h"

namespace ivl {

namespace {

constexpr size_t kSizeOffset = 0;
constexpr size_t kPositionOffset = 4;
constexpr size_t kCapacityOffset = 8;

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

// The drain mark: the last 8 bytes of the view, 8-byte aligned.
size_t MarkOffset(size_t size) { return (size - kMapStreamMarkSize) & ~size_t{7}; }
uint64_t* MarkAt(const uint8_t* view, size_t size) {
  return reinterpret_cast<uint64_t*>(const_cast<uint8_t*>(view) + MarkOffset(size));
}
// The lost-record counts: the 4 bytes before the drain mark.
size_t LostOffset(size_t size) { return MarkOffset(size) - kMapStreamLostSize; }
uint32_t* LostAt(const uint8_t* view, size_t size) {
  return reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(view) + LostOffset(size));
}

// The file: header, data, room for the lost-record counts, then the drain mark at the next
// 8-byte boundary. For a capacity that is a multiple of 8 (the system's) the counts take the 4
// bytes of alignment the layout always had there.
size_t SegmentBytes(int32_t capacity) {
  const size_t end = static_cast<size_t>(capacity) + kMapStreamHeaderSize + kMapStreamLostSize;
  return ((end + 7) & ~size_t{7}) + kMapStreamMarkSize;
}

TLostRecords UnpackLost(uint32_t word) { return {word & 0xFFFF, word >> 16}; }

// The drain mark, one 64-bit word, so that a commit and every step of the removal after it is a
// single store that a process killed at any point leaves whole:
//   bits 0-23   the bytes a committed drain moved out, not yet removed (0: none)
//   bits 24-47  while the rest is moved to the front: how much of it is there already; once it
//               is all there: the Size the data then has
//   bit 48      the rest is all at the front; only Size and Position are left to set
//   bits 49-63  the drain generation
constexpr uint64_t kMarkField = (uint64_t{1} << 24) - 1;
constexpr uint64_t kMarkMovedBit = uint64_t{1} << 48;
constexpr int kMarkGenerationShift = 49;
constexpr uint32_t kMarkGenerationMask = (uint32_t{1} << (64 - kMarkGenerationShift)) - 1;

struct DrainMark {
  int32_t pending = 0;
  int32_t progress = 0;  // bytes at the front, or the Size to set once moved
  bool moved = false;
  uint32_t generation = 0;
};

DrainMark UnpackMark(uint64_t word) {
  return {static_cast<int32_t>(word & kMarkField), static_cast<int32_t>((word >> 24) & kMarkField),
          (word & kMarkMovedBit) != 0,
          static_cast<uint32_t>(word >> kMarkGenerationShift) & kMarkGenerationMask};
}

uint64_t PackMark(const DrainMark& mark) {
  return (static_cast<uint64_t>(mark.pending) & kMarkField) |
         (static_cast<uint64_t>(mark.progress) & kMarkField) << 24 |
         (mark.moved ? kMarkMovedBit : 0) |
         static_cast<uint64_t>(mark.generation & kMarkGenerationMask) << kMarkGenerationShift;
}

// 32-bit arithmetic that wraps like the header's fields do.
int32_t Wrap(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

}  // namespace

std::string MapStreamMutexName(const std::string& segmentName) {
  return fmt::format("{}-Mutex", segmentName);
}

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
  if (capacity_ < 0 || capacity_ > kMapStreamMaxCapacity) throw EMapStreamCreate(kUnableToMapText);
  // The creator's header is written before any other holder can open the segment: a writer
  // that saw capacity 0, or a header reset over its record, would lose that record.
  const int32_t capacity = capacity_;
  const size_t bytes = SegmentBytes(capacity_);
  FileMapping::Retention retention;
  // Records nobody has drained yet keep the segment when its last holder goes (a restart of the
  // web host, a drain while no filter runs), and so does a drain mark not yet settled.
  retention.keep = [](const uint8_t* view, size_t size) {
    const auto mark = std::atomic_ref<uint64_t>(*MarkAt(view, size)).load();
    const auto lost = std::atomic_ref<uint32_t>(*LostAt(view, size)).load();
    return Load32(view + kSizeOffset) > 0 || UnpackMark(mark).pending != 0 || lost != 0;
  };
  retention.accept = [capacity](const uint8_t* view, size_t) {
    const int32_t size = Load32(view + kSizeOffset);
    return Load32(view + kCapacityOffset) == capacity && size >= 0 && size <= capacity;
  };
  map_ = FileMapping::Create(
      name_, bytes,
      [capacity](uint8_t* view, size_t size) {
        Store32(view + kCapacityOffset, capacity);
        Store32(view + kSizeOffset, 0);
        Store32(view + kPositionOffset, 0);
        // A new segment starts a new series of generations, so that a drain mark noted in an
        // earlier segment's life never matches by chance.
        std::random_device random;
        std::atomic_ref<uint64_t>(*MarkAt(view, size)).store(PackMark({.generation = random()}));
      },
      std::move(retention));
  if (!map_) {
    const uint32_t error = GetLastError();
    // An existing segment we may not open reports why; anything else is a failed mapping.
    if (error == ERROR_ACCESS_DENIED) throw EMapStreamCreate(SysErrorMessageText(error));
    throw EMapStreamCreate(kUnableToMapText);
  }
  if (map_->Size() <
      static_cast<size_t>(kMapStreamHeaderSize + kMapStreamLostSize + kMapStreamMarkSize)) {
    map_.reset();
    throw EMapStreamCreate(kUnableToMapText);
  }
  header_ = map_->Data();
  memory_ = header_ + kMapStreamHeaderSize;
  mark_ = reinterpret_cast<uint8_t*>(MarkAt(header_, map_->Size()));
  lost_ = reinterpret_cast<uint8_t*>(LostAt(header_, map_->Size()));
  if (lost_ < memory_) {
    map_.reset();
    throw EMapStreamCreate(kUnableToMapText);
  }
  if (map_->Existed()) state_ = stOpened;
  // Leaves the last error at 183 exactly when the mutex (and so the pair) already existed.
  mutex_ = std::make_unique<TMutex>(MapStreamMutexName(name_));
}

uint64_t TSharedMemoryStream::LoadMark() const {
  return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(mark_)).load();
}

void TSharedMemoryStream::StoreMark(uint64_t mark) {
  std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(mark_)).store(mark);
}

uint32_t TSharedMemoryStream::DrainGeneration() const { return UnpackMark(LoadMark()).generation; }

int32_t TSharedMemoryStream::PendingDrained() const { return UnpackMark(LoadMark()).pending; }

void TSharedMemoryStream::CommitDrained(int32_t count) {
  Settle();
  if (count <= 0) return;
  StoreMark(PackMark(
      {.pending = std::min(count, kMapStreamMaxCapacity), .generation = DrainGeneration() + 1}));
}

// Removing the marked bytes moves the rest to the front in pieces no longer than what is
// removed, so a piece never overlaps its source: after a kill the next owner of the mutex copies
// the piece again from where the mark says, and the source is still intact. Size and Position
// change last, and the mark says when they have, so nothing is removed twice.
void TSharedMemoryStream::Settle() {
  DrainMark mark = UnpackMark(LoadMark());
  if (mark.pending == 0) return;
  if (!mark.moved) {
    // Only appends can follow a commit before this runs, so the marked bytes are the first ones.
    const int32_t size = std::clamp(HeaderSize(), 0, DataCapacity());
    const int32_t removed = std::min(mark.pending, size);
    const int32_t rest = size - removed;
    while (mark.progress < rest) {
      const int32_t piece = std::min(removed, rest - mark.progress);
      std::memcpy(memory_ + mark.progress, memory_ + mark.progress + removed,
                  static_cast<size_t>(piece));
      if (OnSettleStep) OnSettleStep("copied");
      mark.progress += piece;
      StoreMark(PackMark(mark));
    }
    mark.moved = true;
    mark.progress = rest;
    StoreMark(PackMark(mark));
    if (OnSettleStep) OnSettleStep("moved");
  }
  // Size and Position in one store: a kill in between would leave a Position past the data.
  const int32_t size = HeaderSize();
  if (size > mark.progress) {
    const int32_t removed = size - mark.progress;
    const int32_t position = HeaderPosition();
    StoreHeader(mark.progress, position >= removed ? position - removed : 0);
    if (OnSettleStep) OnSettleStep("resized");
  }
  StoreMark(PackMark({.generation = mark.generation}));
}

void TSharedMemoryStream::StoreHeader(int32_t size, int32_t position) {
  uint8_t bytes[8];
  Store32(bytes + kSizeOffset, size);
  Store32(bytes + kPositionOffset, position);
  uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(header_)).store(word);
}

int32_t TSharedMemoryStream::HeaderSize() const { return Load32(header_ + kSizeOffset); }
int32_t TSharedMemoryStream::HeaderPosition() const { return Load32(header_ + kPositionOffset); }
int32_t TSharedMemoryStream::HeaderCapacity() const { return Load32(header_ + kCapacityOffset); }
void TSharedMemoryStream::SetHeaderSize(int32_t value) { Store32(header_ + kSizeOffset, value); }
void TSharedMemoryStream::SetHeaderPosition(int32_t value) {
  Store32(header_ + kPositionOffset, value);
}

int32_t TSharedMemoryStream::DataCapacity() const {
  // The header is writable by every holder; never trust it past the data area of the view.
  const auto viewCapacity = static_cast<int64_t>(lost_ - memory_);
  return static_cast<int32_t>(std::clamp<int64_t>(HeaderCapacity(), 0, viewCapacity));
}

uint8_t TSharedMemoryStream::BeginAccess() { return mutex_->WaitForever(); }
uint8_t TSharedMemoryStream::BeginAccess(uint32_t timeoutMs) { return mutex_->Wait(timeoutMs); }
bool TSharedMemoryStream::EndAccess() { return mutex_->Release(); }

ScopedLock TSharedMemoryStream::Access(uint32_t timeoutMs) {
  NamedMutex* mutex = mutex_->Handle();
  if (mutex == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return {};
  }
  return ScopedLock(*mutex, timeoutMs);
}

int32_t TSharedMemoryStream::Write(const void* buffer, int32_t count) {
  Settle();
  const int32_t position = HeaderPosition();
  if (position < 0 || count < 0) return 0;
  const int64_t end = static_cast<int64_t>(position) + count;
  if (end <= 0) return 0;
  // All or nothing: a record that does not fit is dropped whole.
  if (end > DataCapacity()) return 0;
  if (OnWriteCopy) OnWriteCopy();
  std::memcpy(memory_ + position, buffer, static_cast<size_t>(count));
  // The bytes first, then Size and Position in one store: a writer killed on the way leaves the
  // segment as it found it, never a Size that covers bytes nobody wrote.
  StoreHeader(std::max(HeaderSize(), static_cast<int32_t>(end)), static_cast<int32_t>(end));
  return count;
}

TAppendResult TSharedMemoryStream::AppendRecord(std::string_view record, uint32_t timeoutMs) {
  const ScopedLock access = Access(timeoutMs);
  if (!access) {
    CountLost(TLostReason::Busy);
    return TAppendResult::Busy;
  }
  const auto count =
      static_cast<int32_t>(std::min<size_t>(record.size(), std::numeric_limits<int32_t>::max()));
  if (count == static_cast<int64_t>(record.size()) && Write(record.data(), count) == count)
    return TAppendResult::Appended;
  CountLost(TLostReason::Full);
  return TAppendResult::Full;
}

void TSharedMemoryStream::CountLost(TLostReason reason) {
  const int shift = reason == TLostReason::Full ? 0 : 16;
  std::atomic_ref<uint32_t> word(*reinterpret_cast<uint32_t*>(lost_));
  uint32_t seen = word.load();
  while (((seen >> shift) & 0xFFFF) < kLostRecordsCeiling &&
         !word.compare_exchange_weak(seen, seen + (uint32_t{1} << shift))) {
  }
}

TLostRecords TSharedMemoryStream::LostRecords() const {
  return UnpackLost(std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(lost_)).load());
}

void TSharedMemoryStream::ForgetLost(const TLostRecords& reported) {
  std::atomic_ref<uint32_t> word(*reinterpret_cast<uint32_t*>(lost_));
  uint32_t seen = word.load();
  while (true) {
    const TLostRecords now = UnpackLost(seen);
    const uint32_t full = now.Full - std::min(now.Full, reported.Full);
    const uint32_t busy = now.Busy - std::min(now.Busy, reported.Busy);
    if (word.compare_exchange_weak(seen, busy << 16 | full)) return;
  }
}

int32_t TSharedMemoryStream::Read(void* buffer, int32_t count) {
  Settle();
  const int32_t position = HeaderPosition();
  if (position < 0 || count < 0) return 0;
  const int32_t size = std::min(HeaderSize(), DataCapacity());
  const int64_t available = static_cast<int64_t>(size) - position;
  if (available <= 0) return 0;
  const auto n = static_cast<int32_t>(std::min<int64_t>(available, count));
  std::memcpy(buffer, memory_ + position, static_cast<size_t>(n));
  SetHeaderPosition(position + n);
  return n;
}

int64_t TSharedMemoryStream::Seek(int64_t offset, uint16_t origin) {
  Settle();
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
  Settle();
  const int32_t capacity = DataCapacity();
  if (newSize > capacity)
    throw EMapStreamExcept(
        fmt::format("Map Stream is of a fixed size, cannot grow beyond {} bytes", capacity));
  SetHeaderSize(
      static_cast<int32_t>(std::max<int64_t>(newSize, std::numeric_limits<int32_t>::min())));
}

int64_t TSharedMemoryStream::GetSize() {
  Settle();
  return HeaderSize();
}

void TSharedMemoryStream::Clear() {
  Settle();
  SetHeaderSize(0);
  SetHeaderPosition(0);
}

void TSharedMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  const int64_t count = source.GetSize();
  SetSize(count);
  if (count > 0) source.ReadBuffer(memory_, static_cast<int32_t>(count));
}

void TSharedMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TSharedMemoryStream::SaveToStream(TStream& dest) {
  Settle();
  const int32_t size = std::min(HeaderSize(), DataCapacity());
  if (size > 0) dest.WriteBuffer(memory_, size);
}

void TSharedMemoryStream::SaveToFile(const std::string& fileName) {
  struct stat st {};
  std::unique_ptr<TFileStream> file;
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

std::optional<TSegmentGlance> TSegmentWatch::Look() {
  const size_t bytes = peek_.Look();
  if (bytes < static_cast<size_t>(kMapStreamHeaderSize + kMapStreamLostSize + kMapStreamMarkSize))
    return std::nullopt;
  uint8_t header[kMapStreamHeaderSize];
  uint32_t lost = 0;
  if (!peek_.Read(0, header, sizeof header) || !peek_.Read(LostOffset(bytes), &lost, sizeof lost))
    return std::nullopt;
  return TSegmentGlance{Load32(header + kSizeOffset), Load32(header + kCapacityOffset),
                        UnpackLost(lost)};
}

}  // namespace ivl
