/*
 * Pins the settings file format byte for byte by building the expected bytes with the U32 and Text
 * helpers and comparing them with what TKSTFile writes. It also checks that loading reproduces the
 * tree, reads the older layout, and rejects damaged or overly deep input with the read error while
 * keeping what was read. Further groups cover value encodings, name lookup, section editing and
 * saving to and loading from a temporary directory.
 */
#include "core/base/kst_base.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "core/base/stream.h"
#include "tests/support/temp_dir.h"

namespace ivl {
namespace {

// Little-endian 32-bit field.
std::string U32(uint32_t v) {
  // Same low-byte-first layout as the writer's 32-bit fields.
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
// A length-prefixed text as the format stores names and data.
std::string Text(std::string_view t) {
  return U32(static_cast<uint32_t>(t.size())) + std::string(t);
}
// The marker bytes followed by version 2.
const std::string kHeader = std::string("\xFF\xFF\xFF\xFF\x02", 5);

std::string Save(const TKSTFile& file) {
  TMemoryStream stream;
  file.SaveToStream(stream);
  return std::string(stream.View());
}

void Load(TKSTFile& file, std::string_view bytes) {
  TMemoryStream stream(bytes);
  file.LoadFromStream(stream);
}

// Only EStreamError is caught, so any other exception fails the test, and the message must be
// exactly kReadErrorText.
void ExpectReadError(TKSTFile& file, std::string_view bytes) {
  try {
    Load(file, bytes);
    FAIL() << "no error";
  } catch (const EStreamError& e) {
    EXPECT_STREQ(e.what(), kReadErrorText);
  }
}

TEST(KstLayout, EmptyFileIsSeventeenBytes) {
  TKSTFile file;
  const std::string bytes = Save(file);
  EXPECT_EQ(bytes, kHeader + U32(0) + U32(0) + U32(0));
  EXPECT_EQ(bytes.size(), 17u);
}

struct ValueCase {
  const char* what;
  void (*write)(TKSTValues&);
  std::string data;
};

TEST(KstLayout, ValueEncodings) {
  double one_and_half = 1.5;
  std::string float_bytes(8, '\0');
  std::memcpy(float_bytes.data(), &one_and_half, 8);  // the machine is little-endian
  const ValueCase cases[] = {
      {"true", [](TKSTValues& v) { v.WriteBool("V", true); }, "Yes"},
      {"false", [](TKSTValues& v) { v.WriteBool("V", false); }, "No"},
      {"text", [](TKSTValues& v) { v.WriteString("V", "abc"); }, "abc"},
      {"empty text", [](TKSTValues& v) { v.WriteString("V", ""); }, ""},
      {"integer", [](TKSTValues& v) { v.WriteInteger("V", 0x01020304); }, "\x04\x03\x02\x01"},
      {"negative", [](TKSTValues& v) { v.WriteInteger("V", -2); }, "\xFE\xFF\xFF\xFF"},
      {"float", [](TKSTValues& v) { v.WriteFloat("V", 1.5); }, float_bytes},
  };
  for (const auto& c : cases) {
    TKSTFile file;
    c.write(file.Values());
    // Expected bytes: header, empty root name, one value named "V" carrying the case's data, and
    // zero subsections.
    EXPECT_EQ(Save(file), kHeader + U32(0) + U32(1) + Text("V") + Text(c.data) + U32(0)) << c.what;
  }
}

TEST(KstLayout, SectionTreeBytes) {
  TKSTFile file;
  file.Values().WriteInteger("n", 7);
  TKSTSection& a = file.AddSection("A");
  a.Values().WriteString("k", "v");
  a.AddSection("A1");
  file.AddSection("B");
  // Root record: empty name, one value "n" with four data bytes, then two subsections. A has one
  // value and one child A1; A1 and B are empty.
  const std::string expected = kHeader + Text("") + U32(1) + Text("n") + Text(U32(7)) + U32(2) +
                               Text("A") + U32(1) + Text("k") + Text("v") + U32(1) +  //
                               Text("A1") + U32(0) + U32(0) +                         //
                               Text("B") + U32(0) + U32(0);
  EXPECT_EQ(Save(file), expected);
}

TEST(KstLayout, RoundTripKeepsNamesBytesAndOrder) {
  TKSTFile file;
  file.Name = "root";
  // Data with an embedded NUL must survive, since texts are length-prefixed.
  file.Values().WriteString("z", std::string("a\0b", 3));
  file.Values().WriteFloat("f", 45000.25);
  TKSTSection& s = file.AddSection("Sites");
  s.AddSection("0").Values().WriteBool("Enabled", true);
  s.AddSection("0");  // same name twice: two sections
  const std::string bytes = Save(file);

  TKSTFile loaded;
  // Content present before the load must be gone after it.
  loaded.AddSection("old").Values().WriteString("x", "y");  // replaced by the load
  Load(loaded, bytes);
  // Saving the loaded tree must reproduce the input exactly, order of values and duplicate section
  // names included.
  EXPECT_EQ(Save(loaded), bytes);
  EXPECT_EQ(loaded.Name, "root");
  ASSERT_EQ(loaded.Count(), 1);
  EXPECT_EQ(loaded.Get(0)->Name, "Sites");
  EXPECT_EQ(loaded.Get(0)->Count(), 2);
  EXPECT_EQ(loaded.Get(0)->Get(0)->Parent(), loaded.Get(0));
  // Lookups after loading ignore case: "Z", "F" and "enabled" find values written as "z", "f" and
  // "Enabled".
  EXPECT_EQ(loaded.Values().ReadString("Z", ""), std::string("a\0b", 3));
  EXPECT_EQ(loaded.Values().ReadFloat("F", 0), 45000.25);
  EXPECT_TRUE(loaded.Get(0)->Get(0)->Values().ReadBool("enabled", false));
}

TEST(KstLayout, OlderLayoutTakesTheLeadingValues) {
  // values block V, then root record R whose own values are dropped.
  const std::string v = U32(1) + Text("lead") + Text("1");
  const std::string r = Text("R") + U32(1) + Text("inner") + Text("2") + U32(1) + Text("S") +
                        U32(1) + Text("sv") + Text("3") + U32(0);
  TKSTFile file;
  Load(file, v + r);
  EXPECT_EQ(file.Name, "R");
  ASSERT_EQ(file.Values().Count(), 1);
  EXPECT_EQ(file.Values().ReadString("lead", ""), "1");
  // The record's own values ("inner") are replaced by the leading block.
  EXPECT_EQ(file.Values().Find("inner"), nullptr);
  ASSERT_EQ(file.Count(), 1);
  EXPECT_EQ(file.Get(0)->Values().ReadString("sv", ""), "3");
  // Saving writes the current layout.
  EXPECT_EQ(Save(file).substr(0, 5), kHeader);
}

TEST(KstLayout, VersionByteIsNotTested) {
  TKSTFile file;
  // Version 7 loads like version 2, because the byte is skipped.
  Load(file, std::string("\xFF\xFF\xFF\xFF\x07", 5) + Text("x") + U32(0) + U32(0));
  EXPECT_EQ(file.Name, "x");
}

TEST(KstLayout, NegativeOrZeroCountsGiveNoItems) {
  TKSTFile file;
  // Both counts have the top bit set, so they read as negative and load nothing.
  Load(file, kHeader + Text("") + U32(0x80000000u) + U32(0xFFFFFFFFu));
  EXPECT_EQ(file.Values().Count(), 0);
  EXPECT_EQ(file.Count(), 0);
}

TEST(KstRead, BadInputFailsWithTheReadError) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"short marker", "\xFF\xFF\xFF"},
      {"no version", "\xFF\xFF\xFF\xFF"},
      {"no root", kHeader},
      {"name length FFFFFFFF", kHeader + U32(0xFFFFFFFFu)},
      {"name past the end", kHeader + U32(5) + "abcd"},
      {"value name length FFFFFFFF", kHeader + Text("") + U32(1) + U32(0xFFFFFFFFu)},
      {"data length 2^31", kHeader + Text("") + U32(1) + Text("n") + U32(0x80000000u)},
      {"count beyond the stream", kHeader + Text("") + U32(0x7FFFFFFF) + Text("a") + Text("b")},
      {"subsections beyond the stream", kHeader + Text("") + U32(0) + U32(1000)},
      {"missing subcount", kHeader + Text("") + U32(0)},
      {"older layout cut short", U32(1) + Text("a")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh file per case, so one case's partial load cannot affect the next.
    TKSTFile file;
    ExpectReadError(file, c.bytes);
  }
}

TEST(KstRead, ErrorKeepsWhatWasRead) {
  TKSTFile file;
  file.Values().WriteString("old", "x");
  // Two values announced, the second cut off inside its data.
  ExpectReadError(file,
                  kHeader + Text("root") + U32(2) + Text("a") + Text("1") + Text("b") + U32(9));
  EXPECT_EQ(file.Name, "root");
  // The load cleared the earlier value before failing.
  EXPECT_EQ(file.Values().Find("old"), nullptr);
  ASSERT_EQ(file.Values().Count(), 2);
  EXPECT_EQ(file.Values().ReadString("a", ""), "1");
  EXPECT_EQ(file.Values().Get(1)->Name, "b");
  // b was appended before its data was read, so it stays with its name and no data.
  EXPECT_EQ(file.Values().Get(1)->Size(), 0);
}

TEST(KstRead, DeepNestingIsRefused) {
  const auto nested = [](int depth) {
    std::string bytes = kHeader;
    // Each level is a record with an empty name, no values and one subsection; the last level has
    // none.
    for (int i = 0; i < depth; ++i) bytes += Text("") + U32(0) + U32(1);
    bytes += Text("") + U32(0) + U32(0);
    return bytes;
  };
  TKSTFile file;
  Load(file, nested(64));  // 64 levels below the root are fine
  const TKSTSection* s = &file;
  int depth = 0;
  while (s->Count() == 1) s = s->Get(0), ++depth;
  EXPECT_EQ(depth, 64);
  ExpectReadError(file, nested(65));
  // 100000 levels must fail at depth 65 without growing the stack further.
  ExpectReadError(file, nested(100000));
}

TEST(KstValues, BooleansAndCase) {
  TKSTValues v;
  v.WriteBool("Flag", true);
  // A boolean is stored as the text "Yes", and lookup ignores case.
  EXPECT_EQ(v.Find("FLAG")->Data(), "Yes");
  EXPECT_TRUE(v.ReadBool("flag", false));
  const struct {
    const char* text;
    bool expected;
  } texts[] = {{"yes", true}, {"YES", true}, {"TRUE", false},
               {"1", false},  {"", false},   {"No", false}};
  for (const auto& t : texts) {
    v.WriteString("b", t.text);
    EXPECT_EQ(v.ReadBool("B", true), t.expected) << t.text;
  }
  EXPECT_TRUE(v.ReadBool("missing", true));
  EXPECT_FALSE(v.ReadBool("missing", false));
  EXPECT_EQ(BoolToYesNo(false), "No");
  EXPECT_TRUE(IsYes("yEs"));
}

TEST(KstValues, TypedReadsNeedTheRightSize) {
  TKSTValues v;
  v.WriteString("s", "12");
  // The 2-byte text is not parsed: it reads as 0, not 12 and not the default 5.
  EXPECT_EQ(v.ReadInteger("s", 5), 0);
  EXPECT_EQ(v.ReadFloat("s", 5), 0);
  EXPECT_EQ(v.ReadInteger("none", 5), 5);
  v.WriteInteger("i", -77);
  EXPECT_EQ(v.ReadInteger("I", 0), -77);
  // A 4-byte integer has the wrong size for a float, so it reads as 0 rather than the default.
  EXPECT_EQ(v.ReadFloat("i", 3), 0);
  v.WriteFloat("f", -0.125);
  EXPECT_EQ(v.ReadFloat("F", 0), -0.125);
  EXPECT_EQ(v.ReadString("none", "dflt"), "dflt");
}

TEST(KstValues, WriteRenamesAndKeepsOrder) {
  TKSTValues v;
  v.WriteString("ABC", "1");
  v.WriteString("x", "2");
  // Writing "Abc" finds "ABC", renames it and overwrites it, leaving two values.
  v.WriteString("Abc", "3");
  ASSERT_EQ(v.Count(), 2);
  EXPECT_EQ(v.Get(0)->Name, "Abc");
  EXPECT_EQ(v.Get(0)->Data(), "3");
  EXPECT_EQ(v.Get(0)->Owner(), &v);
  // Index 2 is one past the end.
  EXPECT_EQ(v.Get(2), nullptr);
  EXPECT_EQ(v.Get(-1), nullptr);
  // Names compare by code point, not by byte.
  v.WriteString("Größe", "4");
  EXPECT_EQ(v.ReadString("GRÖSSE", "none"), "none");
  EXPECT_EQ(v.ReadString("GRÖßE", "none"), "4");
}

TEST(KstValues, SetDataGrowsShrinksAndZeroFills) {
  TKSTValues v;
  TKSTValue& value = v.Add();
  // SetData replaces the data; the next calls shrink it to 3 zero bytes and then to none.
  value.SetData("abcdef", 6);
  EXPECT_EQ(value.Size(), 6);
  value.SetData(nullptr, 3);
  EXPECT_EQ(value.Data(), std::string(3, '\0'));
  value.SetData(nullptr, 0);
  EXPECT_EQ(value.Size(), 0);
}

TEST(KstValues, AssignCopiesInOrder) {
  TKSTValues a, b;
  a.WriteString("one", "1");
  a.WriteInteger("two", 2);
  b.WriteString("gone", "x");
  // b's earlier value is gone; the copies keep a's order and record b as owner.
  b.Assign(a);
  ASSERT_EQ(b.Count(), 2);
  EXPECT_EQ(b.Get(0)->Name, "one");
  EXPECT_EQ(b.Get(1)->GetAsInteger(), 2);
  EXPECT_EQ(b.Get(1)->Owner(), &b);
  // Assign makes new objects; b shares none with a.
  EXPECT_NE(b.Get(0), a.Get(0));
  // Self-assignment must leave the list intact.
  b.Assign(b);
  EXPECT_EQ(b.Count(), 2);
}

TEST(KstSection, FindAddRemove) {
  TKSTSection root;
  // Duplicate names differing only in case are kept as two sections.
  TKSTSection& first = root.AddSection("Site");
  root.AddSection("SITE");
  TKSTSection& unnamed = root.AddSection();
  EXPECT_EQ(root.Count(), 3);
  EXPECT_EQ(root.FindSection("site"), &first);
  EXPECT_EQ(unnamed.Name, "");
  EXPECT_EQ(unnamed.Parent(), &root);
  EXPECT_EQ(root.FindSection("nope"), nullptr);
  root.RemoveSection(&first);
  EXPECT_EQ(root.Count(), 2);
  // With the first "Site" removed, the lookup finds the remaining "SITE".
  EXPECT_EQ(root.FindSection("site")->Name, "SITE");
  root.Values().WriteString("a", "b");
  // Clear empties both the subsections and the section's own values.
  root.Clear();
  EXPECT_EQ(root.Count(), 0);
  EXPECT_EQ(root.Values().Count(), 0);
}

class KstFileOnDisk : public ::testing::Test {
 protected:
  // Stops the test when the temporary directory could not be made.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  testing::TempDir dir_;
};

TEST_F(KstFileOnDisk, SaveAndLoad) {
  const std::string path = dir_.File("settings.dat");
  TKSTFile file;
  file.AddSection("S").Values().WriteInteger("n", 3);
  file.SaveToFile(path);
  // A second save must replace the file, not add to it.
  file.SaveToFile(path);  // truncates, does not append
  EXPECT_EQ(ReadWholeFile(path), Save(file));

  TKSTFile loaded;
  loaded.LoadFromFile(path);
  EXPECT_EQ(loaded.FindSection("s")->Values().ReadInteger("N", 0), 3);

  // While this stream holds the file exclusively, loading must fail with EFOpenError and saving
  // with EFCreateError.
  TFileStream holder(path, fmOpenRead | fmShareExclusive);
  EXPECT_THROW(loaded.LoadFromFile(path), EFOpenError);
  EXPECT_THROW(file.SaveToFile(path), EFCreateError);
}

TEST_F(KstFileOnDisk, MissingFileAndBadDirectory) {
  TKSTFile file;
  EXPECT_THROW(file.LoadFromFile(dir_.File("settings.dat")), EFOpenError);
  // A path through a directory that does not exist must fail on create.
  EXPECT_THROW(file.SaveToFile(dir_.File("no/such/dir.dat")), EFCreateError);
}

}  // namespace
}  // namespace ivl
