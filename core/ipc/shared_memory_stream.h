// TSharedMemoryStream: a stream over a named shared-memory segment that every process opening
// the same name sees: the same bytes, the same used size and the same position. Segment layout
// (all integers 32-bit signed little-endian):
//   offset 0  Size      used bytes of the data area
//   offset 4  Position  shared read/write offset into the data area
//   offset 8  Capacity  size of the data area, written by the creator
//   offset 12 data      Capacity bytes
//   4 bytes             the lost-record counts (see CountLost), in the alignment gap before:
//   last 8 bytes        the drain mark (see CommitDrained), 8-byte aligned after the data
// A reader that knows only header, data and drain mark sees the same segment: the counts sit in
// bytes it never touches.
// A segment that holds records (or a drain mark, or lost-record counts) outlives its last holder:
// the next instance takes its records over, so a restart of every writer loses nothing. The stream
// takes no lock itself: hold the segment's mutex around every access (Write, Read, Seek,
// SaveToFile, Clear...): `ScopedLock access = stream.Access(500); if (access) ...`, or BeginAccess
// (result wrSignaled or wrAbandoned) and EndAccess.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/stream.h"
#include "core/ipc/map_stream_errors.h"
#include "core/ipc/mutex.h"
#include "platform/ipc/file_mapping.h"
#include "platform/ipc/scoped_lock.h"
#include "platform/ipc/wake_socket.h"

namespace ivl {

// The system's one segment, used by the filter and the service.
inline constexpr const char* kIronveilMapFileName = "_IronveilMapFile";
inline constexpr int32_t kIronveilMapFileCapacity = 102400;
inline constexpr int32_t kMapStreamHeaderSize = 12;
inline constexpr int32_t kMapStreamMarkSize = 8;
inline constexpr int32_t kMapStreamLostSize = 4;
// The largest data area the drain mark can describe.
inline constexpr int32_t kMapStreamMaxCapacity = (1 << 24) - 1;
// Each lost-record count of the segment stops here; a writer keeps what goes beyond in its own
// memory and adds it once a drain has taken the count away (see CountLost).
inline constexpr uint32_t kLostRecordsCeiling = 0xFFFF;

// Why a writer could not append a record.
enum class TLostReason { Full, Busy };

// Records writers could not append since a drain last reported them: the segment was full, or
// its mutex stayed busy for the writer's whole wait.
struct TLostRecords {
  uint32_t Full = 0;
  uint32_t Busy = 0;
  bool Any() const { return Full != 0 || Busy != 0; }
};

enum class TAppendResult { Appended, Full, Busy };

// The mutex of a segment: its name followed by "-Mutex".
std::string MapStreamMutexName(const std::string& segmentName);
// The wake of a segment's drain (see WakeListener): its name followed by "-Wake".
std::string MapStreamWakeName(const std::string& segmentName);

// What a watcher sees of a segment without holding it.
struct TSegmentGlance {
  int32_t Size = 0;
  int32_t Capacity = 0;
  TLostRecords Lost;
};

class TSharedMemoryStream : public TStream {
 public:
  enum : uint8_t { stNone = 0, stCreated = 1, stOpened = 2 };

  // Creates the segment (zero-filled, header Capacity = capacity, Size = Position = 0) or opens
  // it when some process holds it (header untouched), then creates or opens its mutex.
  // Raises EMapStreamCreate or EMutexCreate. Afterwards the last error is 183 exactly when the
  // mutex, and so the segment pair, already existed, else 0.
  TSharedMemoryStream(std::string name, int32_t capacity);
  ~TSharedMemoryStream() override;

  // Waits for the segment's mutex without a limit, or at most timeoutMs.
  uint8_t BeginAccess();
  uint8_t BeginAccess(uint32_t timeoutMs);
  // Releases the mutex; true on success.
  bool EndAccess();
  // The segment's mutex held for one scope (see ScopedLock), waiting at most timeoutMs.
  ScopedLock Access(uint32_t timeoutMs = kInfinite);

  // Copies at the shared Position; a write that does not fit within the capacity writes nothing
  // and returns 0. Negative Position or count: 0. A write that takes the segment past half full
  // wakes the drain (one datagram, see MapStreamWakeName).
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  // Origin 0 sets Position, 1 adds to it, 2 sets it to Size + offset; no bounds check.
  int64_t Seek(int64_t offset, uint16_t origin) override;
  // Raises EMapStreamExcept "Map Stream is of a fixed size, cannot grow beyond N bytes" beyond
  // the capacity; Position is not touched.
  void SetSize(int64_t newSize) override;
  // The header's Size.
  int64_t GetSize() override;

  // Size and Position both become 0.
  void Clear();

  // The filter's append of one record: waits at most timeoutMs for the mutex (one abandoned by a
  // dead owner is taken too), checks the header (CheckRecords), writes the record whole at the
  // shared Position or not at all, and counts a record it could not append. A segment cut short
  // under the write is made whole and the record written once more.
  TAppendResult AppendRecord(std::string_view record, uint32_t timeoutMs);
  // Counts one lost record; needs no lock. A 32-bit word: the low half counts Full, the high
  // half Busy, each stopping at kLostRecordsCeiling; what goes beyond (or comes while the file
  // is cut short) this instance keeps and adds as soon as the word has room again: at its next
  // append or count, or when it closes (logged through OnDamage if the word has no room then).
  void CountLost(TLostReason reason);
  // Lost records this instance holds back (for tests).
  TLostRecords HeldBackLost() const;
  TLostRecords LostRecords() const;
  // Takes away what a drain reported (counted since stays).
  void ForgetLost(const TLostRecords& reported);

  // Under the mutex, before records are appended or moved out: a header that no writer of
  // records leaves (Capacity not the segment's, Size or Position outside the data area, Position
  // not at the end of the data) is reported through OnDamage, the records it still vouches for
  // are kept, the bytes it cannot (with scanData, also what follows a NUL byte or a record's
  // missing CR LF) are dropped, and Size and Position are set behind the kept records. Only
  // records within what both Size and Position vouch for are counted lost: bytes only one of
  // them claims may be stale bytes of drained records. False when the segment cannot be used (a
  // file cut short that cannot be made whole).
  bool CheckRecords(bool scanData = false);
  // False when the segment's file is shorter than its mapping (see FileMapping::Whole).
  bool Whole() const { return map_->Whole(); }
  // Where damage is reported: a segment cut short and made whole again, a header out of range,
  // lost-record counts no segment could take. A trace line unless replaced.
  std::function<void(std::string_view)> OnDamage;

  // Moving records out exactly once. The drain copies the first `count` used bytes elsewhere,
  // then commits with CommitDrained(count): one atomic store that both marks those bytes as
  // gone and advances DrainGeneration(). Whoever next touches the segment under its mutex
  // (this stream's Clear, a writer's Write, a drain after a crash) removes the marked bytes
  // first. A drain killed before its commit leaves the generation as it found it, one killed
  // after leaves it advanced; with the generation noted before the copy, the drain's next run
  // knows whether its copy counts.
  // 0 while the file is cut short.
  uint32_t DrainGeneration() const;
  // False (nothing committed) when the segment cannot be used.
  bool CommitDrained(int32_t count);
  // The same, only while the drain generation is still `generation`: a segment cut short and
  // made whole since the copy (a new series of generations) may no longer hold what was copied,
  // so nothing is committed (false).
  bool CommitDrained(int32_t count, uint32_t generation);
  // Under the mutex: the used bytes (0 to Size) into out, as they are once the copy is taken (a
  // cut meeting it is mended and reported, and what it kept copied); false (out empty) when the
  // segment cannot be made whole.
  bool CopyRecords(std::string& out);
  // Size, Capacity and the lost-record counts as they are now, without the mutex: a hint, not a
  // count to rely on; nothing while the file is cut short.
  std::optional<TSegmentGlance> Glance() const;
  // Bytes marked by CommitDrained and not yet removed (for tests); 0 while the file is cut short.
  int32_t PendingDrained() const;
  // Under the mutex, first of every access that reads or changes the segment: makes a file cut
  // short whole again (reported through OnDamage; false when it cannot be, and then nothing may
  // be touched), then removes bytes a committed drain marked.
  bool Settle();
  // The whole of source (from its start) becomes the used data; Position is not touched.
  virtual void LoadFromStream(TStream& source);
  virtual void LoadFromFile(const std::string& fileName);
  // Writes the used bytes (0 to Size) to dest; Position is not used.
  virtual void SaveToStream(TStream& dest);
  // Appends the used bytes to the file (created when missing), holding it exclusively.
  // The file-stream exception propagates when it cannot be opened or created.
  virtual void SaveToFile(const std::string& fileName);

  const std::string& Name() const { return name_; }
  // The capacity given to the constructor (the header's may differ when the segment existed).
  int32_t Capacity() const { return capacity_; }
  uint8_t State() const { return state_; }
  TMutex& Mutex() const { return *mutex_; }
  // The mapped view (header) and the data area 12 bytes further.
  uint8_t* Header() const { return header_; }
  uint8_t* Memory() const { return memory_; }

  // The header's fields; 0 while the page is cut away.
  int32_t HeaderSize() const;
  int32_t HeaderPosition() const;
  int32_t HeaderCapacity() const;

  // For tests: called inside Write once the write is known to fit, just before its bytes are
  // copied (a test kills the writer there).
  std::function<void()> OnWriteCopy;
  // For tests: called inside Settle after each step that a kill may interrupt ("copied": a
  // piece copied to the front, not yet marked; "moved": all of it there; "resized": Size and
  // Position set, the mark not yet cleared).
  std::function<void(std::string_view step)> OnSettleStep;

 private:
  void Open();
  struct THeaderFields {
    int32_t size = 0;
    int32_t position = 0;
    int32_t capacity = 0;
  };
  // A file cut short made whole again: the records before the cut that can be trusted stay.
  // Without `exactly`, only a cut that took pages of the view away is seen (no system call).
  bool Guard(bool exactly);
  // After a touch of the view met a cut (or Guard saw one): makes the file whole, keeps what
  // can be trusted and reports what the cut took; false when it cannot be made whole.
  bool Mend();
  void Damage(const std::string& text);
  // The records in the first `limit` bytes: up to the first NUL byte, back to the last CR LF.
  // False when a cut met the scan.
  bool TrustedEnd(int32_t limit, int32_t& end) const;
  // The capacity the view was made for (the header's when it is right).
  int32_t ViewCapacity(int32_t headerCapacity) const;
  void FlushHeldBackLost();
  // Adds n to a lost-record count up to its ceiling; returns what did not fit.
  uint64_t AddLost(int shift, uint64_t n);
  // The write under the mutex: the count written, 0 when it does not fit, -1 when a cut met it.
  int32_t WriteSettled(const void* buffer, int32_t count);
  void SendWake();
  // Every touch of the view: false when a cut took its page away.
  bool LoadHeader(THeaderFields& fields) const;
  bool LoadMark(uint64_t& mark) const;
  bool StoreMark(uint64_t mark);
  bool LoadLost(uint32_t& word) const;
  // The capacity the bound checks use: the header's, never beyond the mapped view.
  int32_t DataCapacity(const THeaderFields& fields) const;
  bool StoreField(size_t offset, int32_t value);
  // Size and Position in one store.
  bool StoreHeader(int32_t size, int32_t position);
  // Settle once Guard has passed; false when a cut met it.
  bool SettleWhole();

  std::string name_;
  int32_t capacity_;
  uint8_t state_ = stNone;
  std::unique_ptr<FileMapping> map_;
  uint8_t* header_ = nullptr;
  uint8_t* memory_ = nullptr;
  uint8_t* mark_ = nullptr;
  uint8_t* lost_ = nullptr;
  std::unique_ptr<TMutex> mutex_;
  // Made at the first wake: a filter that never fills half the segment opens no socket.
  std::unique_ptr<WakeSender> wake_;
  // The drain mark as this holder last stored it: a cut takes the segment's, and a removal
  // this holder began is finished from it (see Mend).
  uint64_t ownMark_ = 0;
  // Lost records beyond the segment's counts: Full, Busy.
  std::atomic<uint64_t> heldBack_[2]{};
};

// Looks at a segment often and cheaply (a few system calls, no lock, no hold): the segment still
// goes with its last holder, and a filter never waits for the watcher.
class TSegmentWatch {
 public:
  explicit TSegmentWatch(std::string name) : peek_(std::move(name)) {}
  // Nothing when no segment of that name exists now. Read without the mutex: a hint, not a
  // count to rely on.
  std::optional<TSegmentGlance> Look();

 private:
  FileMappingPeek peek_;
};

}  // namespace ivl
