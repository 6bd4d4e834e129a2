/*
 * Finds the version note in an ELF image through a caller-supplied byte reader, never asking it
 * for bytes beyond the stated size. ElfView::ReadHeader decodes the identification and header
 * fields in the file's class and byte order, and must run first, since both walks depend on the
 * fields it fills. FromSections searches the SHT_NOTE sections; FindVersionNote tries the PT_NOTE
 * segments whenever the sections give nothing. Each note area is read whole into memory and parsed
 * record by record in FromNotes.
 */
#include "core/util/version_note.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace ivl {

namespace {

constexpr uint32_t kSectionNote = 7;          // SHT_NOTE
constexpr uint32_t kSegmentNote = 4;          // PT_NOTE
// Caps the buffer FromNotes allocates, so a size field of any value cannot demand more than 1 MiB.
constexpr uint64_t kMaxNoteBytes = 1u << 20;  // real note sections are tiny
// Matters under extended numbering, where the count comes from a 32- or 64-bit field of section 0.
constexpr uint64_t kMaxTableEntries = 1u << 16;

// Reads the header fields of one ELF image in its own class and byte order.
class ElfView {
 public:
  // Keeps a reference to Read, so the reader must outlive the view.
  ElfView(const ByteReader& read, uint64_t size) : read_(read), size_(size) {}

  // Byte 4 is the class (1 = 32-bit, 2 = 64-bit) and byte 5 the encoding (1 = little, 2 = big
  // endian); the table offsets, entry sizes and counts are then read at that class's positions,
  // with 32-bit offsets widened.
  bool ReadHeader() {
    uint8_t ident[16];
    if (!Fetch(0, ident, sizeof ident)) return false;
    if (std::memcmp(ident,
                    "\x7f"
                    "ELF",
                    4) != 0)
      return false;
    if (ident[4] != 1 && ident[4] != 2) return false;
    if (ident[5] != 1 && ident[5] != 2) return false;
    is64_ = ident[4] == 2;
    bigEndian_ = ident[5] == 2;
    if (is64_) {
      return U64(0x28, shoff_) && U16(0x3A, shentsize_) && U16(0x3C, shnum_) && U64(0x20, phoff_) &&
             U16(0x36, phentsize_) && U16(0x38, phnum_);
    }
    uint32_t shoff = 0, phoff = 0;
    if (!(U32(0x20, shoff) && U16(0x2E, shentsize_) && U16(0x30, shnum_) && U32(0x1C, phoff) &&
          U16(0x2A, phentsize_) && U16(0x2C, phnum_)))
      return false;
    shoff_ = shoff;
    phoff_ = phoff;
    return true;
  }

  std::optional<VersionNumbers> FromSections() {
    // Offset 0 means no section table; an entry smaller than the standard 0x40 or 0x28 bytes could
    // not hold the fields read below.
    if (shoff_ == 0 || shentsize_ < (is64_ ? 0x40 : 0x28)) return std::nullopt;
    uint64_t count = shnum_;
    if (count == 0) {  // extended numbering: the real count is the size of section 0
      if (!Word(shoff_ + (is64_ ? 0x20 : 0x14), count)) return std::nullopt;
    }
    // count is at most 65536 and shentsize_ at most 65535, so their product cannot overflow before
    // Fits checks that the whole table lies inside the image.
    if (count > kMaxTableEntries || !Fits(shoff_, count * shentsize_)) return std::nullopt;
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t entry = shoff_ + i * shentsize_;
      uint32_t type = 0;
      uint64_t offset = 0, bytes = 0, align = 0;
      if (!U32(entry + 4, type)) return std::nullopt;
      if (type != kSectionNote) continue;
      if (!Word(entry + (is64_ ? 0x18 : 0x10), offset) ||
          !Word(entry + (is64_ ? 0x20 : 0x14), bytes) ||
          !Word(entry + (is64_ ? 0x30 : 0x20), align))
        return std::nullopt;
      // A note section without the version note does not end the search; the next SHT_NOTE section
      // is tried.
      if (auto found = FromNotes(offset, bytes, align)) return found;
    }
    return std::nullopt;
  }

  std::optional<VersionNumbers> FromSegments() {
    if (phoff_ == 0 || phentsize_ < (is64_ ? 0x38 : 0x20)) return std::nullopt;
    const uint64_t count = phnum_;
    // phnum_ and phentsize_ are both 16-bit, so their product stays below 2^32.
    if (!Fits(phoff_, count * phentsize_)) return std::nullopt;
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t entry = phoff_ + i * phentsize_;
      uint32_t type = 0;
      uint64_t offset = 0, bytes = 0, align = 0;
      if (!U32(entry, type)) return std::nullopt;
      if (type != kSegmentNote) continue;
      if (!Word(entry + (is64_ ? 0x08 : 0x04), offset) ||
          !Word(entry + (is64_ ? 0x20 : 0x10), bytes) ||
          !Word(entry + (is64_ ? 0x30 : 0x1C), align))
        return std::nullopt;
      if (auto found = FromNotes(offset, bytes, align)) return found;
    }
    return std::nullopt;
  }

 private:
  // Compares count with size_ - offset only after offset <= size_, so offset + count is never
  // formed and cannot wrap; with size 100, offset 90 and count 20 it fails, since 20 > 10.
  bool Fits(uint64_t offset, uint64_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }
  bool Fetch(uint64_t offset, void* buffer, size_t count) const {
    return Fits(offset, count) && read_(offset, buffer, count);
  }

  // Uses the byte order ReadHeader found; the fields decoded before that are single bytes.
  uint16_t Decode16(const uint8_t* b) const {
    return bigEndian_ ? static_cast<uint16_t>(b[0] << 8 | b[1])
                      : static_cast<uint16_t>(b[1] << 8 | b[0]);
  }
  uint32_t Decode32(const uint8_t* b) const {
    uint32_t v = 0;
    // Little-endian bytes 01 00 00 00: i = 0 takes b[3], and so on down to b[0], giving 1.
    for (int i = 0; i < 4; ++i) v = v << 8 | b[bigEndian_ ? i : 3 - i];
    return v;
  }
  uint64_t Decode64(const uint8_t* b) const {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | b[bigEndian_ ? i : 7 - i];
    return v;
  }

  bool U16(uint64_t offset, uint16_t& value) const {
    uint8_t b[2];
    if (!Fetch(offset, b, 2)) return false;
    value = Decode16(b);
    return true;
  }
  bool U32(uint64_t offset, uint32_t& value) const {
    uint8_t b[4];
    if (!Fetch(offset, b, 4)) return false;
    value = Decode32(b);
    return true;
  }
  bool U64(uint64_t offset, uint64_t& value) const {
    uint8_t b[8];
    if (!Fetch(offset, b, 8)) return false;
    value = Decode64(b);
    return true;
  }
  // An address-sized field: 32 or 64 bits by the file's class.
  bool Word(uint64_t offset, uint64_t& value) const {
    if (is64_) return U64(offset, value);
    uint32_t v = 0;
    if (!U32(offset, v)) return false;
    value = v;
    return true;
  }

  // Each record is a 12-byte header (name size, descriptor size, type) followed by the name and
  // the descriptor, each starting on the step.
  std::optional<VersionNumbers> FromNotes(uint64_t offset, uint64_t bytes, uint64_t align) const {
    // Rejects empty areas, areas over the cap and areas that do not lie wholly inside the image,
    // before allocating.
    if (bytes == 0 || bytes > kMaxNoteBytes || !Fits(offset, bytes)) return std::nullopt;
    std::vector<uint8_t> data(static_cast<size_t>(bytes));
    if (!read_(offset, data.data(), data.size())) return std::nullopt;
    // Name and descriptor each start on the section's alignment (4, or 8 for 8-aligned notes).
    const uint64_t step = align == 8 ? 8 : 4;
    auto alignUp = [step](uint64_t at) { return (at + step - 1) / step * step; };
    uint64_t pos = 0;
    // Every bound below is tested as a difference from bytes, so no size field can make an index
    // wrap or pass the end of data.
    while (bytes - pos >= 12) {
      const uint64_t nameSize = Decode32(&data[pos]);
      const uint64_t descSize = Decode32(&data[pos + 4]);
      const uint32_t type = Decode32(&data[pos + 8]);
      const uint64_t nameAt = pos + 12;
      if (nameSize > bytes - nameAt) break;
      const uint64_t descAt = alignUp(nameAt + nameSize);
      if (descAt > bytes || descSize > bytes - descAt) break;
      const std::string_view name(reinterpret_cast<const char*>(&data[nameAt]), nameSize);
      // sizeof counts the name's terminating NUL, so nameSize must include it too; a descriptor
      // shorter than 8 bytes cannot hold four numbers.
      if (type == kVersionNoteType && descSize >= 8 &&
          name == std::string_view(kVersionNoteName, sizeof kVersionNoteName)) {
        VersionNumbers numbers{};
        // Only the first eight descriptor bytes are read; little-endian 02 00 00 00 01 00 23 00
        // gives 2, 0, 1, 35.
        for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = Decode16(&data[descAt + 2 * i]);
        return numbers;
      }
      // With step 4, a 9-byte name at pos 0 puts the descriptor at alignUp(21) = 24, and an 8-byte
      // descriptor moves pos to 32.
      pos = alignUp(descAt + descSize);
      if (pos > bytes) break;
    }
    return std::nullopt;
  }

  const ByteReader& read_;
  uint64_t size_;
  bool is64_ = false;
  bool bigEndian_ = false;
  uint64_t shoff_ = 0, phoff_ = 0;
  uint16_t shentsize_ = 0, shnum_ = 0, phentsize_ = 0, phnum_ = 0;
};

}  // namespace

// Sections come first; segments serve when the section table is absent, unusable or lists no
// version note.
std::optional<VersionNumbers> FindVersionNote(const ByteReader& read, uint64_t size) {
  ElfView elf(read, size);
  if (!elf.ReadHeader()) return std::nullopt;
  if (auto found = elf.FromSections()) return found;
  return elf.FromSegments();
}

// The reader copies from the span and refuses any range outside it; the lambda holds the span's
// pointer and size, not its bytes.
std::optional<VersionNumbers> FindVersionNote(std::span<const uint8_t> image) {
  const ByteReader read = [image](uint64_t offset, void* buffer, size_t count) {
    if (offset > image.size() || count > image.size() - offset) return false;
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (count != 0) std::memcpy(buffer, image.data() + offset, count);
    return true;
  };
  return FindVersionNote(read, image.size());
}

}  // namespace ivl
