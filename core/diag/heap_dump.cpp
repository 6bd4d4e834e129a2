/*
 * Finds the process's heap-like memory in /proc/self/maps and copies each region into a newly
 * created numbered dump file, returning the text that describes it for the log report.
 * ProcessHeaps keeps writable anonymous or "[heap]" mappings within count and size limits;
 * DumpHeap creates the file through CreateDumpFile, builds the header text, then copies the region
 * in chunks through process_vm_readv so unreadable pages become zeros instead of faults. With no
 * file it returns an empty string.
 */
#include "core/diag/heap_dump.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/base/rtl_object.h"

namespace ivl {

namespace {

// Highest number tried for a day's dump name before giving up.
constexpr int kMaxDumpNumber = 100000;
// Caps the copy buffer at 1 MiB whatever the region size.
constexpr size_t kChunkBytes = 1 << 20;
// Fallback reads are split at 4096-byte boundaries.
constexpr size_t kPageBytes = 4096;

std::string Thousands(uint64_t value) {
  return InsertThousandSeparators(std::to_string(value), ",");
}

// Copies Size bytes at Address of this process into Buffer (already zeroed), page by page once
// a whole read fails, so unreadable pages stay zero instead of faulting.
void ReadOwnMemory(uintptr_t address, char* buffer, size_t size) {
  const pid_t self = ::getpid();
  iovec local{buffer, size}, remote{reinterpret_cast<void*>(address), size};
  // One read for the whole range; only a short or failed read falls back to pages.
  if (::process_vm_readv(self, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size)) return;
  for (size_t done = 0; done < size;) {
    // Reads up to the next page boundary: at address 0x1F00 the piece is 4096 - 3840 = 256 bytes.
    const size_t piece = std::min(kPageBytes - (address + done) % kPageBytes, size - done);
    local = {buffer + done, piece};
    remote = {reinterpret_cast<void*>(address + done), piece};
    if (::process_vm_readv(self, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(piece))
      std::fill(buffer + done, buffer + done + piece, '\0');
    done += piece;
  }
}

uint64_t WriteSome(int fd, const char* data, size_t size) {
  uint64_t written = 0;
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // Any error other than EINTR, or a zero write, stops; the return counts only bytes actually
    // written.
    if (n <= 0) break;
    data += n;
    size -= static_cast<size_t>(n);
    written += static_cast<uint64_t>(n);
  }
  return written;
}

// " + FIXED", " + FREE", " + MOVEABLE" for the flags that are set, without the first two
// characters.
std::string BlockFlagWords(bool fixed, bool free, bool moveable) {
  std::string words;
  if (fixed) words += " + FIXED";
  if (free) words += " + FREE";
  if (moveable) words += " + MOVEABLE";
  // Only FIXED set gives " FIXED", the leading space kept; no flag gives an empty string.
  return words.size() >= 2 ? words.substr(2) : std::string();
}

struct DumpFile {
  int fd = -1;
  std::string name;
};

DumpFile CreateDumpFile() {
  const DateTimeParts today = TDateTime::Now().Decode();
  // Numbers are tried from 1 upward until an open succeeds.
  for (int number = 1; number <= kMaxDumpNumber; ++number) {
    DumpFile file{-1, DumpFileName(today, number)};
    // O_EXCL: a taken number (or anything planted under its name) is skipped, never reused.
    file.fd = ::open(file.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file.fd >= 0) return file;
    // Any failure other than an existing name (such as a missing or read-only folder) ends the
    // search at once.
    if (errno != EEXIST) break;
  }
  // fd -1 tells DumpHeap no file was made.
  return {};
}

}  // namespace

std::optional<std::vector<HeapInfo>> ProcessHeaps() {
  std::ifstream maps("/proc/self/maps");
  if (!maps) return std::nullopt;
  std::vector<HeapInfo> heaps;
  std::string line;
  // At most kMaxHeaps mappings are returned, in the order the maps file lists them.
  while (std::getline(maps, line) && heaps.size() < kMaxHeaps) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    // Address range, permissions, offset, device and inode, then the rest of the line as the path.
    fields >> range >> perms >> offset >> device >> inode;
    std::getline(fields >> std::ws, path);
    // Only mappings readable and writable and not backed by a file (inode 0) qualify.
    if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w' || inode != "0") continue;
    // Named mappings such as "[stack]" are dropped; unnamed ones and "[heap]" stay.
    if (!path.empty() && path != "[heap]") continue;
    const size_t dash = range.find('-');
    if (dash == std::string::npos) continue;
    try {
      const uint64_t start = std::stoull(range.substr(0, dash), nullptr, 16);
      const uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
      // Empty, reversed or oversized ranges are skipped.
      if (end <= start || end - start > kMaxHeapBytes) continue;
      heaps.push_back({static_cast<uintptr_t>(start), end - start});
    } catch (const std::exception&) {
      continue;
    }
  }
  return heaps;
}

std::string DumpFileName(const DateTimeParts& day, int number) {
  // Day and month padded to two digits and year to four, then the number unpadded, so number 7
  // ends in "-7.dmp".
  return fmt::format("dump{:02}{:02}{:04}-{}.dmp", day.day, day.month, day.year, number);
}

std::string DumpHeap(const HeapInfo& heap) {
  const DumpFile file = CreateDumpFile();
  // Without a dump file nothing is described, so the report has no entry for this heap.
  if (file.fd < 0) return {};
  std::string text =
      fmt::format("Heap ID : 0x{:08X}\r\nHead Dump : {}\r\n", heap.Address, file.name);
  // A mapping is dumped as one block: in use and not moveable, never locked.
  uint64_t offset = 0;
  text += fmt::format("Address : 0x{:08X}\r\n", heap.Address);
  text += "Block Size : " + Thousands(heap.Size) + "\r\n";
  text += "Flags : " + BlockFlagWords(true, false, false) + "\r\n";
  text += "Lock Count : 0\r\n";
  // The single block starts the file, so its offset is 0.
  text += "File Offset In Dump : " + Thousands(offset) + fmt::format(" - 0x{:08X}\r\n", offset);
  text += "\r\n";
  // Sized for one chunk, or the whole region when smaller.
  std::string buffer(static_cast<size_t>(std::min<uint64_t>(heap.Size, kChunkBytes)), '\0');
  for (uint64_t done = 0; done < heap.Size;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(heap.Size - done, kChunkBytes));
    // Zeroed again before each read, as ReadOwnMemory expects a zeroed buffer.
    std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(piece), '\0');
    ReadOwnMemory(heap.Address + static_cast<uintptr_t>(done), buffer.data(), piece);
    offset += WriteSome(file.fd, buffer.data(), piece);
    done += piece;
  }
  ::close(file.fd);
  return text;
}

}  // namespace ivl
