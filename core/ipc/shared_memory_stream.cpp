#include "core/ipc/shared_memory_stream.h"

#include <sys/stat.h>
#include <unistd.h>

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

// The file: header, data, space for the lost-record counts, then the drain mark at the next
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
    : OnDamage([](std::string_view text) { DebugOut(text); }),
      name_(std::move(name)),
      capacity_(capacity) {
  state_ = stNone;
  Open();
}

TSharedMemoryStream::~TSharedMemoryStream() {
  try {
    FlushHeldBackLost();
    const TLostRecords left = HeldBackLost();
    if (left.Any())
      Damage(
          fmt::format("{} attack records were lost that the shared-memory segment \"{}\" could "
                      "not count ({} found it full, {} found its mutex busy)",
                      uint64_t{left.Full} + left.Busy, name_, left.Full, left.Busy));
  } catch (...) {
  }
  mutex_.reset();
  map_.reset();
}

void TSharedMemoryStream::Damage(const std::string& text) {
  if (OnDamage) OnDamage(text);
}

int32_t TSharedMemoryStream::ViewCapacity() const {
  const int32_t header = HeaderCapacity();
  if (header > 0 && header <= kMapStreamMaxCapacity && SegmentBytes(header) == map_->Size())
    return header;
  if (SegmentBytes(capacity_) == map_->Size()) return capacity_;
  return static_cast<int32_t>(lost_ - memory_);
}

int32_t TSharedMemoryStream::TrustedEnd(int32_t limit) const {
  if (limit <= 0) return 0;
  const auto* data = reinterpret_cast<const char*>(memory_);
  const void* nul = std::memchr(data, '\0', static_cast<size_t>(limit));
  int32_t end = nul ? static_cast<int32_t>(static_cast<const char*>(nul) - data) : limit;
  while (end >= 2 && !(data[end - 2] == '\r' && data[end - 1] == '\n')) --end;
  return end >= 2 ? end : 0;
}

bool TSharedMemoryStream::Guard(bool exactly) {
  if (map_->Whole() && (!exactly || map_->WholeExactly())) return true;
  const int64_t length = map_->FileLength();
  if (length >= static_cast<int64_t>(map_->Size())) return true;
  // Cut short from outside: nothing past the cut may be touched until the file has its length
  // back; the bytes there are zero then.
  if (!map_->Restore()) {
    Damage(
        fmt::format("The shared-memory segment \"{}\" was cut short to {} of its {} bytes and "
                    "cannot be made whole again ({}): its records are counted lost until it can",
                    name_, length, map_->Size(), LastErrorMessage()));
    return false;
  }
  const int64_t dataLeft = std::clamp<int64_t>(length - kMapStreamHeaderSize, 0, DataCapacity());
  const int32_t size = length >= kMapStreamHeaderSize ? HeaderSize() : 0;
  const int32_t kept = TrustedEnd(static_cast<int32_t>(
      std::min<int64_t>(dataLeft, std::clamp(size, 0, static_cast<int32_t>(dataLeft)))));
  Store32(header_ + kCapacityOffset, ViewCapacity());
  StoreHeader(kept, kept);
  std::random_device random;
  StoreMark(PackMark({.generation = random()}));
  Damage(
      fmt::format("The shared-memory segment \"{}\" was cut short to {} of its {} bytes from "
                  "outside the system: {} bytes of records and the counts of lost records "
                  "past the cut are gone, {} bytes of records before it are kept; the segment "
                  "was made whole again",
                  name_, length, map_->Size(), std::max(size - kept, 0), kept));
  return true;
}

bool TSharedMemoryStream::CheckRecords(bool scanData) {
  // The drain also asks the file's length: a cut within the last page kills nobody, but the
  // tail it zeroed is noticed here.
  if (scanData && !Guard(true)) return false;
  if (!Settle()) return false;
  const int32_t headerCapacity = HeaderCapacity();
  const int32_t capacity = ViewCapacity();
  const int32_t size = HeaderSize();
  const int32_t position = HeaderPosition();
  const bool capacityRight = headerCapacity == capacity;
  const bool sizeInRange = size >= 0 && size <= capacity;
  const bool positionInRange = position >= 0 && position <= capacity;
  if (capacityRight && sizeInRange && position == size && !scanData) return true;
  // The records end where both Size and Position say, or where the one that is in range says.
  int32_t claimed = 0;
  int32_t end = capacity;
  if (sizeInRange) end = std::min(end, size), claimed = std::max(claimed, size);
  if (positionInRange) end = std::min(end, position), claimed = std::max(claimed, position);
  if (!sizeInRange && !positionInRange) end = 0;
  const int32_t kept = TrustedEnd(end);
  if (capacityRight && kept == size && position == size) return true;
  const std::string_view dropped(reinterpret_cast<const char*>(memory_) + kept,
                                 static_cast<size_t>(std::max(claimed - kept, 0)));
  size_t records = 0;
  for (size_t at = dropped.find("\r\n"); at != std::string_view::npos;
       at = dropped.find("\r\n", at + 2))
    ++records;
  if (records == 0 && dropped.find_first_not_of('\0') != std::string_view::npos) records = 1;
  Store32(header_ + kCapacityOffset, capacity);
  StoreHeader(kept, kept);
  Damage(
      fmt::format("The header of the shared-memory segment \"{}\" was out of range (Size {}, "
                  "Position {}, Capacity {} of {}): {} bytes of records are kept, {} bytes it "
                  "could not vouch for were dropped ({} attack record{} lost); the segment "
                  "goes on behind the kept records",
                  name_, size, position, headerCapacity, capacity, kept, dropped.size(), records,
                  records == 1 ? " was" : "s were"));
  return true;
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
      std::move(retention),
      [capacity](int fd, size_t length) -> size_t {
        // Only a file shorter than this opener's own segment can have been cut: its creator's
        // size then from the header's Capacity, or (header cut too) this opener's.
        if (length >= SegmentBytes(capacity)) return 0;
        int32_t made = capacity;
        uint8_t field[4];
        if (length >= kCapacityOffset + sizeof field &&
            ::pread(fd, field, sizeof field, kCapacityOffset) == sizeof field)
          made = Load32(field);
        return made > 0 && made <= kMapStreamMaxCapacity ? SegmentBytes(made) : 0;
      });
  if (!map_) {
    const uint32_t error = GetLastError();
    // An existing segment we may not open, a file system with no room for one, or a lock on
    // its file that another process keeps (and who), reports why; anything else is a failed
    // mapping.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_DISK_FULL ||
        error == ERROR_SHARING_VIOLATION)
      throw EMapStreamCreate(LastErrorMessage());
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
  // A mutex file cut short and made whole again is told where the segment's damage is.
  if (NamedMutex* mutex = mutex_->Handle())
    mutex->SetOnMend([this](const std::string& text) { Damage(text); });
}

uint64_t TSharedMemoryStream::LoadMark() const {
  return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(mark_)).load();
}

void TSharedMemoryStream::StoreMark(uint64_t mark) {
  std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(mark_)).store(mark);
}

uint32_t TSharedMemoryStream::DrainGeneration() const {
  return Whole() ? UnpackMark(LoadMark()).generation : 0;
}

int32_t TSharedMemoryStream::PendingDrained() const {
  return Whole() ? UnpackMark(LoadMark()).pending : 0;
}

bool TSharedMemoryStream::CommitDrained(int32_t count) {
  if (!Settle()) return false;
  if (count <= 0) return true;
  StoreMark(PackMark({.pending = std::min(count, kMapStreamMaxCapacity),
                      .generation = UnpackMark(LoadMark()).generation + 1}));
  return true;
}

// Removing the marked bytes moves the rest to the front in pieces no longer than what is
// removed, so a piece never overlaps its source: after a kill the next owner of the mutex copies
// the piece again from where the mark says, and the source is still intact. Size and Position
// change last, and the mark says when they have, so nothing is removed twice.
bool TSharedMemoryStream::Settle() {
  if (!Guard(false)) return false;
  DrainMark mark = UnpackMark(LoadMark());
  if (mark.pending == 0) return true;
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
  return true;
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
  if (!Settle()) return 0;
  return WriteSettled(buffer, count);
}

int32_t TSharedMemoryStream::WriteSettled(const void* buffer, int32_t count) {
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
  if (count == static_cast<int64_t>(record.size()) && CheckRecords() &&
      WriteSettled(record.data(), count) == count) {
    if ((heldBack_[0].load(std::memory_order_relaxed) |
         heldBack_[1].load(std::memory_order_relaxed)) != 0)
      FlushHeldBackLost();
    return TAppendResult::Appended;
  }
  CountLost(TLostReason::Full);
  return TAppendResult::Full;
}

uint64_t TSharedMemoryStream::AddLost(int shift, uint64_t n) {
  std::atomic_ref<uint32_t> word(*reinterpret_cast<uint32_t*>(lost_));
  uint32_t seen = word.load();
  while (n != 0) {
    const uint32_t now = (seen >> shift) & 0xFFFF;
    const auto add = static_cast<uint32_t>(std::min<uint64_t>(n, kLostRecordsCeiling - now));
    if (add == 0) break;
    if (word.compare_exchange_weak(seen, seen + (add << shift))) n -= add;
  }
  return n;
}

void TSharedMemoryStream::CountLost(TLostReason reason) {
  const size_t index = reason == TLostReason::Full ? 0 : 1;
  heldBack_[index].fetch_add(1, std::memory_order_relaxed);
  FlushHeldBackLost();
}

void TSharedMemoryStream::FlushHeldBackLost() {
  if (!Whole()) return;
  for (size_t index = 0; index < 2; ++index) {
    const uint64_t n = heldBack_[index].exchange(0, std::memory_order_relaxed);
    if (n == 0) continue;
    if (const uint64_t rest = AddLost(index == 0 ? 0 : 16, n); rest != 0)
      heldBack_[index].fetch_add(rest, std::memory_order_relaxed);
  }
}

TLostRecords TSharedMemoryStream::HeldBackLost() const {
  const auto clamp = [](uint64_t n) {
    return static_cast<uint32_t>(std::min<uint64_t>(n, std::numeric_limits<uint32_t>::max()));
  };
  return {clamp(heldBack_[0].load(std::memory_order_relaxed)),
          clamp(heldBack_[1].load(std::memory_order_relaxed))};
}

TLostRecords TSharedMemoryStream::LostRecords() const {
  if (!Whole()) return {};
  return UnpackLost(std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(lost_)).load());
}

void TSharedMemoryStream::ForgetLost(const TLostRecords& reported) {
  if (!Whole()) return;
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
  if (!Settle()) return 0;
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
  if (!Settle()) return 0;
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
  if (!Settle()) throw EMapStreamExcept(kUnableToMapText);
  const int32_t capacity = DataCapacity();
  if (newSize > capacity)
    throw EMapStreamExcept(
        fmt::format("Map Stream is of a fixed size, cannot grow beyond {} bytes", capacity));
  SetHeaderSize(
      static_cast<int32_t>(std::max<int64_t>(newSize, std::numeric_limits<int32_t>::min())));
}

int64_t TSharedMemoryStream::GetSize() {
  if (!Settle()) return 0;
  return HeaderSize();
}

void TSharedMemoryStream::Clear() {
  if (!Settle()) return;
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
  if (!Settle()) return;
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
