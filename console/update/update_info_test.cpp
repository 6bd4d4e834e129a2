/*
 * Checks the update history's layout against byte images assembled by hand. Le32, Le64 and Text
 * encode fields the way the reader expects, and TwoRecordFile puts them together. The tests cover
 * field-by-field reading, byte-exact rewriting, untouched text bytes, the 24-byte empty file, zero
 * and negative counts, truncation at every length, impossible lengths, and clearing a file on
 * disk.
 */
#include "console/update/update_info.h"

#include <stdlib.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "tests/support/temp_dir.h"

namespace ivl {
namespace {

// Low byte first, the order in which ReadInt32 assembles them.
std::string Le32(int32_t value) {
  std::string out(4, '\0');
  const auto bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>(bits >> (8 * i));
  return out;
}

// The double's raw bits, low byte first, as ReadDateTime expects.
std::string Le64(double value) {
  std::string out(8, '\0');
  const auto bits = std::bit_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<char>(bits >> (8 * i));
  return out;
}

// A length prefix followed by the raw bytes, with no terminator.
std::string Text(std::string_view text) {
  return Le32(static_cast<int32_t>(text.size())) + std::string(text);
}

// A history of two records built by hand, byte for byte.
std::string TwoRecordFile() {
  // Sizes: the header is 4+5+8+8+4 = 29 bytes, the first record 8+8+7+16 = 39 and the second
  // 8+8+4+15 = 35, so 103 in all. The second record's FileVer is empty: a zero length with no
  // bytes.
  return Text("2.0.1") + Le64(39890.0) + Le64(0.5) + Le32(2) +              //
         Le64(39889.0) + Le64(0.25) + Text("1.2") + Text("CV_VORNEX.so") +  //
         Le64(39890.0) + Le64(0.75) + Text("") + Text("Tavrel.html");
}

TEST(UpdateInfoTest, ReadsTheLayoutFieldByField) {
  TMemoryStream stream(TwoRecordFile());
  TUpdateInfo info;
  info.LoadFromStream(stream);
  EXPECT_EQ(info.Version, "2.0.1");
  EXPECT_EQ(info.LastDate.Value(), 39890.0);
  EXPECT_EQ(info.LastTime.Value(), 0.5);
  ASSERT_EQ(info.Records().Count(), 2);
  const TUpdateRecord* first = info.GetRecord(0);
  EXPECT_EQ(first->Date.Value(), 39889.0);
  EXPECT_EQ(first->Time.Value(), 0.25);
  EXPECT_EQ(first->FileVer, "1.2");
  EXPECT_EQ(first->FileName, "CV_VORNEX.so");
  EXPECT_EQ(info.GetRecord(1)->FileVer, "");
  EXPECT_EQ(info.GetRecord(1)->FileName, "Tavrel.html");
  EXPECT_EQ(info.LastRecord(), info.GetRecord(1));
  // Both sides of the range give null rather than failing.
  EXPECT_EQ(info.GetRecord(2), nullptr);
  EXPECT_EQ(info.GetRecord(-1), nullptr);
}

TEST(UpdateInfoTest, WritesExactlyWhatItReads) {
  TMemoryStream in(TwoRecordFile());
  TUpdateInfo info;
  info.LoadFromStream(in);
  TMemoryStream out;
  info.SaveToStream(out);
  // Writing emits exactly the fields that reading consumed, in the same order, so the image comes
  // back unchanged.
  EXPECT_EQ(out.View(), TwoRecordFile());
}

TEST(UpdateInfoTest, RoundTripKeepsTextBytesUntouched) {
  TUpdateInfo info;
  // Blanks, control bytes, 0xff and, in FileName, an embedded NUL must all survive, because texts
  // are written by length and not terminated; the negative date comes back as its raw double.
  info.SetVersion(" v\x01\xff ");
  info.SetLastDate(TDateTime(-1.5));
  info.SetLastTime(TDateTime(0.999));
  for (int i = 0; i < 3; ++i) {
    TUpdateRecord& record = info.AddRecord();
    record.SetFileName("  name " + std::to_string(i) + std::string(1, '\0'));
    record.SetFileVer("\xe7\x89\x88");
    record.SetDate(TDateTime(40000.0 + i));
    record.SetTime(TDateTime(0.1 * i));
  }
  TMemoryStream stream;
  info.SaveToStream(stream);
  stream.SetPosition(0);
  TUpdateInfo back;
  back.LoadFromStream(stream);
  EXPECT_EQ(back.Version, info.Version);
  EXPECT_EQ(back.LastDate, info.LastDate);
  EXPECT_EQ(back.LastTime, info.LastTime);
  ASSERT_EQ(back.Records().Count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(back.GetRecord(i)->FileName, info.GetRecord(i)->FileName);
    EXPECT_EQ(back.GetRecord(i)->FileVer, info.GetRecord(i)->FileVer);
    EXPECT_EQ(back.GetRecord(i)->Date, info.GetRecord(i)->Date);
    EXPECT_EQ(back.GetRecord(i)->Time, info.GetRecord(i)->Time);
  }
}

TEST(UpdateInfoTest, EmptyHistoryIsTwentyFourBytes) {
  TUpdateInfo info;
  TMemoryStream stream;
  info.SaveToStream(stream);
  // An empty Version is a zero length with no bytes, and the default date-times are written as
  // 0.0: 4+8+8+4 = 24.
  EXPECT_EQ(stream.View(), Le32(0) + Le64(0.0) + Le64(0.0) + Le32(0));
  EXPECT_EQ(stream.View().size(), 24u);
}

TEST(UpdateInfoTest, ZeroOrNegativeCountGivesNoRecordsAndTrailingBytesAreIgnored) {
  // Every count below 1, down to the smallest int32, skips the record loop. The record added
  // beforehand must be gone, because loading clears first.
  for (int32_t count : {0, -1, -2147483647 - 1}) {
    TMemoryStream stream(Text("v") + Le64(1.0) + Le64(0.5) + Le32(count) + "trailing junk");
    TUpdateInfo info;
    info.AddRecord();
    info.LoadFromStream(stream);
    EXPECT_EQ(info.Records().Count(), 0) << count;
    EXPECT_EQ(info.Version, "v");
  }
  // Bytes after the last record are never read.
  TMemoryStream stream(TwoRecordFile() + "more");
  TUpdateInfo info;
  info.LoadFromStream(stream);
  EXPECT_EQ(info.Records().Count(), 2);
}

TEST(UpdateInfoTest, TruncatedAnywhereFailsWithTheStreamError) {
  const std::string whole = TwoRecordFile();
  // Every prefix of the 103 bytes, the empty one included, stops inside some field.
  for (size_t length = 0; length < whole.size(); ++length) {
    TMemoryStream stream(whole.substr(0, length));
    TUpdateInfo info;
    try {
      info.LoadFromStream(stream);
      ADD_FAILURE() << "no error at length " << length;
    } catch (const EStreamError& error) {
      EXPECT_STREQ(error.what(), "Error read from stream") << length;
    }
  }
}

TEST(UpdateInfoTest, RecordsBeforeTheFailureStay) {
  const std::string whole = TwoRecordFile();
  // Dropping 3 bytes leaves 8 of the 11 bytes of the last FileName, so its length check fails
  // after both records were added.
  TMemoryStream stream(whole.substr(0, whole.size() - 3));
  TUpdateInfo info;
  EXPECT_THROW(info.LoadFromStream(stream), EStreamError);
  ASSERT_EQ(info.Records().Count(), 2);
  EXPECT_EQ(info.GetRecord(0)->FileName, "CV_VORNEX.so");
}

TEST(UpdateInfoTest, ImpossibleLengthsFailBeforeAnythingIsReserved) {
  const std::string header = Le64(1.0) + Le64(0.5);
  // In order: a negative Version length, a Version length past the end, a negative FileVer length,
  // a FileName length of 1000 with nothing left, and a record count whose first record has no
  // bytes to read.
  for (const std::string& bytes : {
           Le32(-1) + header + Le32(0),                                 // negative version length
           Le32(0x7fffffff) + header + Le32(0),                         // far past the end
           Text("") + header + Le32(1) + Le64(1) + Le64(2) + Le32(-5),  // negative FileVer length
           Text("") + header + Le32(1) + Le64(1) + Le64(2) + Text("") + Le32(1000),
           Text("") + header + Le32(0x7fffffff),  // a count that the data cannot hold
       }) {
    TMemoryStream stream(bytes);
    TUpdateInfo info;
    EXPECT_THROW(info.LoadFromStream(stream), EStreamError);
  }
}

class UpdateInfoFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  testing::TempDir dir_;
};

TEST_F(UpdateInfoFileTest, ClearingRewritesTheHeaderWithNoRecords) {
  const std::string file = dir_.File(kUpdateInfoFileName);
  {
    TUpdateInfo info;
    info.SetVersion("3");
    info.SetLastDate(TDateTime(40100.0));
    info.SetLastTime(TDateTime(0.5));
    for (int i = 0; i < 3; ++i) info.AddRecord().SetFileName("f" + std::to_string(i));
    info.SaveToFile(file);
  }
  TUpdateInfo page;
  page.LoadFromFile(file);
  EXPECT_EQ(page.Records().Count(), 3);
  page.ClearRecords();
  page.SaveToFile(file);

  TUpdateInfo again;
  again.LoadFromFile(file);
  EXPECT_EQ(again.Version, "3");
  EXPECT_EQ(again.LastDate.Value(), 40100.0);
  EXPECT_EQ(again.LastTime.Value(), 0.5);
  EXPECT_EQ(again.Records().Count(), 0);
  // Version "3" takes 4+1 bytes, the header date-times 8+8, and the zero count 4.
  EXPECT_EQ(std::filesystem::file_size(file), 4u + 1 + 8 + 8 + 4);
}

TEST_F(UpdateInfoFileTest, MissingFileRaisesTheOpenError) {
  TUpdateInfo info;
  // Opening fails before any byte is read.
  EXPECT_THROW(info.LoadFromFile(dir_.File("missing.dat")), EFOpenError);
}

}  // namespace
}  // namespace ivl
