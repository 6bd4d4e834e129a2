// The version stamp every deliverable carries: an ELF note named "IRONVEIL" (type 1) whose
// descriptor is four 16-bit numbers (major, minor, release, build) in the file's byte order.
// The reader below walks the ELF structures with bounds checks, so any bytes are safe input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace ivl {

inline constexpr char kVersionNoteName[] = "IRONVEIL";
inline constexpr uint32_t kVersionNoteType = 1;

using VersionNumbers = std::array<uint16_t, 4>;

// Random access to the bytes of a file: fills Buffer with Count bytes from Offset, or returns
// false when they are not all there.
using ByteReader = std::function<bool(uint64_t offset, void* buffer, size_t count)>;

// The numbers of the first version note in the note sections (or, without section headers, the
// note segments) of an ELF image of Size bytes; nullopt when it has none or is not ELF.
std::optional<VersionNumbers> FindVersionNote(const ByteReader& read, uint64_t size);
std::optional<VersionNumbers> FindVersionNote(std::span<const uint8_t> image);

}  // namespace ivl
