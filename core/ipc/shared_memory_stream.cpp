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
#include "platform/ipc/mapped_read.h"

namespace ivl {

namespace {

using ipc_detail::CopyFromMapped;
using ipc_detail::CopyToMapped;
using ipc_detail::Guarded;
using ipc_detail::MoveInMapped;

// A segment cut again while it is made whole is tried this many times, then given up for now.
constexpr int kMendAttempts = 4;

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

std::string MapStreamWakeName(const std::string& segmentName) {
  return fmt::format("{}-Wake", segmentName);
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

int32_t TSharedMemoryStream::ViewCapacity(int32_t header) const {
  if (header > 0 && header <= kMapStreamMaxCapacity && SegmentBytes(header) == map_->Size())
    return header;
  if (SegmentBytes(capacity_) == map_->Size()) return capacity_;
  return static_cast<int32_t>(lost_ - memory_);
}

bool TSharedMemoryStream::TrustedEnd(int32_t limit, int32_t& end) const {
  end = 0;
  if (limit <= 0) return true;
  const auto* data = reinterpret_cast<const char*>(memory_);
  int32_t found = 0;
  const bool whole = Guarded([&] {
    const void* nul = std::memchr(data, '\0', static_cast<size_t>(limit));
    int32_t at = nul ? static_cast<int32_t>(static_cast<const char*>(nul) - data) : limit;
    // Back to the last CR LF before it: records end in one, so this is seldom more than a step.
    while (at >= 2) {
      const void* lf = ::memrchr(data + 1, '\n', static_cast<size_t>(at - 1));
      if (lf == nullptr) {
        at = 0;
        break;
      }
      const auto i = static_cast<int32_t>(static_cast<const char*>(lf) - data);
      if (data[i - 1] == '\r') {
        at = i + 1;
        break;
      }
      at = i;
    }
    found = at >= 2 ? at : 0;
  });
  if (whole) end = found;
  return whole;
}

bool TSharedMemoryStream::Guard(bool exactly) {
  if (map_->Whole() && (!exactly || map_->WholeExactly())) return true;
  return Mend();
}

bool TSharedMemoryStream::Mend() {
  for (int attempt = 0; attempt < kMendAttempts; ++attempt) {
    const int64_t length = map_->FileLength();
    if (length >= static_cast<int64_t>(map_->Size())) return true;
    // Cut short from outside: nothing past the cut may be touched until the file has its length
    // back; the bytes there are zero then.
    if (!map_->Restore()) {
      Damage(fmt::format(
          "The shared-memory segment \"{}\" was cut short to {} of its {} bytes and cannot be "
          "made whole again ({}): its records are counted lost until it can",
          name_, length, map_->Size(), LastErrorMessage()));
      ownMark_ = 0;
      return false;
    }
    // Before the cut everything is as it was; a touch that fails now met a further cut.
    THeaderFields fields;
    if (!LoadHeader(fields)) continue;
    const bool capacityLeft = length >= static_cast<int64_t>(kCapacityOffset + 4);
    const int32_t capacity = ViewCapacity(capacityLeft ? fields.capacity : 0);
    auto dataLeft =
        static_cast<int32_t>(std::clamp<int64_t>(length - kMapStreamHeaderSize, 0, capacity));
    // A drain's removal this holder began and has not finished: the cut took the mark with the
    // file's end, but the records it marked are in the attack log already, and kept they would
    // be moved twice. The mark is put back and the removal finished; what the cut left is what
    // survived of the rest.
    if (const DrainMark own = UnpackMark(ownMark_);
        own.pending != 0 && length >= static_cast<int64_t>(kSizeOffset + 4)) {
      const int32_t size = std::clamp(fields.size, 0, capacity);
      const int32_t removed = std::min(own.pending, size);
      const int32_t rest = size - removed;
      if (own.moved)
        dataLeft = std::min(own.progress, dataLeft);
      else if (dataLeft > own.progress)
        dataLeft = std::min(rest, std::max(own.progress, dataLeft - removed));
      DrainMark resumed = own;
      resumed.generation = std::random_device{}();
      if (!StoreMark(PackMark(resumed)) || !SettleWhole() || !LoadHeader(fields)) continue;
    }
    // Size tells what was there only when the cut left its bytes, and it is in range.
    const bool sizeKnown = length >= static_cast<int64_t>(kSizeOffset + 4) && fields.size >= 0 &&
                           fields.size <= capacity;
    int32_t kept = 0;
    if (!TrustedEnd(sizeKnown ? std::min(fields.size, dataLeft) : dataLeft, kept)) continue;
    std::random_device random;
    if (!StoreField(kCapacityOffset, capacity) || !StoreHeader(kept, kept) ||
        !StoreMark(PackMark({.generation = random()})))
      continue;
    std::string taken;
    if (!sizeKnown)
      taken =
          "the cut took the header that said how much it held, so how many bytes and attack "
          "records went with it cannot be known";
    else if (fields.size <= kept)
      taken = "no records were past the cut";
    else
      taken = fmt::format(
          "{} bytes of records from the cut on are gone: at least one attack record, how many "
          "in all cannot be known from what is left",
          fields.size - kept);
    if (length < static_cast<int64_t>(LostOffset(map_->Size()) + kMapStreamLostSize))
      taken += "; any counts of lost records it held are gone too";
    Damage(fmt::format(
        "The shared-memory segment \"{}\" was cut short to {} of its {} bytes from outside the "
        "system: {}; {} bytes of records before the cut are kept; the segment was made whole "
        "again",
        name_, length, map_->Size(), taken, kept));
    return true;
  }
  ownMark_ = 0;
  Damage(fmt::format(
      "The shared-memory segment \"{}\" was cut short again while it was being made whole, {} "
      "times in a row: its records are counted lost until it can be",
      name_, kMendAttempts));
  return false;
}

bool TSharedMemoryStream::CheckRecords(bool scanData) {
  // The drain also asks the file's length: a cut within the last page kills nobody, but the
  // tail it zeroed is noticed here.
  if (scanData && !Guard(true)) return false;
  for (int attempt = 0; attempt < kMendAttempts; ++attempt) {
    if (!Settle()) return false;
    THeaderFields fields;
    if (!LoadHeader(fields)) {
      if (!Mend()) return false;
      continue;
    }
    const int32_t capacity = ViewCapacity(fields.capacity);
    const int32_t size = fields.size;
    const int32_t position = fields.position;
    const bool capacityRight = fields.capacity == capacity;
    const bool sizeInRange = size >= 0 && size <= capacity;
    const bool positionInRange = position >= 0 && position <= capacity;
    if (capacityRight && sizeInRange && position == size && !scanData) return true;
    // The records end where both Size and Position say, or where the one that is in range says.
    int32_t claimed = 0;
    int32_t end = capacity;
    if (sizeInRange) end = std::min(end, size), claimed = std::max(claimed, size);
    if (positionInRange) end = std::min(end, position), claimed = std::max(claimed, position);
    if (!sizeInRange && !positionInRange) end = 0;
    int32_t kept = 0;
    if (!TrustedEnd(end, kept)) {
      if (!Mend()) return false;
      continue;
    }
    if (capacityRight && kept == size && position == size) return true;
    // Counted lost: the records in what the header vouched for (up to `end`) that the bytes do
    // not bear out. What lies beyond, claimed by only one of Size and Position, is dropped
    // uncounted: after an emptying it is stale bytes of records drained long ago.
    const auto* data = reinterpret_cast<const char*>(memory_);
    size_t records = 0;
    // A cut within a page takes no page away: the bytes from the cut on read as zeros once the
    // file is whole again, records and their line ends alike.
    size_t lineEnds = 0, zeroedTail = 0;
    const bool counted = Guarded([&] {
      const std::string_view vouched(data + kept, static_cast<size_t>(end - kept));
      for (size_t at = vouched.find("\r\n"); at != std::string_view::npos;
           at = vouched.find("\r\n", at + 2))
        ++lineEnds;
      const size_t last = vouched.find_last_not_of('\0');
      zeroedTail = last == std::string_view::npos ? vouched.size() : vouched.size() - last - 1;
      records = lineEnds == 0 && last != std::string_view::npos ? 1 : lineEnds;
    });
    if (!counted || !StoreField(kCapacityOffset, capacity) || !StoreHeader(kept, kept)) {
      if (!Mend()) return false;
      continue;
    }
    const int32_t dropped = std::max(claimed - kept, 0);
    std::string lost;
    if (!sizeInRange && !positionInRange)
      lost =
          "neither Size nor Position says where its records end, so how many attack records "
          "were lost cannot be known";
    else if (zeroedTail >= 2) {
      // No writer leaves two NULs behind its records: these were zeroed, with what they held.
      const size_t atLeast = lineEnds + 1;
      lost = fmt::format(
          "at least {} attack record{} lost: the last {} bytes it vouched for read as zeros, so "
          "how many in all cannot be known",
          atLeast, atLeast == 1 ? " was" : "s were", zeroedTail);
    } else
      lost = fmt::format("{} attack record{} lost", records, records == 1 ? " was" : "s were");
    if (claimed > end)
      lost += fmt::format(
          "; {} of those bytes only one of Size and Position claimed, and are not counted as "
          "records: they may be stale bytes of records drained before",
          claimed - end);
    Damage(fmt::format(
        "The header of the shared-memory segment \"{}\" was out of range (Size {}, Position {}, "
        "Capacity {} of {}): {} bytes of records are kept, {} bytes it could not vouch for were "
        "dropped ({}); the segment goes on behind the kept records",
        name_, size, position, fields.capacity, capacity, kept, dropped, lost));
    return true;
  }
  return false;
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
  // web host, a drain while no filter runs), and so does a drain mark not yet settled. A cut
  // meeting these looks keeps nothing and takes nothing over.
  retention.keep = [](const uint8_t* view, size_t size) {
    bool keep = false;
    Guarded([&] {
      const auto mark = std::atomic_ref<uint64_t>(*MarkAt(view, size)).load();
      const auto lost = std::atomic_ref<uint32_t>(*LostAt(view, size)).load();
      keep = Load32(view + kSizeOffset) > 0 || UnpackMark(mark).pending != 0 || lost != 0;
    });
    return keep;
  };
  retention.accept = [capacity](const uint8_t* view, size_t) {
    bool accept = false;
    Guarded([&] {
      const int32_t size = Load32(view + kSizeOffset);
      accept = Load32(view + kCapacityOffset) == capacity && size >= 0 && size <= capacity;
    });
    return accept;
  };
  map_ = FileMapping::Create(
      name_, bytes,
      [capacity](uint8_t* view, size_t size) {
        // A new segment starts a new series of generations, so that a drain mark noted in an
        // earlier segment's life never matches by chance.
        std::random_device random;
        const uint64_t mark = PackMark({.generation = random()});
        Guarded([&] {
          Store32(view + kCapacityOffset, capacity);
          Store32(view + kSizeOffset, 0);
          Store32(view + kPositionOffset, 0);
          std::atomic_ref<uint64_t>(*MarkAt(view, size)).store(mark);
        });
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

bool TSharedMemoryStream::LoadHeader(THeaderFields& fields) const {
  uint8_t bytes[kMapStreamHeaderSize];
  if (!CopyFromMapped(bytes, header_, sizeof bytes)) return false;
  fields = {Load32(bytes + kSizeOffset), Load32(bytes + kPositionOffset),
            Load32(bytes + kCapacityOffset)};
  return true;
}

bool TSharedMemoryStream::LoadMark(uint64_t& mark) const {
  auto* at = reinterpret_cast<uint64_t*>(mark_);
  uint64_t value = 0;
  if (!Guarded([&] { value = std::atomic_ref<uint64_t>(*at).load(); })) return false;
  mark = value;
  return true;
}

bool TSharedMemoryStream::StoreMark(uint64_t mark) {
  auto* at = reinterpret_cast<uint64_t*>(mark_);
  if (!Guarded([&] { std::atomic_ref<uint64_t>(*at).store(mark); })) return false;
  ownMark_ = mark;
  return true;
}

bool TSharedMemoryStream::LoadLost(uint32_t& word) const {
  auto* at = reinterpret_cast<uint32_t*>(lost_);
  uint32_t value = 0;
  if (!Guarded([&] { value = std::atomic_ref<uint32_t>(*at).load(); })) return false;
  word = value;
  return true;
}

bool TSharedMemoryStream::StoreField(size_t offset, int32_t value) {
  uint8_t bytes[4];
  Store32(bytes, value);
  return CopyToMapped(header_ + offset, bytes, sizeof bytes);
}

uint32_t TSharedMemoryStream::DrainGeneration() const {
  uint64_t mark = 0;
  return Whole() && LoadMark(mark) ? UnpackMark(mark).generation : 0;
}

int32_t TSharedMemoryStream::PendingDrained() const {
  uint64_t mark = 0;
  return Whole() && LoadMark(mark) ? UnpackMark(mark).pending : 0;
}

bool TSharedMemoryStream::CommitDrained(int32_t count) {
  if (!Settle()) return false;
  uint64_t mark = 0;
  if (!LoadMark(mark)) {
    Mend();
    return false;
  }
  return CommitDrained(count, UnpackMark(mark).generation);
}

bool TSharedMemoryStream::CommitDrained(int32_t count, uint32_t generation) {
  if (!Settle()) return false;
  uint64_t mark = 0;
  if (!LoadMark(mark)) {
    Mend();
    return false;
  }
  if (UnpackMark(mark).generation != generation) return false;
  if (count <= 0) return true;
  if (StoreMark(PackMark(
          {.pending = std::min(count, kMapStreamMaxCapacity), .generation = generation + 1})))
    return true;
  Mend();
  return false;
}

// Removing the marked bytes moves the rest to the front in pieces no longer than what is
// removed, so a piece never overlaps its source: after a kill the next owner of the mutex copies
// the piece again from where the mark says, and the source is still intact. Size and Position
// change last, and the mark says when they have, so nothing is removed twice. A cut meeting it
// is mended as a kill would be: what is left is checked and kept.
bool TSharedMemoryStream::Settle() {
  if (!Guard(false)) return false;
  if (SettleWhole()) return true;
  return Mend();
}

bool TSharedMemoryStream::SettleWhole() {
  uint64_t word = 0;
  if (!LoadMark(word)) return false;
  DrainMark mark = UnpackMark(word);
  // A cut within the mark's page zeroes it without a fault: a removal this holder began is not
  // over because the mark reads 0 (Mend finishes it).
  if (mark.pending == 0 && UnpackMark(ownMark_).pending != 0 && !map_->WholeExactly()) return false;
  ownMark_ = word;
  if (mark.pending == 0) return true;
  THeaderFields fields;
  if (!LoadHeader(fields)) return false;
  if (!mark.moved) {
    // Only appends can follow a commit before this runs, so the marked bytes are the first ones.
    const int32_t size = std::clamp(fields.size, 0, DataCapacity(fields));
    const int32_t removed = std::min(mark.pending, size);
    const int32_t rest = size - removed;
    while (mark.progress < rest) {
      const int32_t piece = std::min(removed, rest - mark.progress);
      if (!MoveInMapped(memory_ + mark.progress, memory_ + mark.progress + removed,
                        static_cast<size_t>(piece)))
        return false;
      if (OnSettleStep) OnSettleStep("copied");
      mark.progress += piece;
      if (!StoreMark(PackMark(mark))) return false;
    }
    mark.moved = true;
    mark.progress = rest;
    if (!StoreMark(PackMark(mark))) return false;
    if (OnSettleStep) OnSettleStep("moved");
  }
  // Size and Position in one store: a kill in between would leave a Position past the data.
  if (!LoadHeader(fields)) return false;
  if (fields.size > mark.progress) {
    const int32_t removed = fields.size - mark.progress;
    if (!StoreHeader(mark.progress, fields.position >= removed ? fields.position - removed : 0))
      return false;
    if (OnSettleStep) OnSettleStep("resized");
  }
  return StoreMark(PackMark({.generation = mark.generation}));
}

bool TSharedMemoryStream::StoreHeader(int32_t size, int32_t position) {
  uint8_t bytes[8];
  Store32(bytes + kSizeOffset, size);
  Store32(bytes + kPositionOffset, position);
  uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  auto* at = reinterpret_cast<uint64_t*>(header_);
  return Guarded([&] { std::atomic_ref<uint64_t>(*at).store(word); });
}

int32_t TSharedMemoryStream::HeaderSize() const {
  THeaderFields fields;
  return LoadHeader(fields) ? fields.size : 0;
}
int32_t TSharedMemoryStream::HeaderPosition() const {
  THeaderFields fields;
  return LoadHeader(fields) ? fields.position : 0;
}
int32_t TSharedMemoryStream::HeaderCapacity() const {
  THeaderFields fields;
  return LoadHeader(fields) ? fields.capacity : 0;
}

int32_t TSharedMemoryStream::DataCapacity(const THeaderFields& fields) const {
  // The header is writable by every holder; never trust it past the data area of the view.
  const auto viewCapacity = static_cast<int64_t>(lost_ - memory_);
  return static_cast<int32_t>(std::clamp<int64_t>(fields.capacity, 0, viewCapacity));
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
  // A cut meeting the write: made whole, then written once more behind what was kept.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!Settle()) return 0;
    const int32_t written = WriteSettled(buffer, count);
    if (written >= 0) return written;
    if (!Mend()) return 0;
  }
  return 0;
}

int32_t TSharedMemoryStream::WriteSettled(const void* buffer, int32_t count) {
  THeaderFields fields;
  if (!LoadHeader(fields)) return -1;
  const int32_t position = fields.position;
  if (position < 0 || count < 0) return 0;
  const int64_t end = static_cast<int64_t>(position) + count;
  if (end <= 0) return 0;
  // All or nothing: a record that does not fit is dropped whole.
  const int32_t capacity = DataCapacity(fields);
  if (end > capacity) return 0;
  if (OnWriteCopy) OnWriteCopy();
  if (!CopyToMapped(memory_ + position, buffer, static_cast<size_t>(count))) return -1;
  // The bytes first, then Size and Position in one store: a writer killed on the way leaves the
  // segment as it found it, never a Size that covers bytes nobody wrote.
  const int32_t size = std::max(fields.size, static_cast<int32_t>(end));
  if (!StoreHeader(size, static_cast<int32_t>(end))) return -1;
  // The write that takes it past half full wakes the drain, rather than its next look.
  const int32_t half = capacity / 2;
  if (fields.size < half && size >= half) SendWake();
  return count;
}

void TSharedMemoryStream::SendWake() {
  try {
    if (!wake_) wake_ = std::make_unique<WakeSender>(MapStreamWakeName(name_));
    wake_->Send();
  } catch (...) {
    // No wake: the drain's own look comes a few milliseconds later.
  }
}

TAppendResult TSharedMemoryStream::AppendRecord(std::string_view record, uint32_t timeoutMs) {
  const ScopedLock access = Access(timeoutMs);
  if (!access) {
    CountLost(TLostReason::Busy);
    return TAppendResult::Busy;
  }
  const auto count =
      static_cast<int32_t>(std::min<size_t>(record.size(), std::numeric_limits<int32_t>::max()));
  if (count == static_cast<int64_t>(record.size())) {
    // A cut meeting the write: made whole, then written once more behind what was kept.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!CheckRecords()) break;
      const int32_t written = WriteSettled(record.data(), count);
      if (written == count) {
        if ((heldBack_[0].load(std::memory_order_relaxed) |
             heldBack_[1].load(std::memory_order_relaxed)) != 0)
          FlushHeldBackLost();
        return TAppendResult::Appended;
      }
      if (written == 0 || !Mend()) break;
    }
  }
  // The first record that finds it full wakes the drain as well: it may have slept through the
  // half-full mark.
  uint32_t lost = 0;
  if (LoadLost(lost) && UnpackLost(lost).Full == 0) SendWake();
  CountLost(TLostReason::Full);
  return TAppendResult::Full;
}

uint64_t TSharedMemoryStream::AddLost(int shift, uint64_t n) {
  auto* at = reinterpret_cast<uint32_t*>(lost_);
  volatile uint64_t left = n;
  Guarded([&] {
    std::atomic_ref<uint32_t> word(*at);
    uint32_t seen = word.load();
    while (left != 0) {
      const uint32_t now = (seen >> shift) & 0xFFFF;
      const uint64_t want = left;
      const auto add = static_cast<uint32_t>(std::min<uint64_t>(want, kLostRecordsCeiling - now));
      if (add == 0) break;
      if (word.compare_exchange_weak(seen, seen + (add << shift))) left = left - add;
    }
  });
  return left;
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
  uint32_t word = 0;
  if (!Whole() || !LoadLost(word)) return {};
  return UnpackLost(word);
}

void TSharedMemoryStream::ForgetLost(const TLostRecords& reported) {
  if (!Whole()) return;
  auto* at = reinterpret_cast<uint32_t*>(lost_);
  Guarded([&] {
    std::atomic_ref<uint32_t> word(*at);
    uint32_t seen = word.load();
    while (true) {
      const TLostRecords now = UnpackLost(seen);
      const uint32_t full = now.Full - std::min(now.Full, reported.Full);
      const uint32_t busy = now.Busy - std::min(now.Busy, reported.Busy);
      if (word.compare_exchange_weak(seen, busy << 16 | full)) return;
    }
  });
}

std::optional<TSegmentGlance> TSharedMemoryStream::Glance() const {
  THeaderFields fields;
  uint32_t lost = 0;
  if (!Whole() || !LoadHeader(fields) || !LoadLost(lost)) return std::nullopt;
  return TSegmentGlance{fields.size, fields.capacity, UnpackLost(lost)};
}

int32_t TSharedMemoryStream::Read(void* buffer, int32_t count) {
  if (!Settle()) return 0;
  THeaderFields fields;
  if (!LoadHeader(fields)) {
    Mend();
    return 0;
  }
  const int32_t position = fields.position;
  if (position < 0 || count < 0) return 0;
  const int32_t size = std::min(fields.size, DataCapacity(fields));
  const int64_t available = static_cast<int64_t>(size) - position;
  if (available <= 0) return 0;
  const auto n = static_cast<int32_t>(std::min<int64_t>(available, count));
  if (!CopyFromMapped(buffer, memory_ + position, static_cast<size_t>(n)) ||
      !StoreField(kPositionOffset, position + n)) {
    Mend();
    return 0;
  }
  return n;
}

int64_t TSharedMemoryStream::Seek(int64_t offset, uint16_t origin) {
  if (!Settle()) return 0;
  THeaderFields fields;
  if (!LoadHeader(fields)) {
    Mend();
    return 0;
  }
  // The shared position is 32 bits wide, and so is the offset it moves by.
  const int32_t delta = Wrap(offset);
  int32_t position = fields.position;
  switch (origin) {
    case soBeginning: position = delta; break;
    case soCurrent: position = Wrap(static_cast<int64_t>(fields.position) + delta); break;
    case soEnd: position = Wrap(static_cast<int64_t>(fields.size) + delta); break;
    default: return position;
  }
  if (!StoreField(kPositionOffset, position)) {
    Mend();
    return 0;
  }
  return position;
}

void TSharedMemoryStream::SetSize(int64_t newSize) {
  if (!Settle()) throw EMapStreamExcept(kUnableToMapText);
  THeaderFields fields;
  if (!LoadHeader(fields)) {
    Mend();
    throw EMapStreamExcept(kUnableToMapText);
  }
  const int32_t capacity = DataCapacity(fields);
  if (newSize > capacity)
    throw EMapStreamExcept(
        fmt::format("Map Stream is of a fixed size, cannot grow beyond {} bytes", capacity));
  if (!StoreField(kSizeOffset, static_cast<int32_t>(std::max<int64_t>(
                                   newSize, std::numeric_limits<int32_t>::min())))) {
    Mend();
    throw EMapStreamExcept(kUnableToMapText);
  }
}

int64_t TSharedMemoryStream::GetSize() {
  if (!Settle()) return 0;
  THeaderFields fields;
  if (LoadHeader(fields)) return fields.size;
  Mend();
  return 0;
}

void TSharedMemoryStream::Clear() {
  if (!Settle()) return;
  if (!StoreHeader(0, 0)) Mend();
}

void TSharedMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  const int64_t count = source.GetSize();
  SetSize(count);
  if (count <= 0) return;
  // Read here first: a source that is itself a mapping, or a cut under the copy, never kills.
  std::string bytes(static_cast<size_t>(count), '\0');
  source.ReadBuffer(bytes.data(), static_cast<int32_t>(count));
  if (!CopyToMapped(memory_, bytes.data(), bytes.size())) {
    Mend();
    throw EMapStreamExcept(kUnableToMapText);
  }
}

void TSharedMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

bool TSharedMemoryStream::CopyRecords(std::string& out) {
  out.clear();
  // A cut meeting the copy: made whole, then what it kept is copied. A cut within the page
  // where the records end zeroes their tail without a fault, so the file's length is asked once
  // the copy is taken: a copy such a cut may have met is taken again.
  for (int attempt = 0; attempt < kMendAttempts; ++attempt) {
    if (!Settle()) return false;
    THeaderFields fields;
    if (LoadHeader(fields)) {
      const int32_t size = std::clamp(fields.size, 0, DataCapacity(fields));
      out.resize(static_cast<size_t>(size));
      if ((size == 0 || CopyFromMapped(out.data(), memory_, out.size())) && map_->WholeExactly())
        return true;
    }
    out.clear();
    if (!Mend()) return false;
  }
  return false;
}

void TSharedMemoryStream::SaveToStream(TStream& dest) {
  std::string bytes;
  if (!CopyRecords(bytes)) return;
  if (!bytes.empty()) dest.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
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
