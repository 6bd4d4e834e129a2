// TSharedMemoryStream: a stream over a named shared-memory segment that every process opening
// the same name sees: the same bytes, the same used size and the same position. Segment layout
// (all integers 32-bit signed little-endian):
//   offset 0  Size      used bytes of the data area
//   offset 4  Position  shared read/write offset into the data area
//   offset 8  Capacity  size of the data area, written by the creator
//   offset 12 data      Capacity bytes
//   last 8 bytes        the drain mark (see CommitDrained), 8-byte aligned after the data
// A segment that holds records (or a drain mark) outlives its last holder: the next instance
// takes its records over, so a restart of every writer loses nothing.
// The stream takes no lock itself: hold the segment's mutex around every access (Write, Read,
// Seek, SaveToFile, Clear...): `ScopedLock access = stream.Access(500); if (access) ...`, or
// BeginAccess (result wrSignaled or wrAbandoned) and EndAccess.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/base/stream.h"
#include "platform/ipc/file_mapping.h"
#include "platform/ipc/scoped_lock.h"
#include "core/ipc/map_stream_errors.h"
#include "core/ipc/mutex.h"

namespace ivl {

// The system's one segment, used by the filter and the service.
inline constexpr const char* kIronveilMapFileName = "_IronveilMapFile";
inline constexpr int32_t kIronveilMapFileCapacity = 102400;
inline constexpr int32_t kMapStreamHeaderSize = 12;
inline constexpr int32_t kMapStreamMarkSize = 8;

// The mutex of a segment: its name followed by "-Mutex".
std::string MapStreamMutexName(const std::string& segmentName);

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
  // and returns 0. Negative Position or count: 0.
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

  // Moving records out exactly once. The drain copies the first `count` used bytes elsewhere,
  // then commits with CommitDrained(count): one atomic store that both marks those bytes as
  // gone and advances DrainGeneration(). Whoever next touches the segment under its mutex
  // (this stream's Clear, a writer's Write, a drain after a crash) removes the marked bytes
  // first. A drain killed before its commit leaves the generation as it found it, one killed
  // after leaves it advanced; with the generation noted before the copy, the drain's next run
  // knows whether its copy counts.
  uint32_t DrainGeneration() const;
  void CommitDrained(int32_t count);
  // Bytes marked by CommitDrained and not yet removed (for tests).
  int32_t PendingDrained() const;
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

  int32_t HeaderSize() const;
  int32_t HeaderPosition() const;
  int32_t HeaderCapacity() const;

 private:
  void Open();
  // Removes bytes a committed drain marked; every access that reads or changes the data calls it.
  void Settle();
  uint64_t LoadMark() const;
  void StoreMark(uint32_t pending, uint32_t generation);
  // The capacity the bound checks use: the header's, never beyond the mapped view.
  int32_t DataCapacity() const;
  void SetHeaderSize(int32_t value);
  void SetHeaderPosition(int32_t value);

  std::string name_;
  int32_t capacity_;
  uint8_t state_ = stNone;
  std::unique_ptr<FileMapping> map_;
  uint8_t* header_ = nullptr;
  uint8_t* memory_ = nullptr;
  uint8_t* mark_ = nullptr;
  std::unique_ptr<TMutex> mutex_;
};

}  // namespace ivl
