// The process's "heaps" (its writable anonymous memory mappings) and their dump files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/date_time.h"

namespace ivl {

// One mapping; it is dumped as a single block.
struct HeapInfo {
  uintptr_t Address = 0;
  uint64_t Size = 0;
};

// Mappings larger than this (sanitizer shadow memory, huge reservations) are left out, and at
// most kMaxHeaps are listed, so a report stays a bounded amount of disk and time.
inline constexpr uint64_t kMaxHeapBytes = uint64_t{256} << 20;
inline constexpr size_t kMaxHeaps = 256;

// The readable and writable anonymous mappings ("[heap]" and unnamed ones) from
// /proc/self/maps; nullopt when that cannot be read.
std::optional<std::vector<HeapInfo>> ProcessHeaps();

// "dump" + dd + mm + yyyy + "-" + Number + ".dmp", e.g. dump17032009-1.dmp.
std::string DumpFileName(const DateTimeParts& day, int number);

// Creates the first free dump file of today in the current directory (owner-only), writes the
// heap's bytes into it (unreadable pages as zeros) and returns the heap's text for the report;
// "" and no file when none can be created.
std::string DumpHeap(const HeapInfo& heap);

}  // namespace ivl
