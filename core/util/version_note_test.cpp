/*
 * Tests the version-note reader on a probe program stamped by the build, both through
 * GetProductVersionString and as raw bytes with its section table cut off, and on little-endian
 * ELF64 images assembled here. The assembled cases vary note order, alignment, type, name and
 * descriptor length, and a damage test truncates and corrupts a good image, requiring only that
 * each call returns.
 */
#include "core/util/version_note.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/program_path.h"
#include "core/util/product_version.h"

namespace ivl {
namespace {

// A file that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A minimal little-endian ELF64 image with one SHT_NOTE section holding Notes.
std::vector<uint8_t> MakeElf64(const std::vector<uint8_t>& notes, uint64_t align = 4) {
  // The 64-byte ELF64 header starts zeroed; put writes Value little-endian over Bytes bytes,
  // growing the image when needed.
  std::vector<uint8_t> image(64, 0);
  auto put = [&image](size_t at, uint64_t value, size_t bytes) {
    if (image.size() < at + bytes) image.resize(at + bytes);
    for (size_t i = 0; i < bytes; ++i) image[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  // Magic, class 2 (64-bit), encoding 1 (little-endian) and version 1.
  std::memcpy(image.data(),
              "\x7f"
              "ELF\x02\x01\x01",
              7);
  const size_t notesAt = 64;
  image.insert(image.end(), notes.begin(), notes.end());
  while (image.size() % 8) image.push_back(0);
  // The section table follows the notes at the next multiple of 8; one bare version note of 32
  // bytes puts it at 96.
  const size_t shoff = image.size();
  // e_shoff here, then e_shentsize 64 and e_shnum 2.
  put(0x28, shoff, 8);
  put(0x3A, 64, 2);
  put(0x3C, 2, 2);
  // Section 0 is the null section; section 1 the notes.
  const size_t s1 = shoff + 64;
  // Writing the last byte of section 1 grows the image to hold both zeroed 64-byte entries, so
  // section 0 stays all zero as the null section.
  put(s1 + 63, 0, 1);
  // Type 7 is SHT_NOTE; then sh_offset, sh_size and sh_addralign at 0x18, 0x20 and 0x30.
  put(s1 + 4, 7, 4);
  put(s1 + 0x18, notesAt, 8);
  put(s1 + 0x20, notes.size(), 8);
  put(s1 + 0x30, align, 8);
  return image;
}

// One little-endian note record: the name size counts the NUL, and name and descriptor are each
// padded to Align; "IRONVEIL" with kDesc takes 12 + 12 + 8 = 32 bytes.
std::vector<uint8_t> Note(const std::string& name, uint32_t type, const std::vector<uint8_t>& desc,
                          size_t align = 4) {
  std::vector<uint8_t> out;
  auto u32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  u32(static_cast<uint32_t>(name.size() + 1));
  u32(static_cast<uint32_t>(desc.size()));
  u32(type);
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
  while (out.size() % align) out.push_back(0);
  out.insert(out.end(), desc.begin(), desc.end());
  while (out.size() % align) out.push_back(0);
  return out;
}

const std::vector<uint8_t> kDesc{2, 0, 0, 0, 1, 0, 35, 0};  // 2.0.1.35

TEST(ProductVersion, StampedProgramGivesProjectVersion) {
  EXPECT_EQ(GetProductVersionString(IVL_VERSION_PROBE), IVL_VERSION_TEXT);
}

TEST(ProductVersion, FilesWithoutNoteGiveEmpty) {
  EXPECT_EQ(GetProductVersionString(ProgramPath()), "");  // an ELF program that is not stamped
  EXPECT_EQ(GetProductVersionString("/nonexistent/ivl-file"), "");
  EXPECT_EQ(GetProductVersionString("/proc/self"), "");  // a directory
  EXPECT_EQ(GetProductVersionString(""), "");
}

TEST(ProductVersion, StrippedOfSectionHeadersStillFoundInSegment) {
  std::vector<uint8_t> image = ReadAll(IVL_VERSION_PROBE);
  ASSERT_GT(image.size(), 64u);
  // With e_shoff zero, FromSections gives up, so the numbers must come from the PT_NOTE segment
  // that holds the stamp's allocated section.
  std::memset(&image[0x28], 0, 8);  // no section header table
  const auto numbers = FindVersionNote(image);
  ASSERT_TRUE(numbers.has_value());
  const std::string text = std::to_string((*numbers)[0]) + "." + std::to_string((*numbers)[1]) +
                           "." + std::to_string((*numbers)[2]) + "." +
                           std::to_string((*numbers)[3]);
  EXPECT_EQ(text, IVL_VERSION_TEXT);
}

TEST(VersionNote, SyntheticImages) {
  // A foreign note with a 20-byte descriptor, placed first in "both", so the reader must step over
  // it to reach the version note.
  const auto other = Note("GNU", 3, std::vector<uint8_t>(20, 0xAB));
  auto both = other;
  const auto ours = Note("IRONVEIL", 1, kDesc);
  both.insert(both.end(), ours.begin(), ours.end());
  const struct {
    const char* label;
    std::vector<uint8_t> image;
    bool found;
  } cases[] = {
      {"ours alone", MakeElf64(ours), true},
      {"after another note", MakeElf64(both), true},
      {"8-aligned section", MakeElf64(Note("IRONVEIL", 1, kDesc, 8), 8), true},
      {"wrong type", MakeElf64(Note("IRONVEIL", 2, kDesc)), false},
      {"wrong name", MakeElf64(Note("IRONVEIX", 1, kDesc)), false},
      {"short descriptor", MakeElf64(Note("IRONVEIL", 1, {1, 0, 2, 0})), false},
      {"only another note", MakeElf64(other), false},
      {"empty", {}, false},
      {"not ELF", std::vector<uint8_t>(200, 'A'), false},
  };
  for (const auto& c : cases) {
    const auto numbers = FindVersionNote(c.image);
    EXPECT_EQ(numbers.has_value(), c.found) << c.label;
    // Numbers are compared only for cases meant to be found; a wrong found flag is reported once,
    // by the line above.
    if (numbers && c.found) {
      EXPECT_EQ(*numbers, (VersionNumbers{2, 0, 1, 35})) << c.label;
    }
  }
}

// Nothing is expected of these calls but that they return; a crash or sanitizer report is the
// failure.
TEST(VersionNote, CorruptedImagesNeverCrash) {
  const std::vector<uint8_t> good = MakeElf64(Note("IRONVEIL", 1, kDesc));
  ASSERT_TRUE(FindVersionNote(good).has_value());
  // Every truncation.
  for (size_t n = 0; n < good.size(); ++n)
    (void)FindVersionNote(std::span<const uint8_t>(good.data(), n));
  // Every byte set to extreme values, then random damage.
  for (size_t i = 0; i < good.size(); ++i) {
    // 0, 0x7F and 0xFF give each byte of every field its zero, its highest signed value and its
    // maximum.
    for (const uint8_t v : {uint8_t{0}, uint8_t{0x7F}, uint8_t{0xFF}}) {
      auto bad = good;
      bad[i] = v;
      (void)FindVersionNote(bad);
    }
  }
  // A fixed seed damages the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(12345);
  for (int round = 0; round < 2000; ++round) {
    auto bad = good;
    for (int k = 0; k < 4; ++k) bad[random() % bad.size()] = static_cast<uint8_t>(random());
    (void)FindVersionNote(bad);
  }
}

}  // namespace
}  // namespace ivl
